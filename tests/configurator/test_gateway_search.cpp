// New Initialization by the gateway's own search, on the line file's own
// bus timing: the gateway spends its time on the window's clock, so its
// search goes on while the window waits between polls. A gateway may give
// its search its whole attention and leave every other exchange unanswered
// until it ends; the window must wait for that end before it reads the line
// back, and must not call a run a success when the end never came.
#include "tests/configurator/LineFixture.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

class GatewaySearch : public LineWindowTest {
protected:
    // `count` gears without short addresses, random addresses from the seed,
    // on a gateway that serves nothing else during its search.
    static gateway::LineFile BusyGatewayLine(int count, gateway::Timing timing)
    {
        gateway::LineFile file;
        file.fastSearch = true;
        file.busyDuringSearch = true;
        file.seed = 21;
        file.timing = timing;
        for (int i = 0; i < count; ++i) {
            gateway::GearState g;
            g.deviceType = i % 2 ? 6 : 0;
            file.gears.push_back(g);
        }
        return file;
    }
    bool Logged(const std::string& prefix) const
    {
        const auto lines = logLines();
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    }
    std::size_t Polls(std::size_t from) const
    {
        const auto frames = FramesSince(from);
        return static_cast<std::size_t>(std::count(frames.begin(), frames.end(), "AD 12 34"));
    }
};

// 64 gears on a bus slower than the default: the search outlasts the 76
// polls, and the busy gateway would have answered the read-back with
// nothing. The window polls on until the end and then finds every gear.
TEST_F(GatewaySearch, ABusyGatewaysLongSearchIsWaitedForAndEveryGearReadBack)
{
    gateway::Timing slow;
    slow.commandFrameMs = 40;
    slow.queryFrameMs = 60;
    gatewayOnWindowClock = true;
    StartOnline(BusyGatewayLine(64, slow), record::ProjectRecord{});
    const std::size_t from = RequestCount();
    prompter.expect(InitQuestion, PromptAnswer::Ok);
    prompter.expect("Node 0 detected but not present in previus project, add?", PromptAnswer::YesToAll);
    click("Reset");

    EXPECT_GT(Polls(from), commissioning::FastSearchPolls) << "the search outlasted the first polls";
    for (unsigned a = 0; a < 64; ++a)
        EXPECT_EQ(form->Project().view(a).address(), a) << "node " << a;
    EXPECT_EQ(lightsRoot()->childCount(), 64);
    EXPECT_TRUE(Logged("Detection process is complete"));
    const std::string took = logLines().back();
    EXPECT_EQ(took.rfind("Gateway search took ", 0), 0u) << took;
    const int seconds = std::stoi(took.substr(std::string("Gateway search took ").size()));
    EXPECT_GT(seconds, 100);
    EXPECT_LT(seconds, 200);
}

// A search that has not ended after 15 minutes: the line is not read back,
// the project stays as it was and no question is asked.
TEST_F(GatewaySearch, ASearchThatDoesNotEndIn15MinutesIsNotReadBack)
{
    gateway::Timing endless;
    endless.commandFrameMs = 60000;
    endless.queryFrameMs = 60000;
    gatewayOnWindowClock = true;
    const record::ProjectRecord project = ProjectWith({{0, 6}, {1, 6}});
    StartOnline(BusyGatewayLine(8, endless), project);
    const auto before = form->Project().bytes();
    const std::size_t from = RequestCount();
    const std::uint64_t start = clock.nowMs();
    prompter.expect(InitQuestion, PromptAnswer::Ok);
    click("Reset");

    const std::uint64_t waited = clock.nowMs() - start;
    EXPECT_GE(waited, commissioning::FastSearchLimitMs);
    EXPECT_LT(waited, commissioning::FastSearchLimitMs + 5000);
    EXPECT_GT(Polls(from), 700u);
    const auto frames = FramesSince(from);
    EXPECT_EQ(std::count_if(frames.begin(), frames.end(), [](const std::string& f) { return f.rfind("AA", 0) == 0; }),
              0)
        << "nothing was read back";
    EXPECT_EQ(logLines().back(), "Gateway search did not end within 15 minutes: the line was not read back");
    EXPECT_FALSE(Logged("Detection process is complete"));
    EXPECT_FALSE(Logged("End of Fast Searching..."));
    EXPECT_TRUE(form->Project().bytes() == before) << "the project is left as it was";
    for (QWidget* w : form->BusControls())
        EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
}

}  // namespace
