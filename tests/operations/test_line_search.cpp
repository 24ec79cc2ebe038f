// The random-address search against the simulated line, through the
// gateway's block as the plug-in moves it, on a manual clock.
#include "tests/operations/SimulatedLine.h"

#include "operations/commissioning/CancelledSearch.h"
#include "operations/commissioning/Comparison.h"
#include "operations/commissioning/LineSearch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

// Frames of the line reset before the search.
constexpr std::size_t ResetFrames = 21;

gateway::LineFile LineOf(const std::vector<std::uint32_t>& randomAddresses, std::uint8_t type = 6)
{
    gateway::LineFile file;
    file.seed = 11;
    for (std::uint32_t r : randomAddresses) {
        gateway::GearState g;
        g.deviceType = type;
        g.randomAddress = r;
        g.shortAddress = 40;  // every gear loses it in the reset
        // The reset's RANDOMISE draws the same address again.
        g.nextRandomAddresses = {r};
        file.gears.push_back(g);
    }
    return file;
}

std::vector<unsigned> AddressAll(SimulatedLine& line, unsigned positions = 64)
{
    std::vector<unsigned> found;
    commissioning::AddressLine(
        line, [&](unsigned pos) { found.push_back(pos); }, positions);
    return found;
}

std::vector<int> ShortAddresses(const gateway::LineFile& file)
{
    std::vector<int> addresses;
    for (const auto& g : file.gears)
        addresses.push_back(g.shortAddress ? *g.shortAddress : -1);
    return addresses;
}

TEST(LineSearch, GearsGetAddressesInTheOrderOfTheirRandomAddresses)
{
    SimulatedLine line(LineOf({0x300000, 0x100000, 0x200000}));
    EXPECT_EQ(AddressAll(line), (std::vector<unsigned>{0, 1, 2}));
    EXPECT_EQ(ShortAddresses(line.Snapshot()), (std::vector<int>{2, 0, 1}));
    // The line reset, frame for frame: TERMINATE, INITIALISE all (twice),
    // DTR 0xFF, STORE DTR AS SHORT ADDRESS broadcast (twice), REMOVE FROM
    // GROUP 0..15 (twice each), RANDOMISE (twice). Nothing else: the gears
    // keep their scenes, as the project keeps its design.
    std::vector<std::string> reset = {"AA A1 00", "AB A5 00", "AA A3 FF", "AB FF 80"};
    for (int g = 0; g < 16; ++g)
        reset.push_back(std::string("AB FF 7") + "0123456789ABCDEF"[g]);
    reset.push_back("AB A7 00");
    ASSERT_EQ(reset.size(), ResetFrames);
    ASSERT_GT(line.frames.size(), ResetFrames);
    EXPECT_EQ(std::vector<std::string>(line.frames.begin(), line.frames.begin() + ResetFrames), reset);
    EXPECT_EQ(line.frames.at(ResetFrames), "AA B5 FF") << "the first search frame follows the reset";
    EXPECT_EQ(line.frames.back(), "AB A1 00") << "TERMINATE ends the run";
    // No answer to COMPARE is its "no", which a repeat would only make
    // slower: one attempt each.
    EXPECT_EQ(line.retries, std::vector<std::uint8_t>(line.frames.size(), 0));
}

TEST(LineSearch, AnEmptyLineCostsFourRequestsAnAttempt)
{
    SimulatedLine line(LineOf({}));
    EXPECT_TRUE(AddressAll(line).empty());
    // 21 for the reset, 6 attempts of SEARCHADDR L, M, H and COMPARE, TERMINATE.
    EXPECT_EQ(line.frames.size(), ResetFrames + 6 * 4 + 1);
    EXPECT_EQ(std::count(line.logged.begin(), line.logged.end(), "Searching..."), 6);
}

