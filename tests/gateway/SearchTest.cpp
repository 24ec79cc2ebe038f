// A complete random-address search of a full line, driven by the test through
// the gateway's block as a commissioning tool would drive it, on lines with
// planned faults: two gears that draw the same random address, lost answers.
#include "tests/gateway/BlockSearch.h"
#include "tests/gateway/LineDriver.h"

#include <gtest/gtest.h>

#include <set>

using namespace gateway_test;
using gateway::DaliLine;
using gateway::Gateway;
using gateway::GearState;
using gateway::LineFile;
using gateway::ManualClock;
using gateway::Timing;

namespace {

// 64 gears, some with stale short addresses; gears 10 and 50 are planned to
// draw the same random address at the first RANDOMISE.
LineFile fullLine(double lostAnswerProbability, std::uint32_t seed)
{
    LineFile file;
    file.seed = seed;
    file.faults.lostAnswerProbability = lostAnswerProbability;
    for (int i = 0; i < 64; ++i) {
        GearState g = gearAt(i % 3 == 0 ? std::optional<std::uint8_t>(i % 7) : std::nullopt, i % 2 ? 6 : 0);
        g.randomAddress.reset();
        file.gears.push_back(g);
    }
    file.gears[10].nextRandomAddresses = {0x5A5A5A};
    file.gears[50].nextRandomAddresses = {0x5A5A5A};
    return file;
}

void expectEveryGearOnItsOwnShortAddress(const DaliLine& line)
{
    std::set<std::uint8_t> addresses;
    for (std::size_t i = 0; i < line.gearCount(); ++i) {
        ASSERT_TRUE(line.gear(i).shortAddress()) << "gear " << i << " has no short address";
        addresses.insert(*line.gear(i).shortAddress());
    }
    EXPECT_EQ(addresses.size(), line.gearCount());
    EXPECT_EQ(*addresses.rbegin(), line.gearCount() - 1);
}

TEST(RandomAddressSearch, EveryGearEndsOnItsOwnShortAddress)
{
    struct Case {
        const char* name;
        double lost;
        std::uint32_t seed;
    } const cases[] = {
        {"no answers lost", 0.0, 1},
        {"5% of answers lost", 0.05, 2},
        {"20% of answers lost", 0.20, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock clock;
        DaliLine line(fullLine(c.lost, c.seed), 0);
        Gateway gateway(line, Timing{}, clock);  // the real figures: the search outlasts the 15 minutes
        BlockBus bus(gateway);
        const SearchReport report = RandomAddressSearch(bus).run();

        EXPECT_EQ(report.addressed, 64u);
        EXPECT_GE(report.duplicates, 1u) << "the planted pair was found as one gear first";
        expectEveryGearOnItsOwnShortAddress(line);
        EXPECT_NE(line.gear(10).randomAddress(), line.gear(50).randomAddress());
        if (c.lost > 0) {
            EXPECT_GT(line.stats().lostAnswers, 0u);
        }
        for (std::size_t i = 0; i < line.gearCount(); ++i)
            EXPECT_FALSE(line.gear(i).initialising());
        EXPECT_GT(clock.nowMs(), 15u * 60 * 1000);
    }
}

TEST(RandomAddressSearch, FoundOrderFollowsTheRandomAddresses)
{
    // Without faults the tool hands out 0, 1, 2 ... lowest random address first.
    LineFile file;
    file.seed = 5;
    const std::uint32_t planned[] = {0x300000, 0x010000, 0xF00000, 0x000001};
    for (std::uint32_t r : planned) {
        GearState g = gearAt(std::nullopt);
        g.nextRandomAddresses = {r};
        file.gears.push_back(g);
    }
    ManualClock clock;
    DaliLine line(file, 0);
    Gateway gateway(line, Timing::zero(), clock);
    BlockBus bus(gateway);
    EXPECT_EQ(RandomAddressSearch(bus).run().addressed, 4u);
    const std::uint8_t expected[] = {2, 1, 3, 0};
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(line.gear(i).shortAddress(), expected[i]) << i;
}

}  // namespace
