// "New Initialization" end to end: the configurator re-addresses the
// simulated line through the plug-in, the host and the gateway.
#include "tests/e2e/LiveSession.h"

#include "gateway/LineFile.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace e2e {
namespace {

using namespace record;

constexpr const char* Initialize = "Caution: the DALI line will be initialized and any node address may change";

std::string AddQuestion(int n)
{
    return "Node " + std::to_string(n) + " detected but not present in previus project, add?";
}

// Gears without short addresses and with the random addresses given, so
// that the order of the search is known.
gateway::LineFile UnaddressedLine(const std::vector<std::pair<int, std::uint32_t>>& typesAndRandoms, bool fast = false)
{
    gateway::LineFile file;
    file.fastSearch = fast;
    file.seed = 3;
    file.timing = gateway::Timing::zero();
    for (auto [type, random] : typesAndRandoms) {
        gateway::GearState g;
        g.deviceType = static_cast<std::uint8_t>(type);
        g.randomAddress = random;
        g.nextRandomAddresses = {random};
        file.gears.push_back(g);
    }
    return file;
}

std::vector<std::string> TreeTexts(TForm1& form)
{
    std::vector<std::string> texts;
    for (int i = 0; i < form_user::lightsRoot(form)->childCount(); ++i)
        texts.push_back(form_user::lightsRoot(form)->child(i)->text(0).toStdString());
    return texts;
}

TEST(NewInitialization, TheGearsAreAddressedInTheOrderOfTheirRandomAddresses)
{
    LiveSession session(UnaddressedLine({{6, 0x300000}, {1, 0x100000}, {4, 0x200000}}));
    ASSERT_TRUE(session.Started());
    ASSERT_TRUE(session.GoOnline());
    session.prompter.expect(Initialize, PromptAnswer::Ok);
    for (int n = 0; n < 3; ++n)
        session.prompter.expect(AddQuestion(n), PromptAnswer::Yes);
    form_user::click(session.form(), "Reset");

    EXPECT_EQ(TreeTexts(session.form()),
              (std::vector<std::string>{nodeCaption(1, 0), nodeCaption(4, 1), nodeCaption(6, 2)}));
    const auto lines = session.LogLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Fast Searching Not Supported doing Standard Searching..."),
              lines.end());
    EXPECT_EQ(lines.back(), "Search process is complete");
    EXPECT_TRUE(session.form().DataModified);
    ASSERT_EQ(session.Finish(true), 0) << session.HostErrors();

    // The gears keep their new addresses on the line.
    const gateway::LineFile line = gateway::loadLineFile(session.lineFile());
    EXPECT_EQ(line.gears[0].shortAddress, 2);
    EXPECT_EQ(line.gears[1].shortAddress, 0);
    EXPECT_EQ(line.gears[2].shortAddress, 1);
    EXPECT_TRUE(session.prompter.allAnswered());
}

TEST(NewInitialization, AnEmptyLineOffersToDeleteTheProjectsNodes)
{
    const ProjectRecord project = ProjectWithNodes({0, 1}, 6);
    LiveSession session(UnaddressedLine({}), &project);
    ASSERT_TRUE(session.Started());
    ASSERT_TRUE(session.GoOnline());
    session.prompter.expect(Initialize, PromptAnswer::Ok);
    session.prompter.expect("Node 0 present in previus project but not detected, delete?", PromptAnswer::Yes);
    session.prompter.expect("Node 1 present in previus project but not detected, delete?", PromptAnswer::No);
    form_user::click(session.form(), "Reset");

    EXPECT_EQ(session.form().Project().view(0).address(), FreeAddress);
    EXPECT_EQ(session.form().Project().view(1).address(), 1);
    EXPECT_EQ(session.LogLines().back(), "Search process is complete");
    EXPECT_TRUE(session.prompter.allAnswered());
}

