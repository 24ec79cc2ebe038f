// The scan of "Detect" against the simulated line: which addresses are
// asked, when the scan ends, and what enters the record.
#include "tests/operations/SimulatedLine.h"

#include "operations/commissioning/Comparison.h"
#include "operations/commissioning/DetectScan.h"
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
                line.cancelled = true;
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

}  // namespace
