// The random-address search against the simulated line, through the
// gateway's block as the plug-in moves it, on a manual clock.
#include "commissioning/LineSearch.h"

#include "Clock.h"
#include "DaliLine.h"
#include "Gateway.h"
#include "LineFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>

namespace {

using commissioning::Reply;

// The search's line: one exchange is the 8-byte block written to 0xF123
// and read back, as the plug-in does it. Every frame is remembered as
// "C D1 D2" in hex; a cancel refuses every request from then on.
class GatewayLine final : public commissioning::SearchLine {
public:
    explicit GatewayLine(gateway::LineFile file)
        : line_(file, clock_.nowMs()), gateway_(line_, file.timing, clock_)
    {
    }
    Reply send(std::uint8_t c, std::uint8_t d1, std::uint8_t d2) override
    {
        if (cancelled)
            return {};
        if (cancelAfterFrames && frames.size() >= *cancelAfterFrames) {
            cancelled = true;
            return {};
        }
        char text[16];
        std::snprintf(text, sizeof text, "%02X %02X %02X", c, d1, d2);
        frames.push_back(text);
        std::uint8_t block[8] = {0, 255, 0xFF, 0xFE, c, d1, d2, 0};
        gateway_.writeMemory(0xF123, block, 8);
        gateway_.readMemory(0xF123, block, 8);
        return {block[5], block[6]};
    }
    bool cancelRequested() override { return cancelled; }
    void log(const std::string& line) override { logged.push_back(line); }

    gateway::LineFile Snapshot() const { return line_.snapshot(); }