TEST(NewInitialization, TheGatewaysOwnSearchIsUsedWhenOffered)
{
    LiveSession session(UnaddressedLine({{6, 0x200000}, {0, 0x100000}}, true));
    ASSERT_TRUE(session.Started());
    ASSERT_TRUE(session.GoOnline());
    session.prompter.expect(Initialize, PromptAnswer::Ok);
    for (int n = 0; n < 2; ++n)
        session.prompter.expect(AddQuestion(n), PromptAnswer::Yes);
    form_user::click(session.form(), "Reset");

    EXPECT_EQ(TreeTexts(session.form()), (std::vector<std::string>{nodeCaption(0, 0), nodeCaption(6, 1)}));
    ASSERT_EQ(session.Finish(false), 0);
    // The configurator sent no frame of its own search: no RANDOMISE, no
    // COMPARE; the detection after it asked device types only.
    for (const TracedFrame& frame : session.Frames())
        EXPECT_EQ(frame.meaning.find("RANDOMISE"), std::string::npos) << frame.Sent() << " " << frame.meaning;
    const std::string errors = session.HostErrors();
    EXPECT_NE(errors.find("fast search ended"), std::string::npos) << errors;
}

// A gateway that serves nothing but the polls during its search, through the
// whole chain: the host reads the option from the line file, and the read-back
// after the search's end finds the full line.
TEST(NewInitialization, ABusyGatewaysSearchOfAFullLineIsReadBackWhole)
{
    gateway::LineFile file = UnaddressedLine({}, true);
    file.busyDuringSearch = true;
    file.gears.resize(64);
    for (std::size_t i = 0; i < file.gears.size(); ++i)
        file.gears[i].deviceType = i % 2 ? 6 : 0;
    LiveSession session(file);
    ASSERT_TRUE(session.Started());
    ASSERT_TRUE(session.GoOnline());
    session.prompter.expect(Initialize, PromptAnswer::Ok);
    session.prompter.expect(AddQuestion(0), PromptAnswer::YesToAll);
    form_user::click(session.form(), "Reset");

    EXPECT_EQ(form_user::lightsRoot(session.form())->childCount(), 64);
    EXPECT_EQ(session.LogLines().back().rfind("Gateway search took ", 0), 0u) << session.LogLines().back();
    ASSERT_EQ(session.Finish(true), 0) << session.HostErrors();
    std::set<int> addresses;
    for (const gateway::GearState& g : gateway::loadLineFile(session.lineFile()).gears)
        if (g.shortAddress)
            addresses.insert(*g.shortAddress);
    EXPECT_EQ(addresses.size(), 64u);
    EXPECT_TRUE(session.prompter.allAnswered());
}

// The project keeps its design whichever search ran: the nodes found keep
// the previous project's groups, scenes and parameters, and the group slots
// stay. The configurator's line reset removes the gears from their groups
// only; their scenes stay on the gears.
TEST(NewInitialization, TheNodesFoundKeepTheProjectsGroupsAndScenes)
{
    for (const bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "the gateway's search" : "the configurator's search");
        ProjectRecord project = ProjectWithNodes({0, 1}, 6);
        for (int n : {0, 1}) {
            project.view(n).groupMember(2) = 1;
            project.view(n).sceneLevel(4) = 120;
            project.view(n).params()[1] = static_cast<std::uint8_t>(90 + n);
        }
        project.ensureGroup(2);
        gateway::LineFile file = UnaddressedLine({{6, 0x200000}, {6, 0x100000}}, fast);
        for (gateway::GearState& g : file.gears) {
            g.groups = 1u << 2;
            g.scenes[4] = 120;
        }
        LiveSession session(file, &project);
        ASSERT_TRUE(session.Started());
        ASSERT_TRUE(session.GoOnline());
        session.prompter.expect(Initialize, PromptAnswer::Ok);
        form_user::click(session.form(), "Reset");

        const ProjectRecord& rec = session.form().Project();
        for (int n : {0, 1}) {
            EXPECT_TRUE(std::ranges::equal(project.view(static_cast<std::size_t>(n)).bytes(),
                                           rec.view(static_cast<std::size_t>(n)).bytes()))
                << "node " << n << " is the previous project's";
        }
        EXPECT_TRUE(std::ranges::equal(project.view(FirstGroupSlot + 2).bytes(), rec.view(FirstGroupSlot + 2).bytes()));
        for (const std::string& line : session.LogLines())
            EXPECT_EQ(line.find("cleared"), std::string::npos) << line;
        EXPECT_TRUE(session.prompter.allAnswered());
        ASSERT_EQ(session.Finish(false), 0);
        if (fast)
            continue;  // what the gateway's own search does to the gears is its own business
        for (const gateway::GearState& g : gateway::loadLineFile(session.lineFile()).gears) {
            EXPECT_EQ(g.groups, 0u);
            EXPECT_EQ(g.scenes[4], 120) << "the line reset leaves the scenes";
        }
    }
}

