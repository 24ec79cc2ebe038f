// The node editor's address change, end to end: the gear moves on the line
// and the node moves in the project.
#include "tests/e2e/LiveSession.h"

#include "gateway/LineFile.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace e2e {
namespace {

using namespace record;

// Starts every test from a project and a line that agree, with nodes and gears at 5 and 6, online
// and with node 5 selected so that the editor's fields refer to it. A fatal assertion in SetUp
// keeps the test body from running, so the tests use `session` unchecked.
class NodeAddress : public ::testing::Test {
protected:
    void SetUp() override
    {
        project = ProjectWithNodes({5, 6}, 6);
        // A marker value: finding 99 at address 12 later shows that the scene levels travelled
        // with the node.
        project.view(5).sceneLevel(1) = 99;
        session = std::make_unique<LiveSession>(Line(GearsAt({5, 6}, 6)), &project);
        ASSERT_TRUE(session->Started());
        ASSERT_TRUE(session->GoOnline());
        TForm1& form = session->form();
        QTreeWidgetItem* node5 = form_user::lightsRoot(form)->child(0);
        form_user::clickItem(node5);
    }
    // Declared before `session`, which is given its address, so it is destroyed after it. The
    // tests read the result from the form's own Project().
    ProjectRecord project;
    std::unique_ptr<LiveSession> session;
};

TEST_F(NodeAddress, ANodeMovesToAFreeAddressOnTheLineAndInTheProject)
{
    TForm1& form = session->form();
    ASSERT_EQ(form_user::control<QLineEdit>(form, "DirDali")->text().toStdString(), "5");
    // Frames sent up to here belong to going online; the count lets the check below look at the
    // address change alone.
    const std::size_t before = session->Frames().size();
    form_user::control<QLineEdit>(form, "DirDali")->setText(QStringLiteral("12"));
    form_user::click(form, "Button4");

    EXPECT_TRUE(form.Project().isFree(5));
    EXPECT_EQ(form.Project().view(12).address(), 12);
    EXPECT_EQ(form.Project().view(12).sceneLevel(1), 99) << "the node's data moved with it";
    EXPECT_EQ(form.SelectedItem, 12);
    EXPECT_EQ(form_user::control<QTreeWidget>(form, "TreeView1")->currentItem()->text(0).toStdString(),
              nodeCaption(6, 12));
    EXPECT_EQ(session->LogLines().back(), "Node 5 - address changed to 12");
    ASSERT_EQ(session->Finish(false), 0);

    // The line is asked first: nobody answers at 12 in three attempts.
    EXPECT_EQ(session->SentFrames(before), (std::vector<std::string>{"dali 19 91", "dali 19 91", "dali 19 91",
                                                                     "dali A3 19", "dali 0B 80 twice", "dali 19 91"}));
    EXPECT_EQ(gateway::loadLineFile(session->lineFile()).gears[0].shortAddress, 12);
}

TEST_F(NodeAddress, AnAddressInUseIsRefusedAndOneBeyondTheLineIsPutBack)
{
    TForm1& form = session->form();
    session->prompter.expect("Address in use", PromptAnswer::Ok);
    form_user::click(form, "Button4");  // unchanged: its own address
    session->prompter.expect("Address in use", PromptAnswer::Ok);
    form_user::control<QLineEdit>(form, "DirDali")->setText(QStringLiteral("6"));
    form_user::click(form, "Button4");
    // 70 is above the highest short address, 63; the field returns to 5 on the text change itself,
    // before any click.
    form_user::control<QLineEdit>(form, "DirDali")->setText(QStringLiteral("70"));
    EXPECT_EQ(form_user::control<QLineEdit>(form, "DirDali")->text().toStdString(), "5");
    form_user::control<QLineEdit>(form, "DirDali")->setText(QStringLiteral("-3"));
    form_user::click(form, "Button4");  // refused without a word
    EXPECT_EQ(form.Project().view(5).address(), 5);
    EXPECT_TRUE(session->prompter.allAnswered());
}

// A gear the project does not know sits at 9: the line says the address is
// taken, and nothing moves.
TEST(NodeAddressOnTheLine, AGearOutsideTheProjectHoldsTheAddress)
{
    // The project has 9 free, so only the query on the line can find the address taken.
    const ProjectRecord project = ProjectWithNodes({5}, 6);
    LiveSession session(Line(GearsAt({5, 9}, 6)), &project);
    ASSERT_TRUE(session.Started());
    ASSERT_TRUE(session.GoOnline());
    TForm1& form = session.form();
    QTreeWidgetItem* node5 = form_user::lightsRoot(form)->child(0);
    form_user::clickItem(node5);
    const std::size_t before = session.Frames().size();
    session.prompter.expect("Address in use", PromptAnswer::Ok);
    form_user::control<QLineEdit>(form, "DirDali")->setText(QStringLiteral("9"));
    form_user::click(form, "Button4");

    EXPECT_TRUE(session.prompter.allAnswered());
    EXPECT_EQ(form.Project().view(5).address(), 5);
    EXPECT_TRUE(form.Project().isFree(9));
    ASSERT_EQ(session.Finish(false), 0);
    // 2 * 9 + 1 is 13 in hex. One answered query settles it: no repeats, and no DTR or address
    // command follows.
    EXPECT_EQ(session.SentFrames(before), std::vector<std::string>{"dali 13 91"});
    EXPECT_EQ(gateway::loadLineFile(session.lineFile()).gears[0].shortAddress, 5);
}

}  // namespace
}  // namespace e2e