TEST(LineSearch, APassThatFindsAGearCosts60RequestsAndProgramsTheLowestRandomAddress)
{
    SimulatedLine line(LineOf({0x123456}));
    EXPECT_EQ(AddressAll(line), std::vector<unsigned>{0});
    // A pass that finds a gear: 4 to see that one is left, 2 to clear the
    // low bytes, 3 x 8 tries with their COMPAREs, the high and middle bytes
    // put back, the successor, PROGRAM, QUERY, WITHDRAW: 60 (61 with the
    // window's device-type query). Then the exhausted pass and the five
    // later attempts (4 each), and TERMINATE.
    EXPECT_EQ(line.frames.size(), ResetFrames + 60 + 4 + 5 * 4 + 1);
    EXPECT_EQ(commissioning::ExchangesPerPass, 60u) << "the progress estimate counts on it";
    const auto program = std::find(line.frames.begin(), line.frames.end(), "AA B7 01");
    ASSERT_NE(program, line.frames.end());
    EXPECT_EQ(*(program - 1), "AA B5 56") << "the successor's low byte";
    EXPECT_EQ(*(program - 2), "AA A9 00") << "straight after the low byte's last COMPARE";
    EXPECT_EQ(*(program + 1), "AA BB 00") << "QUERY SHORT ADDRESS";
    EXPECT_EQ(*(program + 2), "AA AB 00") << "WITHDRAW";
}

TEST(LineSearch, TheSuccessorCarriesIntoTheHigherBytes)
{
    SimulatedLine line(LineOf({0x010000}));
    EXPECT_EQ(AddressAll(line), std::vector<unsigned>{0});
    const auto program = std::find(line.frames.begin(), line.frames.end(), "AA B7 01");
    ASSERT_NE(program, line.frames.end());
    EXPECT_EQ(std::vector<std::string>(program - 3, program),
              (std::vector<std::string>{"AA B5 00", "AA B3 00", "AA B1 01"}));
}

TEST(LineSearch, TwoGearsSharingARandomAddressEndAtTwoPositions)
{
    gateway::LineFile file = LineOf({0x222222, 0x222222, 0x100000});
    // After the failed verification, RANDOMISE separates the pair.
    file.gears[0].nextRandomAddresses = {0x222222, 0x400000};
    file.gears[1].nextRandomAddresses = {0x222222, 0x300000};
    SimulatedLine line(file);
    EXPECT_EQ(AddressAll(line), (std::vector<unsigned>{0, 1, 2}));
    const std::vector<int> addresses = ShortAddresses(line.Snapshot());
    EXPECT_EQ(std::set<int>(addresses.begin(), addresses.end()), (std::set<int>{0, 1, 2}));
    EXPECT_EQ(addresses[2], 0);
    // The pair both took short address 1 and answered QUERY SHORT ADDRESS
    // together; they give it back before they draw anew.
    const auto query = std::find(line.frames.begin(), line.frames.end(), "AA B7 03") + 1;
    ASSERT_LT(query + 2, line.frames.end());
    EXPECT_EQ(std::vector<std::string>(query, query + 3),
              (std::vector<std::string>{"AA BB 00", "AA B7 FF", "AB A7 00"}));
}

TEST(LineSearch, SixtyFourGearsAllGetTheirOwnAddress)
{
    gateway::LineFile file;
    file.seed = 5;
    for (int i = 0; i < 64; ++i) {
        gateway::GearState g;
        g.deviceType = 6;
        file.gears.push_back(g);
    }
    file.gears[10].randomAddress = 0x0ABCDE;
    file.gears[11].randomAddress = 0x0ABCDE;
    SimulatedLine line(file);
    const std::vector<unsigned> found = AddressAll(line);
    const std::vector<int> addresses = ShortAddresses(line.Snapshot());
    EXPECT_EQ(std::set<int>(addresses.begin(), addresses.end()).size(), 64u);
    EXPECT_EQ(std::count(addresses.begin(), addresses.end(), -1), 0);
    EXPECT_EQ(found.size(), 64u);
}

