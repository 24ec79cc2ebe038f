// lumar's progress lines on a clock the test moves: what each says and when
// one is said.
#include "cli/RunProgress.h"

#include "common/Clock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class MovedClock final : public Clock {
public:
    std::uint64_t nowMs() override { return now; }
    void sleepMs(unsigned ms) override { now += ms; }
    std::unique_ptr<WindowTimer> makeTimer(unsigned, TimerMode, std::function<void()>) override { return nullptr; }
    std::uint64_t now = 1000;
};

struct Said {
    MovedClock clock;
    std::vector<std::string> lines;
    lumar::RunProgress progress{clock, [this](const std::string& l) { lines.push_back(l); }};
};

// A scan of 64 addresses, 100 ms each: a line at each tenth of the way and
// at the end, each with the time left of the steps to come.
TEST(RunProgress, ALineAtEachTenthWithTheTimeLeft)
{
    Said said;
    said.progress.step("address 0 of 64", 0, 64);
    for (unsigned asked = 1; asked <= 64; ++asked) {
        said.clock.now += 100;
        said.progress.step("address " + std::to_string(asked) + " of 64", asked, 64 - asked);
    }
    const std::vector<std::string> expected{
        "Progress: address 1 of 64 - 1% done - 0:00 elapsed, about 0:06 left",
        "Progress: address 8 of 64 - 12% done - 0:01 elapsed, about 0:06 left",
        "Progress: address 15 of 64 - 23% done - 0:02 elapsed, about 0:05 left",
        "Progress: address 22 of 64 - 34% done - 0:02 elapsed, about 0:04 left",
        "Progress: address 29 of 64 - 45% done - 0:03 elapsed, about 0:04 left",
        "Progress: address 36 of 64 - 56% done - 0:04 elapsed, about 0:03 left",
        "Progress: address 43 of 64 - 67% done - 0:04 elapsed, about 0:02 left",
        "Progress: address 50 of 64 - 78% done - 0:05 elapsed, about 0:01 left",
        "Progress: address 57 of 64 - 89% done - 0:06 elapsed, about 0:01 left",
        "Progress: address 64 of 64 - 100% done - 0:06 elapsed, about 0:00 left",
    };
    EXPECT_EQ(said.lines, expected);
}

// A slow step still shows life; a restart counts the time anew.
TEST(RunProgress, AQuietSpellGetsALineAndARestartBeginsAnew)
{
    struct Case {
        const char* what;
        std::uint64_t pause;  // between the first and the second step
        std::size_t lines;
    };
    for (const Case& c :
         {Case{"within the quiet time", lumar::ProgressQuietMs - 1, 1}, Case{"after it", lumar::ProgressQuietMs, 2}}) {
        Said said;
        said.progress.step("node 2 of 100", 1, 99);
        said.clock.now += c.pause;
        said.progress.step("node 3 of 100", 2, 98);
        EXPECT_EQ(said.lines.size(), c.lines) << c.what;
    }
    Said said;
    said.clock.now += 60000;
    said.progress.restart();
    said.clock.now += 2000;
    said.progress.step("poll 1 of 76", 1, 75, "left at most");
    EXPECT_EQ(said.lines,
              std::vector<std::string>{"Progress: poll 1 of 76 - 1% done - 0:02 elapsed, about 2:30 left at most"});
}

}  // namespace
