// The window's timers on the test clock: they fire when, and as often as,
// the toolkit's timers would for the time the test moves, so a test that
// moves time sees what a user waiting that long would see.
#include "tests/operations/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

// One action on the timer or the clock. ms is the new interval for StartWith and the time to pass
// for Advance and Busy; Start and Stop ignore it.
struct Step {
    enum Kind { Start, StartWith, Stop, Advance, Busy } kind;
    unsigned ms = 0;
};

// A script of steps with the exact firing times it must produce, and whether the timer is still
// running at the end.
struct TimerCase {
    const char* name;
    TimerMode mode;
    unsigned intervalMs;
    std::vector<Step> steps;
    std::vector<std::uint64_t> firedAt;  // ms after the first step
    bool activeAfter;
};
// GoogleTest finds this overload by argument type and prints the case's name instead of its raw
// bytes.
void PrintTo(const TimerCase& c, std::ostream* os) { *os << c.name; }

class WindowTimers : public ::testing::TestWithParam<TimerCase> {};

TEST_P(WindowTimers, FireAsTheToolkitsTimersWould)
{
    const TimerCase& c = GetParam();
    FakeClock clock;
    // Times are taken relative to this, so the expected values do not depend on where the fake
    // clock starts.
    const std::uint64_t origin = clock.nowMs();
    std::vector<std::uint64_t> fired;
    // The handler records the clock's time at the moment it runs. One advance of 1250 with a 500
    // ms interval must therefore give 500 and 1000, which fails if the clock jumps to the end
    // before firing.
    const auto timer = clock.makeTimer(c.intervalMs, c.mode, [&] { fired.push_back(clock.nowMs() - origin); });
    EXPECT_FALSE(timer->isActive()) << "made stopped";
    for (const Step& step : c.steps) {
        switch (step.kind) {
        case Step::Start: timer->start(); break;
        case Step::StartWith: timer->start(step.ms); break;
        case Step::Stop: timer->stop(); break;
        case Step::Advance: clock.advance(step.ms); break;
        // Time passes here without handlers running, so a tick that falls due stays pending until
        // the next Advance, even one of 0 ms.
        case Step::Busy: clock.sleepMs(step.ms); break;  // the window waits: nothing fires
        }
    }
    EXPECT_EQ(fired, c.firedAt);
    EXPECT_EQ(timer->isActive(), c.activeAfter);
}

using S = Step;
// Expected times are sums over the steps. In the restart case the second start comes at 60, so the
// 100 ms shot fires at 160. With a new interval, 200 ms set at 300 gives 500 and then 700, which
// shows that later ticks use it too. The stopped timer restarts at 700 + 900 = 1600 and fires at
// 2100. The late tick comes at 1700 and the next at 2200, not at the old multiple of 500. The
// names become test names, so they must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Clock, WindowTimers,
    ::testing::Values(TimerCase{"RepeatingFiresOncePerIntervalMoved",
                                TimerMode::Repeating,
                                500,
                                {{S::Start}, {S::Advance, 1250}, {S::Advance, 249}, {S::Advance, 1}},
                                {500, 1000, 1500},
                                true},
                      TimerCase{"SingleShotFiresOnce",
                                TimerMode::SingleShot,
                                100,
                                {{S::Start}, {S::Advance, 99}, {S::Advance, 1}, {S::Advance, 1000}},
                                {100},
                                false},
                      TimerCase{"StopPreventsFiring",
                                TimerMode::Repeating,
                                500,
                                {{S::Start}, {S::Advance, 499}, {S::Stop}, {S::Advance, 2000}},
                                {},
                                false},
                      TimerCase{"RestartedSingleShotFiresFromTheRestart",
                                TimerMode::SingleShot,
                                100,
                                {{S::Start}, {S::Advance, 60}, {S::Start}, {S::Advance, 99}, {S::Advance, 1}},
                                {160},
                                false},
                      TimerCase{"StartWithANewIntervalKeepsIt",
                                TimerMode::Repeating,
                                1000,
                                {{S::Start}, {S::Advance, 300}, {S::StartWith, 200}, {S::Advance, 450}},
                                {500, 700},
                                true},
                      TimerCase{
                          "AStoppedTimerStartsAgainFromNow",
                          TimerMode::Repeating,
                          500,
                          {{S::Start}, {S::Advance, 700}, {S::Stop}, {S::Advance, 900}, {S::Start}, {S::Advance, 500}},
                          {500, 2100},
                          true},
                      // A window busy past several intervals gets one late tick, not a
                      // burst, and the next interval counts from that tick.
                      TimerCase{"ALateTickFiresOnceAndCountsOnFromThen",
                                TimerMode::Repeating,
                                500,
                                {{S::Start}, {S::Busy, 1700}, {S::Advance, 0}, {S::Advance, 499}, {S::Advance, 1}},
                                {1700, 2200},
                                true},
                      TimerCase{"ALateSingleShotFiresOnce",
                                TimerMode::SingleShot,
                                100,
                                {{S::Start}, {S::Busy, 1000}, {S::Advance, 5000}},
                                {1000},
                                false}),
    [](const auto& test) { return std::string(test.param.name); });

