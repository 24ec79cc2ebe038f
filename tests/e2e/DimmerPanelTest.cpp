// The dimmer panel against a simulated gear: what it reads, what it writes,
// and the frames its buttons send.
#include "tests/e2e/LiveSession.h"

#include "gateway/LineFile.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTableWidget>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace e2e {
namespace {

using namespace record;

// One gear at short address 3 with known settings, and the project's node.
gateway::LineFile OneGear(bool answers = true)
{
    gateway::LineFile file;
    file.timing = gateway::Timing::zero();
    file.seed = 1;
    gateway::GearState g;
    g.deviceType = 1;
    g.shortAddress = 3;
    g.maxLevel = 250;
    // The levels and fade settings differ from one another, so a reading that lands in the wrong
    // grid row fails the test.
    g.minLevel = 20;
    g.powerOnLevel = 180;
    // Lies one above the track bar's top of 254, which is what the clamping check in the track bar
    // test relies on.
    g.systemFailureLevel = 255;
    // Fade time and fade rate come back in one answer byte, time in the high nibble: 4 and 10 make
    // 0x4A. Two unequal nibbles show a swap.
    g.fadeTime = 4;
    g.fadeRate = 10;
    // The gear stays on the line but at another address, so queries to node 3 of the project go
    // unanswered while the bus itself works.
    if (!answers)
        g.shortAddress = 9;  // nobody at 3
    file.gears.push_back(g);
    return file;
}

class Dimmer : public ::testing::Test {
protected:
    void Open(bool answers = true)
    {
        project = ProjectWithNodes({3}, 1);
        session = std::make_unique<LiveSession>(OneGear(answers), &project);
        ASSERT_TRUE(session->Started());
        ASSERT_TRUE(session->GoOnline());
        TForm1& form = session->form();
        QTreeWidgetItem* node = form_user::lightsRoot(form)->child(0);
        form_user::doubleClickItem(node);
    }
    std::string Cell(int row) const
    {
        return form_user::control<QTableWidget>(session->form(), "StringGrid1")->item(row, 1)->text().toStdString();
    }

    ProjectRecord project;
    std::unique_ptr<LiveSession> session;
};

TEST_F(Dimmer, OpeningReadsTheGearIntoTheGridAndTheStatusBox)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    TForm1& form = session->form();
    EXPECT_TRUE(form_user::control<QGroupBox>(form, "Dimmer")->isVisible());
    EXPECT_FALSE(form_user::control<QFrame>(form, "Panel1")->isVisible());
    EXPECT_EQ(form_user::control<QLabel>(form, "Label21")->text().toStdString(), "DALI (A3)");
    EXPECT_TRUE(form_user::control<QPushButton>(form, "BotonEmergencia")->isVisible()) << "an emergency gear";
    // Rows: actual, max, min, power on, system failure, fade time, fade rate.
    EXPECT_EQ(Cell(2), "250");
    EXPECT_EQ(Cell(3), "20");
    EXPECT_EQ(Cell(4), "180");
    EXPECT_EQ(Cell(5), "255");
    EXPECT_EQ(Cell(6), "4") << "high nibble of one answer";
    EXPECT_EQ(Cell(7), "10") << "low nibble of the same answer";
    EXPECT_EQ(form_user::control<QLabel>(form, "Label11")->text().toStdString(), "Ok");
    // Powered up at its power-on level: lamp on, power failure.
    EXPECT_EQ(form_user::control<QLabel>(form, "Label12")->text().toStdString(), "Yes");
    EXPECT_EQ(form_user::control<QLabel>(form, "Label19")->text().toStdString(), "Yes");
    EXPECT_EQ(session->LogLines().back(), "Node 3 - Recalling parameters");
    session->Screenshot("dimmer");

    form_user::click(form, "Cerrar");
    EXPECT_FALSE(form_user::control<QGroupBox>(form, "Dimmer")->isVisible());
    EXPECT_TRUE(form_user::control<QFrame>(form, "Panel1")->isVisible());
}

TEST_F(Dimmer, TheTrackBarFollowsTheSelectedRow)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    TForm1& form = session->form();
    form_user::clickCell(form, "StringGrid1", 5, 1);  // system failure level, 255
    EXPECT_EQ(form_user::control<QSlider>(form, "TrackBar1")->maximum(), 254);
    EXPECT_EQ(form_user::control<QSlider>(form, "TrackBar1")->value(), 254) << "255 is clamped";
    EXPECT_EQ(form_user::control<QGroupBox>(form, "group12")->title().toStdString(), "System Failure");
    form_user::clickCell(form, "StringGrid1", 6, 1);
    EXPECT_EQ(form_user::control<QSlider>(form, "TrackBar1")->maximum(), 15);
    EXPECT_EQ(form_user::control<QSlider>(form, "TrackBar1")->value(), 4);
    EXPECT_EQ(form_user::control<QLabel>(form, "Label20")->text().toStdString(), "4");
}

