// Groups and scenes between the project and the gears, from the window's
// buttons, end to end.
#include "tests/e2e/LiveSession.h"

#include "gateway/LineFile.h"
#include "installation/HexText.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>

namespace e2e {
namespace {

using namespace record;

// Checks that groups and scene levels move correctly between the project record, the window and
// simulated gears. Each test starts a LiveSession from a line and a project, goes online, clicks
// the recall or send buttons, and then looks at the form, the log, the line file or the project's
// dump. The gears built here differ in each group and level, so a value read from the wrong gear
// shows. What a run stores is read after Finish, which takes true where the test expects the
// record to be saved.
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
        // Gear 0 gets levels 0 to 15 and gear 1 gets 10 to 25, so scene 4 of gear 1 is 14.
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
    // One entry for group 2 and one for group 3, each brought in by a different gear.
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
    // The editor's recall and send buttons act on the selected node, so the selection comes first.
    form_user::clickItem(form_user::lightsRoot(form)->child(1));

    form_user::click(form, "Button27");  // "Recall Scenes"
    // Edit3 to Edit18 show scenes 0 to 15, so Edit7 is scene 4: 10 * 1 + 4 = 14.
    EXPECT_EQ(form_user::control<QLineEdit>(form, "Edit7")->text().toStdString(), "14");
    form_user::click(form, "BotonGrupos");  // "Recall Groups"
    // The box number is the group number plus 2: CheckBox5 is group 3, which gear 1 is in, and
    // CheckBox4 is group 2, which belongs to gear 0.
    EXPECT_TRUE(form_user::control<QCheckBox>(form, "CheckBox5")->isChecked());
    EXPECT_FALSE(form_user::control<QCheckBox>(form, "CheckBox4")->isChecked());

