// The emergency panel end to end against a simulated emergency gear.
#include "tests/e2e/LiveSession.h"

#include "gateway/LineFile.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace e2e {
namespace {

using namespace record;

// Drives the window's emergency panel against one simulated gear of device type 1 at short address
// 2, and checks the cells shown, the frames sent and the log. Each test builds its line here and
// hands it to the fixture's Open, which goes online and clicks the panel open; the test then reads
// the session the fixture holds. Sent frames are compared from framesBefore on, so that mark
// decides which clicks a test sees.
gateway::LineFile EmergencyGear(std::uint8_t battery, bool answersOnlyBattery = false)
{
    gateway::LineFile file;
    file.timing = gateway::Timing::zero();
    file.seed = 1;
    gateway::GearState g;
    g.deviceType = 1;
    g.shortAddress = 2;
    gateway::EmergencyState e;
    e.batteryCharge = battery;
    e.ratedDuration = 90;
    e.level = 200;
    g.emergency = e;
    // Opening the panel sends eleven queries; these are the ten other than 0xF1, so the battery
    // charge alone gets an answer.
    if (answersOnlyBattery)
        g.ignoredQueries = {0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA, 0xFB, 0xFD};
    file.gears.push_back(g);
    return file;
}

class Emergency : public ::testing::Test {
protected:
    // A failed ASSERT leaves only this method, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // end the test as well.
    void Open(const gateway::LineFile& line)
    {
        project = ProjectWithNodes({2}, 1);
        session = std::make_unique<LiveSession>(line, &project);
        ASSERT_TRUE(session->Started());
        ASSERT_TRUE(session->GoOnline());
        TForm1& form = session->form();
        QTreeWidgetItem* node = form_user::lightsRoot(form)->child(0);
        form_user::doubleClickItem(node);
        ASSERT_TRUE(form_user::control<QPushButton>(form, "BotonEmergencia")->isVisible());
        // Taken before the click, so that the queries sent by opening the panel count as new
        // frames.
        framesBefore = session->Frames().size();
        form_user::click(form, "BotonEmergencia");
    }
    std::string Cell(int row)
    {
        return form_user::control<QTableWidget>(session->form(), "StringGrid2")->item(row, 1)->text().toStdString();
    }
    // Declared before the session, which is given its address: members are destroyed in reverse
    // order, so the project outlives the session.
    ProjectRecord project;
    std::unique_ptr<LiveSession> session;
    std::size_t framesBefore = 0;
};

TEST_F(Emergency, OpeningReadsElevenValuesEachAfterItsEnableFrame)
{
    ASSERT_NO_FATAL_FAILURE(Open(EmergencyGear(180)));
    TForm1& form = session->form();
    EXPECT_TRUE(form_user::control<QGroupBox>(form, "Emergencia")->isVisible());
    EXPECT_FALSE(form_user::control<QGroupBox>(form, "Dimmer")->isVisible());
    EXPECT_EQ(form_user::control<QLabel>(form, "Label42")->text().toStdString(), "DALI Emergency Balast (A2)");
    EXPECT_EQ(Cell(1), "180");
    EXPECT_EQ(Cell(5), "200");
    EXPECT_EQ(Cell(8), "90");
    for (int row = 9; row <= 14; ++row)
        EXPECT_EQ(Cell(row), "unknown") << row;
    session->Screenshot("emergency");

    const std::vector<std::string> sent = session->SentFrames(framesBefore);
    ASSERT_EQ(sent.size(), 22u);
    const char* opcodes[] = {"F1", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "FB", "FA", "FD"};
    // Frames come in pairs, the enable frame at 2 * i and its query at 2 * i + 1. For i = 8 these
    // are frames 16 and 17, the second being 05 FB; 05 is short address 2 as 2 * 2 + 1.
    for (std::size_t i = 0; i < 11; ++i) {
        EXPECT_EQ(sent[2 * i], "dali C1 01");
        EXPECT_EQ(sent[2 * i + 1], std::string("dali 05 ") + opcodes[i]);
    }

    form_user::click(form, "Button25");
    EXPECT_FALSE(form_user::control<QGroupBox>(form, "Emergencia")->isVisible());
    EXPECT_TRUE(form_user::control<QGroupBox>(form, "Dimmer")->isVisible());
}

TEST_F(Emergency, AGearAnsweringOnlyTheBatteryShowsTheOtherValuesAsUnknown)
{
    ASSERT_NO_FATAL_FAILURE(Open(EmergencyGear(100, true)));
    EXPECT_EQ(Cell(1), "100");
    for (int row = 2; row <= 8; ++row)
        EXPECT_EQ(Cell(row), "unknown") << row;
}

TEST_F(Emergency, TheTestButtonsEnableTheDeviceTypeAndSendTwice)
{
    ASSERT_NO_FATAL_FAILURE(Open(EmergencyGear(254)));
    // Open set the mark before the panel's own queries; moved here, it leaves just the frames of
    // the two buttons.
    framesBefore = session->Frames().size();
    form_user::click(session->form(), "Button24");
    form_user::click(session->form(), "Button23");
    EXPECT_EQ(session->SentFrames(framesBefore),
              (std::vector<std::string>{"dali C1 01", "dali 05 E4 twice", "dali C1 01", "dali 05 E5 twice"}));
}

// On a line without bus power the gateway completes no frame: the panel
// shows unknown, and a command that may not have reached the gear is one
// line of the log, naming the node and the first frame not completed.
TEST_F(Emergency, ACommandTheGatewayDidNotCompleteIsOneLineOfTheLog)
{
    gateway::LineFile line = EmergencyGear(180);
    line.faults.noBusPower = true;
    ASSERT_NO_FATAL_FAILURE(Open(line));
    EXPECT_EQ(Cell(1), "unknown");
    const std::size_t logged = session->LogLines().size();
    form_user::click(session->form(), "Button23");
    const std::vector<std::string> lines = session->LogLines();
    // The whole tail of the log is compared, so a second line for the same click would fail too.
    EXPECT_EQ(
        std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(logged), lines.end()),
        std::vector<std::string>{
            "Node 2 - the gateway did not complete the frame AA C1 01: the command may not have reached the gear"});
}

}  // namespace
}  // namespace e2e
