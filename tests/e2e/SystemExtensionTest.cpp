// "System Extension" end to end: new gears, without a short address, join
// an installation that is already commissioned.
#include "tests/e2e/LiveSession.h"

#include "gateway/LineFile.h"

#include <QPlainTextEdit>
#include <QPushButton>

#include <gtest/gtest.h>

namespace e2e {
namespace {

using namespace record;

constexpr const char* Extend = "Caution: Nodes without an address will be initialized";

std::string AddQuestion(int n)
{
    return "Node " + std::to_string(n) + " detected but not present in previus project, add?";
}

// Gears at `addressed`, and new gears without an address whose random
// addresses give the order of the search.
gateway::LineFile InstalledLine(const std::vector<int>& addressed, const std::vector<std::uint32_t>& newRandoms)
{
    gateway::LineFile file;
    file.seed = 9;
    file.timing = gateway::Timing::zero();
    for (int a : addressed) {
        gateway::GearState g;
        g.deviceType = 6;
        g.shortAddress = static_cast<std::uint8_t>(a);
        file.gears.push_back(g);
    }
    for (std::uint32_t r : newRandoms) {
        gateway::GearState g;
        g.deviceType = 4;
        g.randomAddress = r;
        g.nextRandomAddresses = {r, r, r, r, r, r};
        file.gears.push_back(g);
    }
    return file;
}

TEST(SystemExtension, NewGearsTakeTheFreePositionsAndOnlyYesEntersThem)
{
    const ProjectRecord project = ProjectWithNodes({0, 1, 3}, 6);
    LiveSession session(InstalledLine({0, 1, 3}, {0x100000, 0x200000}), &project);
    ASSERT_TRUE(session.Started());
    ASSERT_TRUE(session.GoOnline());
    session.prompter.expect(Extend, PromptAnswer::Ok);
    session.prompter.expect(AddQuestion(2), PromptAnswer::Yes);
    session.prompter.expect(AddQuestion(4), PromptAnswer::No);
    form_user::click(session.form(), "Expand");

    const ProjectRecord& rec = session.form().Project();
    EXPECT_EQ(rec.view(2).address(), 2);
    EXPECT_EQ(rec.view(2).deviceType(), 4);
    EXPECT_EQ(rec.view(4).address(), FreeAddress) << "No leaves position 4 out of the project";
    EXPECT_EQ(rec.countNodes(), 4u);
    const auto lines = session.LogLines();
    EXPECT_EQ(lines.front(), "Extending installation ...");
    EXPECT_EQ(lines.back(), "Search process is complete");

    // The gear at 4 keeps its address on the line: a second extension does
    // not find it, and asks nothing.
    session.prompter.expect(Extend, PromptAnswer::Ok);
    form_user::click(session.form(), "Expand");
    EXPECT_EQ(session.form().Project().view(4).address(), FreeAddress);
    ASSERT_EQ(session.Finish(false), 0) << session.HostErrors();
    const gateway::LineFile line = gateway::loadLineFile(session.lineFile());
    EXPECT_EQ(line.gears[3].shortAddress, 2);
    EXPECT_EQ(line.gears[4].shortAddress, 4);
    EXPECT_TRUE(session.prompter.allAnswered());
}

TEST(SystemExtension, CancelInTheFirstQuestionSendsNothing)
{
    LiveSession session(InstalledLine({}, {0x100000}));
    ASSERT_TRUE(session.Started());
    ASSERT_TRUE(session.GoOnline());
    session.prompter.expect(Extend, PromptAnswer::Cancel);
    form_user::click(session.form(), "Expand");
    ASSERT_EQ(session.Finish(false), 0);
    EXPECT_TRUE(session.Frames().empty());
}

}  // namespace
}  // namespace e2e
