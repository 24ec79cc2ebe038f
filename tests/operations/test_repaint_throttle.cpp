// The window catches up with a long operation at most once per period of its
// clock, however many exchanges come in between.
#include "operations/RepaintThrottle.h"

#include "tests/operations/TestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(RepaintThrottle, LetsTheWindowCatchUpOncePerPeriod)
{
    struct Step {
        std::uint64_t advanceMs;
        bool due;
    };
    // The first call catches up at once; then every call within the period
    // since the last catch-up waits, whatever the calls between.
    const std::vector<Step> steps = {
        {0, true},   {0, false}, {40, false}, {59, false}, {1, true},
        {99, false}, {1, true},  {250, true}, {10, false}, {100, true},
    };
    FakeClock clock;
    RepaintThrottle throttle(clock);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        clock.advance(steps[i].advanceMs);
        EXPECT_EQ(throttle.due(), steps[i].due) << "step " << i;
    }
}

TEST(RepaintThrottle, ExchangesEveryFewMillisecondsCatchUpTenTimesASecond)
{
    FakeClock clock;
    RepaintThrottle throttle(clock);
    int caughtUp = 0;
    for (int exchange = 0; exchange < 500; ++exchange) {  // one second of 2 ms exchanges
        caughtUp += throttle.due() ? 1 : 0;
        clock.advance(2);
    }
    EXPECT_EQ(caughtUp, 10);
}

}  // namespace
