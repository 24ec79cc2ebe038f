// The words and the estimate of a long run's progress.
#include "operations/commissioning/Progress.h"

#include <gtest/gtest.h>

namespace {

using namespace commissioning;

TEST(Progress, StepsSayHowFar)
{
    EXPECT_EQ(DetectStep(13, 3), "address 13 of 64, 3 found");
    EXPECT_EQ(SearchStep(3, 4), "3 found, pass 4");
    EXPECT_EQ(FastSearchStep(5), "poll 5 of 76");
    EXPECT_EQ(FastSearchStep(76), "poll 76 of 76");
    EXPECT_EQ(FastSearchStep(77), "poll 77, still searching");
}

TEST(Progress, DurationsReadAsAClock)
{
    const std::pair<std::uint64_t, const char*> cases[] = {{0, "0:00"},     {499, "0:00"},    {500, "0:01"},
                                                           {7'000, "0:07"}, {61'000, "1:01"}, {3'727'000, "1:02:07"}};
    for (const auto& [ms, text] : cases)
        EXPECT_EQ(Duration(ms), text) << ms;
}

TEST(Progress, TheEstimateIsTheExchangesToComeAtTheMeasuredPace)
{
    ProgressMeter meter(10'000);
    EXPECT_EQ(meter.remainingMs(10'000, 0, 64), std::nullopt) << "nothing measured yet";
    EXPECT_EQ(ProgressLine("address 0 of 64, 0 found", meter.elapsedMs(10'000), meter.remainingMs(10'000, 0, 64)),
              "address 0 of 64, 0 found - 0:00 elapsed");
    // 4 steps in 2.4 s: 600 ms each, 60 to come.
    EXPECT_EQ(meter.remainingMs(12'400, 4, 60), 36'000u);
    EXPECT_EQ(ProgressLine("address 4 of 64, 1 found", meter.elapsedMs(12'400), meter.remainingMs(12'400, 4, 60)),
              "address 4 of 64, 1 found - 0:02 elapsed, about 0:36 left");
    EXPECT_EQ(ProgressLine("3 found, pass 4", 75'000, 5'000, "left in this pass"),
              "3 found, pass 4 - 1:15 elapsed, about 0:05 left in this pass");
    EXPECT_EQ(meter.remainingMs(12'400, 4, 0), 0u);
}

}  // namespace

namespace commissioning {
namespace {

// The search finds the lowest random address still searched: k gears at or
// below r of 2^24 speak for about k * 2^24 / (r + 1) on the line.
TEST(Progress, TheGearsOnTheLineAreJudgedFromTheRandomAddressesFound)
{
    struct Case {
        unsigned found;
        std::uint32_t lastRandom;
        unsigned estimated;
    } cases[] = {
        {1, 0x3FFFFF, 4},                       // a quarter of the span holds one: four in all
        {2, 0x3FFFFF, 8},   {1, 0xFFFFFF, 1},   // the highest address: nobody above
        {3, 0x7FFFFF, 6},   {1, 0x000000, 64},  // at the very bottom: as many as the line takes
        {10, 0xFFFFFF, 10}, {5, 0x00FFFF, 64},  // never more than 64 positions
    };
    for (const Case& c : cases)
        EXPECT_EQ(EstimatedGears(c.found, c.lastRandom), c.estimated) << c.found << " at " << c.lastRandom;
    EXPECT_EQ(EstimatedGears(0, 0x123456), 0u);
    EXPECT_EQ(SearchStepOfEstimate(3, 12, 4), "3 found of about 12, pass 4");
}

TEST(Progress, TheBarsShareIsTheStepsDoneOfAll)
{
    EXPECT_EQ(PercentDone(0, 0), 0);
    EXPECT_EQ(PercentDone(0, 64), 0);
    EXPECT_EQ(PercentDone(36, 28), 56);
    EXPECT_EQ(PercentDone(64, 0), 100);
}

}  // namespace
}  // namespace commissioning
