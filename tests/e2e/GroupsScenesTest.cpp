// Groups and scenes between the project and the gears, from the window's
// buttons, end to end.
#include "tests/e2e/LiveSession.h"

#include "gateway/LineFile.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace e2e {
namespace {

using namespace record;

gateway::LineFile GearsWithGroupsAndScenes()
{
    gateway::LineFile file;
    file.timing = gateway::Timing::zero();
    file.seed = 1;
    for (std::uint8_t a : {0, 1}) {
        gateway::GearState g;
        g.deviceType = 6;
        g.shortAddress = a;
        g.groups = static_cast<std::uint16_t>(1u << (a + 2));  // gear 0 in group 2, gear 1 in group 3
        for (std::size_t s = 0; s < 16; ++s)
            g.scenes[s] = static_cast<std::uint8_t>(10 * a + s);
        file.gears.push_back(g);
    }
    return file;
}

TEST(GroupsScenes, TheWholeRecallShowsTheGearsGroupsInTheTree)
{
    const ProjectRecord project = ProjectWithNodes({0, 1}, 6);
    LiveSession session(GearsWithGroupsAndScenes(), &project);
    ASSERT_TRUE(session.Started());
    ASSERT_TRUE(session.GoOnline());
    form_user::click(session.form(), "ButtonRecallScenes");

    TForm1& form = session.form();
    EXPECT_EQ(form_user::groupsRoot(form)->childCount(), 2);
    EXPECT_EQ(form.Project().view(1).sceneLevel(15), 25);
    EXPECT_EQ(form.Project().view(0).groupMember(2), 1);
    EXPECT_TRUE(form.DataModified);
    EXPECT_EQ(session.LogLines().back(), "Recall groups and scenes process is complete");
}

TEST(GroupsScenes, TheNodeEditorRecallsAndSendsTheSelectedNode)
{
    const ProjectRecord project = ProjectWithNodes({0, 1}, 6);
    LiveSession session(GearsWithGroupsAndScenes(), &project);
    ASSERT_TRUE(session.Started());
    ASSERT_TRUE(session.GoOnline());
    TForm1& form = session.form();
    form_user::clickItem(form_user::lightsRoot(form)->child(1));

    form_user::click(form, "Button27");  // "Recall Scenes"
    EXPECT_EQ(form_user::control<QLineEdit>(form, "Edit7")->text().toStdString(), "14");
    form_user::click(form, "BotonGrupos");  // "Recall Groups"
    EXPECT_TRUE(form_user::control<QCheckBox>(form, "CheckBox5")->isChecked());
    EXPECT_FALSE(form_user::control<QCheckBox>(form, "CheckBox4")->isChecked());

    // Move node 1 into group 7 in the editor and program its gear.
    form_user::control<QCheckBox>(form, "CheckBox5")->setChecked(false);
    form_user::control<QCheckBox>(form, "CheckBox9")->setChecked(true);
    form_user::click(form, "BotonEnviarGrupos");
    ASSERT_EQ(session.Finish(false), 0);
    EXPECT_EQ(gateway::loadLineFile(session.lineFile()).gears[1].groups, 1u << 7);
}

TEST(GroupsScenes, CancelInTheSendQuestionSendsNothing)
{
    const ProjectRecord project = ProjectWithNodes({0, 1}, 6);
    LiveSession session(GearsWithGroupsAndScenes(), &project);
    ASSERT_TRUE(session.Started());
    ASSERT_TRUE(session.GoOnline());
    session.prompter.expect("DALI groups and scenes will be programmed", PromptAnswer::Cancel);
    const std::size_t lines = session.LogLines().size();
    form_user::click(session.form(), "ButtonSendGroups");
    EXPECT_EQ(session.LogLines().size(), lines);
    ASSERT_EQ(session.Finish(false), 0);
    EXPECT_TRUE(session.Frames().empty());
    EXPECT_TRUE(session.prompter.allAnswered());
}

}  // namespace
}  // namespace e2e