TEST_F(Dimmer, SendCommandWritesTheParameterOfTheSelectedRow)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    TForm1& form = session->form();
    const std::size_t before = session->Frames().size();
    form_user::clickCell(form, "StringGrid1", 4, 1);  // power-on level
    form_user::control<QSlider>(form, "TrackBar1")->setValue(200);
    form_user::click(form, "Button16");
    form_user::clickCell(form, "StringGrid1", 1, 1);  // actual level: a direct level
    form_user::control<QSlider>(form, "TrackBar1")->setValue(100);
    form_user::click(form, "Button16");
    form_user::choose(form, "ComboBox1", 15);
    form_user::click(form, gear::TestCommands[0].control);  // Off

    EXPECT_EQ(Cell(4), "200");
    const auto lines = session->LogLines();
    EXPECT_EQ(lines.at(lines.size() - 4), "Node 3 - Sending power on level value");
    EXPECT_EQ(lines.at(lines.size() - 3), "Node 3 - Sending actual level value");
    EXPECT_EQ(lines.at(lines.size() - 2), "Node 3 - recall scene 15");
    EXPECT_EQ(lines.back(), "Node 3 - Sending off");
    ASSERT_EQ(session->Finish(false), 0);
    const std::vector<std::string> sent = session->SentFrames(before);
    const std::vector<std::string> expected = {
        "dali A3 C8", "dali 07 2D twice",  // DTR 200, STORE DTR AS POWER ON LEVEL
        "dali A3 64", "dali 06 64 twice",  // DTR 100, direct arc power 100
        "dali 07 1F",                      // GO TO SCENE 15
        "dali 07 00",                      // OFF
    };
    EXPECT_EQ(sent, expected);
    EXPECT_EQ(gateway::loadLineFile(session->lineFile()).gears[0].powerOnLevel, 200);
}

// Each test command of the panel is one frame to the gear, sent once, and
// its log line; nothing is read after it, so the panel shows what it read
// when it opened.
TEST_F(Dimmer, EachTestCommandSendsItsOneFrameAndReadsNothing)
{
    struct Case {
        const char* control;
        int sceneItem;  // ComboBox1's item, or -1 for a button
        const char* frame;
        const char* logText;
    };
    const Case cases[] = {
        {"Button7", -1, "dali 07 00", " - Sending off"},
        {"Button8", -1, "dali 07 01", " - Sending brigtem"},
        {"Button9", -1, "dali 07 02", " - Sending dim"},
        {"Button11", -1, "dali 07 03", " - Sending step brighter"},
        {"Button12", -1, "dali 07 04", " - Sending step darker"},
        {"Button10", -1, "dali 07 05", " - Sending maximum level"},
        {"Button13", -1, "dali 07 06", " - Sending minium level"},
        {"Button15", -1, "dali 07 07", " - Sending step darker + Off"},
        {"Button14", -1, "dali 07 08", " - Sending minimum level + step brigther"},
        {"ComboBox1", 0, "dali 07 10", " - recall scene 0"},
        {"ComboBox1", 7, "dali 07 17", " - recall scene 7"},
        {"ComboBox1", 15, "dali 07 1F", " - recall scene 15"},
    };
    ASSERT_NO_FATAL_FAILURE(Open());
    TForm1& form = session->form();
    const std::vector<std::string> opened = {Cell(1), Cell(2), Cell(3)};
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        if (c.sceneItem < 0)
            form_user::click(form, c.control);
        else
            form_user::choose(form, c.control, c.sceneItem);
        EXPECT_EQ(session->LogLines().back(), std::string("Node 3") + c.logText);
        expected.push_back(c.frame);
    }
    EXPECT_EQ((std::vector<std::string>{Cell(1), Cell(2), Cell(3)}), opened);
    // The reading when the panel opened: seven queries, the identification
    // (DTR1, DTR0, 16 bytes of memory bank 0), QUERY DEVICE TYPE (no colour gear).
    const std::size_t openingFrames = 7 + 18 + 1;
    ASSERT_EQ(session->Finish(false), 0);
    EXPECT_EQ(session->SentFrames(openingFrames), expected);
}

TEST_F(Dimmer, AGearThatDoesNotAnswerShowsEveryReadingAsUnknown)
{
    ASSERT_NO_FATAL_FAILURE(Open(false));
    TForm1& form = session->form();
    EXPECT_TRUE(form_user::control<QGroupBox>(form, "Dimmer")->isVisible());
    for (int row = 1; row <= 7; ++row)
        EXPECT_EQ(Cell(row), "unknown") << row;
    for (QLabel* value : form_user::statusValues(form))
        EXPECT_EQ(value->text().toStdString(), "unknown");
}

TEST_F(Dimmer, OfflineOrOnAGroupNothingOpens)
{
    project = ProjectWithNodes({3}, 6);
    project.ensureGroup(2);
    session = std::make_unique<LiveSession>(OneGear(), &project);
    ASSERT_TRUE(session->Started());
    TForm1& form = session->form();
    QTreeWidgetItem* node = form_user::lightsRoot(form)->child(0);
    session->prompter.expect("Please connect first to bus", PromptAnswer::Ok);
    form_user::doubleClickItem(node);
    EXPECT_FALSE(form_user::control<QGroupBox>(form, "Dimmer")->isVisible());

    ASSERT_TRUE(session->GoOnline());
    for (QTreeWidgetItem* item :
         {form_user::lightsRoot(form), form_user::groupsRoot(form), form_user::groupsRoot(form)->child(0)}) {
        form_user::doubleClickItem(item);
        EXPECT_FALSE(form_user::control<QGroupBox>(form, "Dimmer")->isVisible());
    }
    EXPECT_TRUE(session->prompter.allAnswered());
}

}  // namespace
}  // namespace e2e