// Several timers in one move of time fire in time order, those due at the
// same moment in the order they were started; what a handler starts or
// stops counts within the same move.
TEST(WindowTimerOrder, TimersFireInTimeOrderAndSeeWhatHandlersDid)
{
    FakeClock clock;
    const std::uint64_t origin = clock.nowMs();
    std::vector<std::string> fired;
    // Joins name and elapsed time, as in "early@100", so one list checks both order and moment.
    auto note = [&](const char* name) { fired.push_back(name + std::to_string(clock.nowMs() - origin)); };
    // Declared before any handler is made, because the handler of early uses chained and stopped.
    // It captures them by reference and reads them only when it fires, by which time both are set.
    std::unique_ptr<WindowTimer> late, early, chained, stopped;
    late = clock.makeTimer(300, TimerMode::SingleShot, [&] { note("late@"); });
    early = clock.makeTimer(100, TimerMode::Repeating, [&] {
        note("early@");
        // The first tick, at 100, starts chained, which is then due at 150; the ticks at 200 and
        // 300 stop the other timer.
        if (clock.nowMs() - origin == 100)
            chained->start();
        else
            stopped->stop();
    });
    chained = clock.makeTimer(50, TimerMode::SingleShot, [&] { note("chained@"); });
    stopped = clock.makeTimer(300, TimerMode::SingleShot, [&] { note("stopped@"); });
    // Started first, so it would lead the timers due at 300 if the tick at 200 did not stop it.
    // late starts before early, which puts late@300 ahead of early@300.
    stopped->start();
    late->start();
    early->start();
    // A single move covers everything, so chained must fire at 150 although it was not running
    // when the move began.
    clock.advance(300);
    EXPECT_EQ(fired, (std::vector<std::string>{"early@100", "chained@150", "early@200", "late@300", "early@300"}));
}

TEST(WindowTimerOrder, RemainingTimeCountsDownAndATimerIsAdvancedToExactly)
{
    FakeClock clock;
    int fired = 0;
    const auto timer = clock.makeTimer(2000, TimerMode::Repeating, [&] { ++fired; });
    // -1 means not running, which keeps it apart from the 0 of an overdue timer.
    EXPECT_EQ(timer->remainingTime(), -1);
    timer->start();
    clock.advance(1500);
    EXPECT_EQ(timer->remainingTime(), 500);
    // Moves the clock by the 500 ms left, just far enough for one tick; the repeating timer then
    // has its full 2000 ms ahead again.
    clock.advanceTo(*timer);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(timer->remainingTime(), 2000);
    clock.sleepMs(2500);  // overdue: the next tick is now
    // The tick is 500 ms late, yet the remaining time stops at 0 and does not go negative.
    EXPECT_EQ(timer->remainingTime(), 0);
    // With nothing left to wait, this still delivers the pending tick, and only once.
    clock.advanceTo(*timer);
    EXPECT_EQ(fired, 2);
    EXPECT_EQ(timer->interval(), 2000u);
}

}  // namespace