TEST(NewInitialization, CancelInTheFirstQuestionSendsNothing)
{
    LiveSession session(UnaddressedLine({{6, 0x100000}}));
    ASSERT_TRUE(session.Started());
    ASSERT_TRUE(session.GoOnline());
    session.prompter.expect(Initialize, PromptAnswer::Cancel);
    form_user::click(session.form(), "Reset");
    ASSERT_EQ(session.Finish(false), 0);
    EXPECT_TRUE(session.Frames().empty());
}

// Cancelled in the middle of the search, the run says what it leaves on the
// line before the comparison asks anything: the line reset took every
// gear's short address, the search gave two of them one again. The line
// file agrees, and the comparison's questions are the usual ones.
TEST(NewInitialization, ACancelledSearchSaysWhatItLeftOnTheLineBeforeTheQuestions)
{
    const ProjectRecord project = ProjectWithNodes({0, 1, 2, 3, 4, 5}, 6);
    LiveSession session(
        UnaddressedLine({{6, 0x100000}, {6, 0x200000}, {6, 0x300000}, {6, 0x400000}, {6, 0x500000}, {6, 0x600000}}),
        &project);
    ASSERT_TRUE(session.Started());
    ASSERT_TRUE(session.GoOnline());
    TForm1& form = session.form();

    // "Cancel Operation" once two gears are entered.
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (form_user::lightsRoot(form)->childCount() >= 2 &&
            form_user::control<QPushButton>(form, "ButtonCancelOperation")->isVisible())
            form_user::click(form, "ButtonCancelOperation");
    });
    watcher.start(0);
    std::vector<std::string> logAtFirstQuestion;
    session.prompter.onAsk = [&](const std::string& text) {
        if (logAtFirstQuestion.empty() && text != Initialize)
            logAtFirstQuestion = session.LogLines();
    };
    session.prompter.expect(Initialize, PromptAnswer::Ok);
    for (int n = 2; n < 6; ++n)
        session.prompter.expect("Node " + std::to_string(n) + " present in previus project but not detected, delete?",
                                PromptAnswer::No);
    form_user::click(form, "Reset");
    watcher.stop();
    EXPECT_TRUE(session.prompter.allAnswered());

    const std::string note =
        "The search was cancelled: only the 2 gears found have a short address, the other "
        "gears on the line have none; run System Extension to address them";
    ASSERT_GE(logAtFirstQuestion.size(), 2u);
    EXPECT_EQ(logAtFirstQuestion[logAtFirstQuestion.size() - 2], "Cancelled");
    EXPECT_EQ(logAtFirstQuestion.back(), note);
    EXPECT_EQ(form.Project().countNodes(), 6u) << "No keeps the nodes";

    ASSERT_EQ(session.Finish(false), 0) << session.HostErrors();
    int addressed = 0;
    for (const auto& g : gateway::loadLineFile(session.lineFile()).gears)
        addressed += g.shortAddress ? 1 : 0;
    EXPECT_EQ(addressed, 2) << "the line as the note tells it";
}

}  // namespace
}  // namespace e2e
