// The scan of "Detect" against the simulated line: which addresses are
// asked, when the scan ends, and what enters the record.
#include "tests/operations/SimulatedLine.h"

#include "operations/commissioning/Comparison.h"
#include "operations/commissioning/DetectScan.h"
#include "operations/commissioning/DeviceTypes.h"
#include "operations/commissioning/Progress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace record;

gateway::LineFile LineWith(const std::vector<std::pair<std::uint8_t, std::uint8_t>>& gears)
{
    gateway::LineFile file;
    for (const auto& [address, type] : gears) {
        gateway::GearState g;
        g.deviceType = type;
        g.shortAddress = address;
        file.gears.push_back(g);
    }
    return file;
}

// QUERY DEVICE TYPE to short address a, sent once: "AA <2a+1> 99".
std::string QueryDeviceTypeTo(unsigned a)
{
    char text[16];
    std::snprintf(text, sizeof text, "AA %02X 99", 2 * a + 1);
    return text;
}

TEST(DetectScan, AsksEachAddressUntilTheEndTheCancelOrTheFourthMiss)
{
    const std::vector<std::pair<std::uint8_t, std::uint8_t>> gearsAtEvenAddresses{
        {0, 6}, {2, 1}, {4, 6}, {6, 0}, {8, 4}};
    struct Case {
        const char* name;
        bool stopAfterMisses;
        unsigned cancelAfter;  // the installer cancels while this address is asked; 0: never
        unsigned asked;
        std::vector<unsigned> found;
    } const cases[] = {
        // 1, 3, 5 and 7 are silent: the misses count over the whole scan.
        {"without questions: the fourth miss ends it", true, 0, 8, {0, 2, 4, 6}},
        {"with questions: every address", false, 0, 64, {0, 2, 4, 6, 8}},
        {"a cancel stops before the next address", false, 5, 5, {0, 2, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedLine line(LineWith(gearsAtEvenAddresses));
        ProjectRecord rec;
        std::vector<unsigned> found;
        std::vector<std::pair<unsigned, unsigned>> progress;
        commissioning::ScanEvents events;
        events.found = [&](unsigned n) { found.push_back(n); };
        events.asked = [&](unsigned asked, unsigned answered) {
            progress.emplace_back(asked, answered);
            if (asked == c.cancelAfter)
                line.cancelPending = true;
        };

        const commissioning::ScanResult result = commissioning::ScanAddresses(line, rec, c.stopAfterMisses, events);

        EXPECT_EQ(found, c.found);
        EXPECT_EQ(result.asked, c.asked);
        EXPECT_EQ(result.found, c.found.size());
        ASSERT_EQ(line.frames.size(), c.asked);
        for (unsigned a = 0; a < c.asked; ++a)
            EXPECT_EQ(line.frames[a], QueryDeviceTypeTo(a));
        ASSERT_EQ(progress.size(), c.asked);
        EXPECT_EQ(progress.back(), std::make_pair(c.asked, static_cast<unsigned>(c.found.size())));
        std::vector<std::string> logged;
        for (unsigned n : c.found)
            logged.push_back("Node found in position " + std::to_string(n));
        EXPECT_EQ(line.logged, logged);
        for (std::size_t s = 0; s < SlotCount; ++s) {
            const bool expected = std::find(c.found.begin(), c.found.end(), s) != c.found.end();
            EXPECT_EQ(rec.isUsedNode(s), expected) << "slot " << s;
        }
    }
}

TEST(DetectScan, AFoundGearEntersItsSlotWithTheTypeItAnswered)
{
    SimulatedLine line(LineWith({{3, 1}, {9, 0xFE}}));
    ProjectRecord rec;
    rec.view(3).reserved13() = 42;
    commissioning::ScanAddresses(line, rec, false, {});
    EXPECT_EQ(rec.view(3).address(), 3);
    EXPECT_EQ(rec.view(3).kind(), KindNode);
    EXPECT_EQ(rec.view(3).deviceType(), DeviceTypeEmergency);
    EXPECT_EQ(rec.view(3).reserved13(), 0);
    EXPECT_EQ(rec.view(9).deviceType(), 0xFE) << "a type beyond the table is stored as it came";
    EXPECT_EQ(rec.countNodes(), 2u);
}

// A full line addressed by the gateway's own search at the bus's own pace
// ends close to the tool's 76th poll, and with a shared random address a few
// polls after it. The scan that follows finds every gear all the same: the
// gateway takes its queries between the frames of its search, which
// addresses the gears in order, ahead of the scan.
TEST(DetectScan, AfterTheGatewaysSearchOfAFullLineTheScanFindsEveryGear)
{
    for (const std::uint32_t seed : {1u, 4u, 7u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        gateway::LineFile file;
        file.fastSearch = true;
        file.seed = seed;
        file.gears.resize(NodeSlots);
        if (seed == 4)
            file.gears[50].randomAddress = file.gears[10].randomAddress = 0x5A5A5A;
        SimulatedLine line(file);
        ASSERT_TRUE(commissioning::FastSearchOffered(line));
        for (unsigned poll = 0; poll < commissioning::FastSearchPolls; ++poll) {
            if (commissioning::FastSearchEnded(line))
                break;
            line.wait(1000);
        }
        ProjectRecord rec;
        const commissioning::ScanResult result = commissioning::ScanAddresses(line, rec, true, {});
        EXPECT_EQ(result.found, 64u);
        EXPECT_EQ(rec.countNodes(), 64u);
    }
}

// A gear that did not answer its type keeps the type the slot held: a
// deleted node's, or a cleared record's 0.
TEST(FoundNode, WithoutAnAnswerTheSlotKeepsItsType)
{
    ProjectRecord rec;
    rec.view(7).deviceType() = 4;
    rec.view(7).kind() = KindGroup;
    commissioning::EnterFoundNode(rec, 7, std::nullopt);
    EXPECT_TRUE(rec.isUsedNode(7));
    EXPECT_EQ(rec.view(7).address(), 7);
    EXPECT_EQ(rec.view(7).deviceType(), 4);
    commissioning::EnterFoundNode(rec, 7, std::uint8_t{6});
    EXPECT_EQ(rec.view(7).deviceType(), 6);
}

// ---- gears of several device types ----------------------------------------------

gateway::GearState GearOfTypes(std::uint8_t address, std::vector<std::uint8_t> types)
{
    gateway::GearState g;
    g.shortAddress = address;
    g.deviceTypes = std::move(types);
    g.deviceType = g.deviceTypes.front();
    return g;
}

// "AA <2a+1> <opcode>".
std::string FrameTo(unsigned a, std::uint8_t opcode)
{
    char text[16];
    std::snprintf(text, sizeof text, "AA %02X %02X", 2 * a + 1, opcode);
    return text;
}

// A gear answering MASK is asked QUERY NEXT DEVICE TYPE (0xA7) until 254;
// the node keeps emergency when it is among the types, else the lowest type
// the tree names, and its line names every type.
TEST(DetectScan, AGearOfSeveralTypesIsListedAndKeepsTheTypeThatMattersMost)
{
    struct Case {
        const char* name;
        std::vector<std::uint8_t> types;
        std::uint8_t recorded;
        const char* logged;
    } const cases[] = {
        {"self-contained emergency LED", {1, 6}, DeviceTypeEmergency, "Node found in position 3 (device types 1, 6)"},
        {"tunable white LED", {6, 8}, 6, "Node found in position 3 (device types 6, 8)"},
        {"emergency above the lowest",
         {0, 1, 8},
         DeviceTypeEmergency,
         "Node found in position 3 (device types 0, 1, 8)"},
        {"none the tree names", {8, 20}, 8, "Node found in position 3 (device types 8, 20)"},
        {"a list of one is one type", {6}, 6, "Node found in position 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gateway::LineFile file;
        file.gears = {GearOfTypes(3, c.types)};
        SimulatedLine line(file);
        ProjectRecord rec;
        std::vector<std::uint8_t> reported;
        commissioning::ScanEvents events;
        events.types = [&](unsigned, const commissioning::GearTypes& t) { reported = t.types; };
        const commissioning::ScanResult result = commissioning::ScanAddresses(line, rec, true, events);

        EXPECT_EQ(result.found, 1u);
        EXPECT_EQ(rec.view(3).deviceType(), c.recorded);
        EXPECT_EQ(reported, c.types);
        EXPECT_EQ(line.logged, std::vector<std::string>{c.logged});
        std::vector<std::string> frames{QueryDeviceTypeTo(0), QueryDeviceTypeTo(1), QueryDeviceTypeTo(2),
                                        QueryDeviceTypeTo(3)};
        if (c.types.size() > 1)
            for (std::size_t i = 0; i <= c.types.size(); ++i)
                frames.push_back(FrameTo(3, 0xA7));
        frames.push_back(QueryDeviceTypeTo(4));  // the fourth miss
        EXPECT_EQ(line.frames, frames);
    }
}

// The line leaves the attempts to the procedure: Detect asks each address
// with the transaction's retries, so that a lost answer does not leave a
// gear out, and lists a gear of several types with single attempts.
TEST(DetectScan, AsksWithRetriesAndListsTypesWithSingleAttempts)
{
    gateway::LineFile file;
    file.gears = {GearOfTypes(0, {1, 6})};
    SimulatedLine line(file);
    ProjectRecord rec;
    commissioning::ScanAddresses(line, rec, true, {});
    ASSERT_EQ(line.retries.size(), line.frames.size());
    std::vector<std::pair<std::string, unsigned>> sent;
    for (std::size_t i = 0; i < line.frames.size(); ++i)
        sent.emplace_back(line.frames[i], line.retries[i]);
    const std::vector<std::pair<std::string, unsigned>> expected = {{"AA 01 99", 1}, {"AA 01 A7", 0}, {"AA 01 A7", 0},
                                                                    {"AA 01 A7", 0}, {"AA 03 99", 1}, {"AA 05 99", 1},
                                                                    {"AA 07 99", 1}, {"AA 09 99", 1}};
    EXPECT_EQ(sent, expected);
}

// The transaction repeats a query without an answer; a repeated QUERY NEXT
// DEVICE TYPE whose first answer was lost would take the next type. The
// listing goes without repeats and starts again when cut short, so lost
// answers never give a wrong list: the right one, or none (MASK kept).
class RepeatingLine final : public LinePort {
public:
    explicit RepeatingLine(SimulatedLine& line) : line_(line) {}
    commissioning::Reply send(std::uint8_t c, std::uint8_t d1, std::uint8_t d2, std::uint8_t retry) override
    {
        commissioning::Reply r;
        for (int attempt = 0; attempt < (retry ? 3 : 1) && !r.answered(); ++attempt)
            r = line_.send(c, d1, d2);
        return r;
    }
    bool cancelled() override { return false; }
    bool linkLost() override { return false; }
    void log(const std::string&) override {}
    std::uint64_t nowMs() override { return line_.nowMs(); }

private:
    SimulatedLine& line_;
};

TEST(DetectScan, LostAnswersNeverGiveAWrongListOfTypes)
{
    unsigned listed = 0;
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        gateway::LineFile file;
        file.seed = seed;
        file.faults.lostAnswerProbability = 0.25;
        file.gears = {GearOfTypes(0, {1, 6, 8})};
        SimulatedLine simulated(file);
        RepeatingLine line(simulated);
        const auto types = commissioning::QueryDeviceTypes(line, 0, commissioning::DetectRetry);
        if (!types)
            continue;
        EXPECT_EQ(types->answer, 0xFF);
        if (types->types.empty()) {
            EXPECT_EQ(commissioning::DeviceTypeToRecord(*types), 0xFF) << "not listed: MASK as it came";
            continue;
        }
        EXPECT_EQ(types->types, (std::vector<std::uint8_t>{1, 6, 8}));
        ++listed;
    }
    EXPECT_GT(listed, 20u) << "most listings get through a quarter of lost answers";
}

}  // namespace