// A full line at the slow end of a real link: about 210 ms an exchange at
// the gateway and two ticks of the plug-in's timer on top. Either search then
// outlasts the gears' 15 minutes of initialisation state; renewed in time,
// it still addresses every gear. Gears 10 and 11 start on one low random
// address, so the pass that programs them both cannot verify; gear 11 then
// draws the highest address and is found last, after the renewal.
TEST(LineSearch, SixtyFourGearsOnASlowLineOutlastTheInitialisationStateAndAllGetAnAddress)
{
    using Search = std::function<void(SimulatedLine&, const std::function<void(unsigned)>&)>;
    struct Case {
        const char* name;
        long initialisesAtStart;  // INITIALISE FF the search sends before its first pass
        Search search;
    } const cases[] = {
        {"New Initialization", 0,
         [](SimulatedLine& line, const std::function<void(unsigned)>& found) {
             commissioning::AddressLine(line, found);
         }},
        {"System Extension", 1,
         [](SimulatedLine& line, const std::function<void(unsigned)>& found) {
             unsigned next = 0;
             commissioning::ExtendLine(
                 line, [&] { return next; },
                 [&](unsigned pos) {
                     found(pos);
                     next = pos + 1 < 64 ? pos + 1 : commissioning::NoPosition;
                 });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gateway::LineFile file;
        file.seed = 9;
        file.timing = {55, 95, 55, 65, 75, 10};  // 205 ms a command, 215 a query, 225 sent twice
        for (int i = 0; i < 64; ++i) {
            gateway::GearState g;
            g.deviceType = 6;
            file.gears.push_back(g);
        }
        file.gears[10].nextRandomAddresses = {0x000100, 0x000200};
        file.gears[11].nextRandomAddresses = {0x000100, 0xFFFFFF};
        SimulatedLine line(file);
        line.pipeMs = 20;
        const std::uint64_t start = line.nowMs();

        std::vector<unsigned> found;
        c.search(line, [&](unsigned pos) {
            found.push_back(pos);
            line.query(pos, 0x99);  // the device type, as the window asks it
        });

        EXPECT_GT(line.nowMs() - start, 15u * 60 * 1000) << "the search must outlast the initialisation state";
        EXPECT_EQ(found.size(), 64u);
        const std::vector<int> addresses = ShortAddresses(line.Snapshot());
        EXPECT_EQ(std::set<int>(addresses.begin(), addresses.end()).size(), 64u);
        EXPECT_EQ(std::count(addresses.begin(), addresses.end(), -1), 0);
        EXPECT_EQ(addresses[11], 63) << "the gear found last";
        EXPECT_GT(std::count(line.frames.begin(), line.frames.end(), "AB A5 FF"), c.initialisesAtStart)
            << "INITIALISE renewed for the gears without a short address";
    }
}

// After the search the project keeps its design: the nodes found keep the
// previous project's scene levels, parameters and group memberships, and
// the group slots stay. On the line the reset removed every gear from its
// groups and left the scenes alone.
TEST(LineSearch, ThePositionsFilledKeepThePreviousProjectsDesign)
{
    gateway::LineFile file = LineOf({0x100000, 0x200000});
    for (auto& g : file.gears) {
        g.groups = 0x0005;
        g.scenes.fill(80);
    }
    SimulatedLine line(file);
    record::ProjectRecord rec;
    for (unsigned n : {0u, 1u, 2u}) {
        commissioning::EnterFoundNode(rec, n, 6);
        for (std::size_t i = 0; i < 16; ++i)
            rec.view(n).sceneLevel(i) = static_cast<std::uint8_t>(10 * n + i);
        rec.view(n).groupMember(3) = 1;
        rec.view(n).params()[1] = static_cast<std::uint8_t>(100 + n);
    }
    rec.ensureGroup(3);
    rec.view(record::FirstGroupSlot + 3).params()[0] = 7;
    const record::ProjectRecord before = rec;

    commissioning::PreviousProject previous = commissioning::TakePrevious(rec);
    rec.clear();
    commissioning::AddressLine(line, [&](unsigned pos) { commissioning::EnterFoundNode(rec, pos, 6); });
    commissioning::CompareWithPrevious(rec, previous, [](const std::string&) { return commissioning::Answer::No; });

    for (std::size_t slot : {std::size_t{0}, std::size_t{1}, std::size_t{2}, record::FirstGroupSlot + 3}) {
        EXPECT_TRUE(std::ranges::equal(before.view(slot).bytes(), rec.view(slot).bytes()))
            << "slot " << slot << " is the previous project's";
    }
    EXPECT_TRUE(line.logged.end() == std::find_if(line.logged.begin(), line.logged.end(), [](const std::string& l) {
                    return l.find("cleared") != std::string::npos;
                }));
    for (const gateway::GearState& g : line.Snapshot().gears) {
        EXPECT_EQ(g.groups, 0u);
        EXPECT_EQ(std::count(g.scenes.begin(), g.scenes.end(), 80), 16) << "the reset leaves the scenes";
    }
}

TEST(LineSearch, NoMoreGearsThanPositionsAreEntered)
{
    SimulatedLine line(LineOf({0x100000, 0x200000, 0x300000}));
    EXPECT_EQ(AddressAll(line, 2), (std::vector<unsigned>{0, 1}));
    EXPECT_EQ(line.logged.back(), "Max Number of nodes reached. Operation terminated.");
    EXPECT_NE(std::find(line.frames.begin(), line.frames.end(), "AA B7 FF"), line.frames.end());
    EXPECT_EQ(ShortAddresses(line.Snapshot()), (std::vector<int>{0, 1, -1}));

    SimulatedLine exactlyFull(LineOf({0x100000, 0x200000}));
    EXPECT_EQ(AddressAll(exactlyFull, 2), (std::vector<unsigned>{0, 1}));
    EXPECT_EQ(std::count(exactlyFull.logged.begin(), exactlyFull.logged.end(),
                         "Max Number of nodes reached. Operation terminated."),
              0)
        << "a full line is not an overfull one";
}

TEST(LineSearch, ACancelWindsDownWithinThePass)
{
    SimulatedLine line(LineOf({0x100000, 0x200000}));
    line.cancelAfterFrames = ResetFrames + 61 + 10;  // in the high byte of the second pass
    EXPECT_EQ(AddressAll(line), std::vector<unsigned>{0});
    EXPECT_EQ(line.frames.size(), ResetFrames + 61 + 10) << "nothing is sent after the cancel";
}

// A cancelled search tells the line's state from the frames that reached it,
// and the line agrees: the gears with a short address are those it counts.
struct CancelPoint {
    const char* name;
    // Frames let through before the cancel, from the frames of a whole run.
    std::function<std::size_t(const std::vector<std::string>& whole)> frames;
    const char* note;
};

std::size_t NthFrame(const std::vector<std::string>& frames, const std::string& prefix, int n)
{
    for (std::size_t i = 0; i < frames.size(); ++i)
        if (frames[i].rfind(prefix, 0) == 0 && --n == 0)
            return i;
    return frames.size();
}

TEST(LineSearch, ACancelledSearchTellsWhatItLeftOnTheLine)
{
    const gateway::LineFile file = LineOf({0x100000, 0x200000, 0x300000, 0x400000, 0x500000, 0x600000});
    const CancelPoint points[] = {
        {"in the reset, before the addresses are deleted", [](const auto&) { return std::size_t{3}; },
         "The search was cancelled before the line was reset: its gears keep their short addresses"},
        {"right after the addresses are deleted", [](const auto&) { return std::size_t{4}; },
         "The search was cancelled: no gear on the line has a short address; run System Extension to address them"},
        {"in the third pass", [](const auto&) { return ResetFrames + 2 * 61 + 10; },
         "The search was cancelled: only the 2 gears found have a short address, the other gears on the line have "
         "none; run System Extension to address them"},
        {"between programming the second gear and its check",
         [](const auto& whole) { return NthFrame(whole, "AA B7", 2) + 1; },
         "The search was cancelled: only the gear found has a short address (and perhaps the gear programmed last, "
         "at 1), the other gears on the line have none; run System Extension to address them"},
    };
    std::vector<std::string> whole;
    {
        SimulatedLine line(file);
        AddressAll(line);
        whole = line.frames;
    }
    for (const CancelPoint& p : points) {
        SCOPED_TRACE(p.name);
        SimulatedLine line(file);
        line.cancelAfterFrames = p.frames(whole);
        commissioning::SearchRecorder recorder(line);
        commissioning::AddressLine(recorder, [](unsigned) {});
        const commissioning::LineAfterSearch& state = recorder.state();
        EXPECT_EQ(commissioning::CancelledSearchNote(state), p.note);

        // What the line holds: the gears it names, and no other, have an address.
        std::multiset<int> held;
        for (int a : ShortAddresses(line.Snapshot()))
            if (a >= 0)
                held.insert(a);
        if (!state.addressesDeleted) {
            EXPECT_EQ(held.size(), file.gears.size());
            continue;
        }
        std::multiset<int> named;
        for (unsigned a = 0; a < state.addressed; ++a)
            named.insert(static_cast<int>(a));
        if (state.unconfirmed)
            named.insert(static_cast<int>(*state.unconfirmed));
        EXPECT_EQ(held, named);
    }
}

// An installation for the extension: gears at `addressed` (with short
// addresses) and new gears without one, with the random addresses given.
gateway::LineFile ExtensionLine(const std::vector<int>& addressed, const std::vector<std::uint32_t>& newRandoms)
{
    gateway::LineFile file = LineOf(newRandoms);
    for (auto& g : file.gears)
        g.shortAddress.reset();
    for (int a : addressed) {
        gateway::GearState g;
        g.deviceType = 6;
        g.shortAddress = static_cast<std::uint8_t>(a);
        g.randomAddress = 0x000100 + static_cast<std::uint32_t>(a);  // below every new gear
        file.gears.push_back(g);
    }
    return file;
}

// Free positions as the window hands them out: free in the project and not
// yet given in this run.
struct Positions {
    std::set<unsigned> taken;
    unsigned operator()() const
    {
        for (unsigned i = 0; i < 64; ++i)
            if (!taken.count(i))
                return i;
        return commissioning::NoPosition;
    }
};

std::vector<unsigned> Extend(SimulatedLine& line, Positions& positions)
{
    std::vector<unsigned> found;
    commissioning::ExtendLine(
        line, [&] { return positions(); },
        [&](unsigned pos) {
            found.push_back(pos);
            positions.taken.insert(pos);
        });
    return found;
}

TEST(Extension, NewGearsTakeTheFreePositionsAndAddressedOnesAreNotSearched)
{
    // The gear at 5 is on the line but not in the project: not found either.
    SimulatedLine line(ExtensionLine({0, 1, 3, 5}, {0x200000, 0x100000}));
    Positions positions{{0, 1, 3}};
    EXPECT_EQ(Extend(line, positions), (std::vector<unsigned>{2, 4}));
    const std::vector<int> addresses = ShortAddresses(line.Snapshot());
    EXPECT_EQ(addresses[0], 4);
    EXPECT_EQ(addresses[1], 2);
    EXPECT_EQ(line.frames.at(0), "AB A1 00");
    EXPECT_EQ(line.frames.at(1), "AA A1 00");
    EXPECT_EQ(line.frames.at(2), "AB A5 FF") << "INITIALISE only gears without a short address";
    EXPECT_EQ(line.frames.at(3), "AB A7 00") << "each attempt starts with RANDOMISE";
}

TEST(Extension, ALineWithoutNewGearsEndsEveryAttemptAtItsFirstCompare)
{
    SimulatedLine line(ExtensionLine({0, 1}, {}));
    Positions positions{{0, 1}};
    EXPECT_TRUE(Extend(line, positions).empty());
    // 3 to prepare, then 6 x (RANDOMISE + 4), TERMINATE.
    EXPECT_EQ(line.frames.size(), 3u + 6 * 5 + 1);
}

TEST(Extension, WithoutAFreePositionTheGearFoundKeepsNoAddress)
{
    SimulatedLine line(ExtensionLine({}, {0x100000}));
    Positions positions;
    for (unsigned i = 0; i < 64; ++i)
        positions.taken.insert(i);
    EXPECT_TRUE(Extend(line, positions).empty());
    EXPECT_NE(std::find(line.frames.begin(), line.frames.end(), "AA B7 FF"), line.frames.end());
    EXPECT_EQ(line.logged.back(), "Max Number of nodes reached. Operation terminated.");
    EXPECT_EQ(ShortAddresses(line.Snapshot()), std::vector<int>{-1});
}

TEST(Extension, TheLastFreePositionGoesToTheFirstGearAndTheSecondEndsTheRun)
{
    SimulatedLine line(ExtensionLine({}, {0x100000, 0x200000}));
    Positions positions;
    for (unsigned i = 0; i < 64; ++i)
        if (i != 40)
            positions.taken.insert(i);
    EXPECT_EQ(Extend(line, positions), std::vector<unsigned>{40});
    EXPECT_EQ(ShortAddresses(line.Snapshot()), (std::vector<int>{40, -1}));
    EXPECT_EQ(line.logged.back(), "Max Number of nodes reached. Operation terminated.");
}

}  // namespace
