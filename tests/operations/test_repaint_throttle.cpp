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
        {0, true},    {0, false}, {200, false}, {299, false}, {1, true},
        {499, false}, {1, true},  {1250, true}, {50, false},  {500, true},
    };
    FakeClock clock;
    RepaintThrottle throttle(clock);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        clock.advance(steps[i].advanceMs);
        EXPECT_EQ(throttle.due(), steps[i].due) << "step " << i;
    }
    // A new operation catches up at its first exchange.
    clock.advance(10);
    EXPECT_FALSE(throttle.due());
    throttle.restart();
    EXPECT_TRUE(throttle.due());
    EXPECT_FALSE(throttle.due());
}

TEST(RepaintThrottle, ExchangesEveryFewMillisecondsCatchUpTwiceASecond)
{
    FakeClock clock;
    RepaintThrottle throttle(clock);
    int caughtUp = 0;
    for (int exchange = 0; exchange < 500; ++exchange) {  // one second of 2 ms exchanges
        caughtUp += throttle.due() ? 1 : 0;
        clock.advance(2);
    }
    EXPECT_EQ(caughtUp, 2);
}

}  // namespace