    std::vector<std::string> frames;
    std::vector<std::string> logged;
    bool cancelled = false;
    std::optional<std::size_t> cancelAfterFrames;

private:
    gateway::ManualClock clock_;
    gateway::DaliLine line_;
    gateway::Gateway gateway_;
};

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

std::vector<unsigned> AddressAll(GatewayLine& line, unsigned positions = 64)
{
    std::vector<unsigned> found;
    commissioning::AddressLine(line, [&](unsigned pos) { found.push_back(pos); }, positions);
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
    GatewayLine line(LineOf({0x300000, 0x100000, 0x200000}));
    EXPECT_EQ(AddressAll(line), (std::vector<unsigned>{0, 1, 2}));
    EXPECT_EQ(ShortAddresses(line.Snapshot()), (std::vector<int>{2, 0, 1}));
    // The line reset: TERMINATE, INITIALISE twice, DTR, STORE DTR AS SHORT
    // ADDRESS broadcast twice, REMOVE FROM GROUP 0..15, RANDOMISE twice.
    EXPECT_EQ(line.frames.at(0), "AA A1 00");
    EXPECT_EQ(line.frames.at(1), "AB A5 00");
    EXPECT_EQ(line.frames.at(2), "AA A3 FF");
    EXPECT_EQ(line.frames.at(3), "AB FF 80");
    EXPECT_EQ(line.frames.at(4), "AB FF 70");
    EXPECT_EQ(line.frames.at(19), "AB FF 7F");
    EXPECT_EQ(line.frames.at(20), "AB A7 00");
    EXPECT_EQ(line.frames.back(), "AB A1 00") << "TERMINATE ends the run";
}

TEST(LineSearch, AnEmptyLineCostsFourRequestsAnAttempt)
{
    GatewayLine line(LineOf({}));
    EXPECT_TRUE(AddressAll(line).empty());
    // 21 for the reset, 6 attempts of SEARCHADDR L, M, H and COMPARE, TERMINATE.
    EXPECT_EQ(line.frames.size(), 21u + 6 * 4 + 1);
    EXPECT_EQ(std::count(line.logged.begin(), line.logged.end(), "Searching..."), 6);
}

TEST(LineSearch, AGearFoundCosts61RequestsAndAPassProgramsTheLowestRandomAddress)
{
    GatewayLine line(LineOf({0x123456}));
    EXPECT_EQ(AddressAll(line), std::vector<unsigned>{0});
    // A pass that finds a gear: 4 to see that one is left, 2 to clear the
    // low bytes, 3 x (8 tries + the byte itself) x 2 less 3, the successor,
    // PROGRAM, QUERY, WITHDRAW: 61. Then the exhausted pass and the five
    // later attempts (4 each), and TERMINATE.
    EXPECT_EQ(line.frames.size(), 21u + 61 + 4 + 5 * 4 + 1);
    const auto program = std::find(line.frames.begin(), line.frames.end(), "AA B7 01");
    ASSERT_NE(program, line.frames.end());
    EXPECT_EQ(*(program - 1), "AA B5 56") << "the successor's low byte";
    EXPECT_EQ(*(program + 1), "AA BB 00") << "QUERY SHORT ADDRESS";
    EXPECT_EQ(*(program + 2), "AA AB 00") << "WITHDRAW";
}

TEST(LineSearch, TheSuccessorCarriesIntoTheHigherBytes)
{
    GatewayLine line(LineOf({0x010000}));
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
    GatewayLine line(file);
    EXPECT_EQ(AddressAll(line), (std::vector<unsigned>{0, 1, 2}));
    const std::vector<int> addresses = ShortAddresses(line.Snapshot());
    EXPECT_EQ(std::set<int>(addresses.begin(), addresses.end()), (std::set<int>{0, 1, 2}));
    EXPECT_EQ(addresses[2], 0);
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
    GatewayLine line(file);
    const std::vector<unsigned> found = AddressAll(line);
    const std::vector<int> addresses = ShortAddresses(line.Snapshot());
    EXPECT_EQ(std::set<int>(addresses.begin(), addresses.end()).size(), 64u);
    EXPECT_EQ(std::count(addresses.begin(), addresses.end(), -1), 0);
    EXPECT_EQ(found.size(), 64u);
}

TEST(LineSearch, NoMoreGearsThanPositionsAreEntered)
{
    GatewayLine line(LineOf({0x100000, 0x200000, 0x300000}));
    EXPECT_EQ(AddressAll(line, 2), (std::vector<unsigned>{0, 1}));
    EXPECT_EQ(line.logged.back(), "Max Number of nodes reached. Operation terminated.");
    EXPECT_NE(std::find(line.frames.begin(), line.frames.end(), "AA B7 FF"), line.frames.end());
    EXPECT_EQ(ShortAddresses(line.Snapshot()), (std::vector<int>{0, 1, -1}));

    GatewayLine exactlyFull(LineOf({0x100000, 0x200000}));
    EXPECT_EQ(AddressAll(exactlyFull, 2), (std::vector<unsigned>{0, 1}));
    EXPECT_EQ(std::count(exactlyFull.logged.begin(), exactlyFull.logged.end(),
                         "Max Number of nodes reached. Operation terminated."),
              0)
        << "a full line is not an overfull one";
}

TEST(LineSearch, ACancelWindsDownWithinThePass)
{
    GatewayLine line(LineOf({0x100000, 0x200000}));
    line.cancelAfterFrames = 21 + 61 + 10;  // in the high byte of the second pass
    EXPECT_EQ(AddressAll(line), std::vector<unsigned>{0});
    EXPECT_EQ(line.frames.size(), 21u + 61 + 10) << "nothing is sent after the cancel";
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

std::vector<unsigned> Extend(GatewayLine& line, Positions& positions)
{
    std::vector<unsigned> found;
    commissioning::ExtendLine(line, [&] { return positions(); }, [&](unsigned pos) {
        found.push_back(pos);
        positions.taken.insert(pos);
    });
    return found;
}

TEST(Extension, NewGearsTakeTheFreePositionsAndAddressedOnesAreNotSearched)
{
    // The gear at 5 is on the line but not in the project: not found either.
    GatewayLine line(ExtensionLine({0, 1, 3, 5}, {0x200000, 0x100000}));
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
    GatewayLine line(ExtensionLine({0, 1}, {}));
    Positions positions{{0, 1}};
    EXPECT_TRUE(Extend(line, positions).empty());
    // 3 to prepare, then 6 x (RANDOMISE + 4), TERMINATE.
    EXPECT_EQ(line.frames.size(), 3u + 6 * 5 + 1);
}

TEST(Extension, WithoutAFreePositionTheGearFoundKeepsNoAddress)
{
    GatewayLine line(ExtensionLine({}, {0x100000}));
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
    GatewayLine line(ExtensionLine({}, {0x100000, 0x200000}));
    Positions positions;
    for (unsigned i = 0; i < 64; ++i)
        if (i != 40)
            positions.taken.insert(i);
    EXPECT_EQ(Extend(line, positions), std::vector<unsigned>{40});
    EXPECT_EQ(ShortAddresses(line.Snapshot()), (std::vector<int>{40, -1}));
    EXPECT_EQ(line.logged.back(), "Max Number of nodes reached. Operation terminated.");
}

}  // namespace