    // Move node 1 into group 7 in the editor and program its gear.
    form_user::control<QCheckBox>(form, "CheckBox5")->setChecked(false);
    form_user::control<QCheckBox>(form, "CheckBox9")->setChecked(true);
    form_user::click(form, "BotonEnviarGrupos");
    ASSERT_EQ(session.Finish(false), 0);
    // The exact mask, 128, shows that the gear also left group 3 and did not merely join group 7.
    EXPECT_EQ(gateway::loadLineFile(session.lineFile()).gears[1].groups, 1u << 7);
}

// The record as "O.K." stored it: its first block (slots 0 to 13) read back
// from the project's dump.
ProjectRecord StoredFirstSlots(const std::string& dump)
{
    // Returned as constructed when the dump has no such parameter; otherwise only its leading
    // bytes are replaced, so callers may rely on the first slots alone.
    ProjectRecord rec;
    const std::string key = "param 482\t";
    const std::size_t at = dump.find(key);
    if (at == std::string::npos)
        return rec;
    const std::size_t from = at + key.size();
    const std::string text = dump.substr(from, dump.find('\n', from) - from);
    // Two characters stand for each byte, with a space in place of a leading zero: " 0 0ff" is six
    // characters and gives 0, 0, 255. An empty value gives no bytes and changes nothing.
    std::vector<std::uint8_t> bytes(text.size() / 2);
    hextext::decode(text, bytes);
    std::copy(bytes.begin(), bytes.end(), rec.bytes().begin());
    return rec;
}

// A recall from the node editor that changes what the record holds is a
// change of the record: it is marked, closing would ask to save it, and
// "O.K." stores it. The gear at 0 takes part in no scene (all levels 255)
// and is in group 4; the project says levels of 100 and no group.
struct EditorRecall {
    // The button to click, then two checks made at different times: shown while the window is
    // open, stored on the record read back after the run has ended.
    const char* button;
    std::function<void(TForm1&)> shown;
    std::function<void(const ProjectRecord&)> stored;
};

TEST(GroupsScenes, ANodeEditorRecallThatChangesTheRecordIsStoredByOk)
{
    gateway::LineFile line = Line(GearsAt({0}, 6));
    line.gears[0].groups = 1u << 4;
    line.gears[0].scenes.fill(255);
    ProjectRecord project = ProjectWithNodes({0}, 6);
    // Must differ from the gear's 255, or the scene recall would change nothing and the record
    // would stay unmarked.
    for (std::size_t s = 0; s < SceneCount; ++s)
        project.view(0).sceneLevel(s) = 100;

    const EditorRecall cases[] = {
        {"Button27",  // "Recall Scenes"
         [](TForm1& form) {
             for (int e = 3; e <= 18; ++e)
                 EXPECT_EQ(form_user::control<QLineEdit>(form, QStringLiteral("Edit%1").arg(e))->text().toStdString(),
                           "255")
                     << "Edit" << e;
         },
         [](const ProjectRecord& rec) {
             for (std::size_t s = 0; s < SceneCount; ++s)
                 EXPECT_EQ(rec.view(0).sceneLevel(s), 255) << "scene " << s;
         }},
        {"BotonGrupos",  // "Recall Groups"
         [](TForm1& form) {
             EXPECT_TRUE(form_user::control<QCheckBox>(form, "CheckBox6")->isChecked());  // "Group 4"
         },
         [](const ProjectRecord& rec) {
             // Every group is checked, so a recall that set others besides group 4 fails.
             for (std::size_t g = 0; g < GroupCount; ++g)
                 EXPECT_EQ(rec.view(0).groupMember(g), g == 4 ? 1 : 0) << "group " << g;
         }},
    };
    for (const EditorRecall& c : cases) {
        SCOPED_TRACE(c.button);
        // A new session for each button, from the same line and project, so the second case does
        // not start from a record the first one changed.
        LiveSession session(line, &project);
        ASSERT_TRUE(session.Started());
        ASSERT_TRUE(session.GoOnline());
        TForm1& form = session.form();
        form_user::clickItem(form_user::lightsRoot(form)->child(0));
        // Selecting the node must not mark the record by itself, or the check after the click
        // would prove nothing about the recall.
        ASSERT_FALSE(form.DataModified);
        form_user::click(form, c.button);
        c.shown(form);
        EXPECT_TRUE(form.DataModified) << "the recall changed the record";
        ASSERT_EQ(session.Finish(true), 0) << session.HostErrors();
        c.stored(StoredFirstSlots(session.Dump()));
    }
}

// A recall that finds what the record already holds changes nothing.
TEST(GroupsScenes, ANodeEditorRecallOfWhatTheRecordHoldsLeavesItUnmodified)
{
    const ProjectRecord project = [] {
        ProjectRecord rec = ProjectWithNodes({0, 1}, 6);
        // The same levels and group that GearsWithGroupsAndScenes gives gear 1: 10 to 25, and
        // group 3. If one side changes, the other must follow.
        for (std::size_t s = 0; s < SceneCount; ++s)
            rec.view(1).sceneLevel(s) = static_cast<std::uint8_t>(10 + s);
        rec.view(1).groupMember(3) = 1;
        return rec;
    }();
    for (const char* button : {"Button27", "BotonGrupos"}) {
        SCOPED_TRACE(button);
        LiveSession session(GearsWithGroupsAndScenes(), &project);
        ASSERT_TRUE(session.Started());
        ASSERT_TRUE(session.GoOnline());
        TForm1& form = session.form();
        form_user::clickItem(form_user::lightsRoot(form)->child(1));
        form_user::click(form, button);
        EXPECT_FALSE(form.DataModified);
        ASSERT_EQ(session.Finish(false), 0) << session.HostErrors();
    }
}

TEST(GroupsScenes, CancelInTheSendQuestionSendsNothing)
{
    const ProjectRecord project = ProjectWithNodes({0, 1}, 6);
    LiveSession session(GearsWithGroupsAndScenes(), &project);
    ASSERT_TRUE(session.Started());
    ASSERT_TRUE(session.GoOnline());
    // The answer is registered before the click, since the question comes up while the click is
    // being handled.
    session.prompter.expect("DALI groups and scenes will be programmed", PromptAnswer::Cancel);
    const std::size_t lines = session.LogLines().size();
    form_user::click(session.form(), "ButtonSendGroups");
    EXPECT_EQ(session.LogLines().size(), lines);
    ASSERT_EQ(session.Finish(false), 0);
    // No starting mark is given, so this covers the whole session: going online puts no frame on
    // the line either.
    EXPECT_TRUE(session.Frames().empty());
    EXPECT_TRUE(session.prompter.allAnswered());
}

}  // namespace
}  // namespace e2e
