// The words and the estimate of a long run's progress.
#include "configurator/commissioning/Progress.h"

#include <gtest/gtest.h>

namespace {

using namespace commissioning;

// The total of 76 polls is an expectation, not a limit: poll 76 still reads "of 76", while poll 77
// drops the total and says the search goes on.
TEST(Progress, StepsSayHowFar)
{
    EXPECT_EQ(DetectStep(13, 3), "address 13 of 64, 3 found");
    EXPECT_EQ(SearchStep(3, 4), "3 found, pass 4");
    EXPECT_EQ(FastSearchStep(5), "poll 5 of 76");
    EXPECT_EQ(FastSearchStep(76), "poll 76 of 76");
    EXPECT_EQ(FastSearchStep(77), "poll 77, still searching");
}

// Times round to the nearest second, so 499 ms reads 0:00 and 500 ms reads 0:01. Hours appear once
// there are some, and the minutes then take two digits: 3,727,000 ms is 3727 s, or 1:02:07.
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
    // With no step done there is no pace to divide by, so the meter gives no value rather than
    // zero, and the line below ends after the elapsed time.
    EXPECT_EQ(meter.remainingMs(10'000, 0, 64), std::nullopt) << "nothing measured yet";
    EXPECT_EQ(ProgressLine("address 0 of 64, 0 found", meter.elapsedMs(10'000), meter.remainingMs(10'000, 0, 64)),
              "address 0 of 64, 0 found - 0:00 elapsed");
    // 4 steps in 2.4 s: 600 ms each, 60 to come.
    EXPECT_EQ(meter.remainingMs(12'400, 4, 60), 36'000u);
    EXPECT_EQ(ProgressLine("address 4 of 64, 1 found", meter.elapsedMs(12'400), meter.remainingMs(12'400, 4, 60)),
              "address 4 of 64, 1 found - 0:02 elapsed, about 0:36 left");
    // The last argument replaces the plain "left", for an estimate that covers one pass and not
    // the whole run.
    EXPECT_EQ(ProgressLine("3 found, pass 4", 75'000, 5'000, "left in this pass"),
              "3 found, pass 4 - 1:15 elapsed, about 0:05 left in this pass");
    // Nothing to come is a known answer, 0, unlike the missing one before the first step.
    EXPECT_EQ(meter.remainingMs(12'400, 4, 0), 0u);
}

}  // namespace
