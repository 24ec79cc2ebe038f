// Localize and broadcast tests end to end: the frames each button sends,
// the log lines, blinking on the timer, and the re-entry guards.
#include "tests/e2e/LiveSession.h"

#include "gateway/LineFile.h"

#include <QPushButton>
#include <QSlider>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace e2e {
namespace {

using namespace record;

class Localize : public ::testing::Test {
protected:
    void SetUp() override
    {
        project = ProjectWithNodes({5}, 6);
        project.ensureGroup(3);
        session = std::make_unique<LiveSession>(Line(GearsAt({5}, 6)), &project);
        ASSERT_TRUE(session->Started());
        ASSERT_TRUE(session->GoOnline());
    }
    void Select(QTreeWidgetItem* item) { form_user::clickItem(item); }
    ProjectRecord project;
    std::unique_ptr<LiveSession> session;
};

TEST_F(Localize, NodeAndGroupButtonsSendTheirFramesAndLogTheirLines)
{
    TForm1& form = session->form();
    Select(form_user::lightsRoot(form)->child(0));
    form_user::click(form, "Button5");
    form_user::click(form, "Button6");
    Select(form_user::groupsRoot(form)->child(0));
    form_user::click(form, "Button6");
    const auto lines = session->LogLines();
    EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
              (std::vector<std::string>{"Node 5 - Switch on", "Node 5 - Switch off", "Group 3 - Switch off"}));
    ASSERT_EQ(session->Finish(false), 0);
    EXPECT_EQ(session->SentFrames(), (std::vector<std::string>{"dali 0A FE", "dali 0B 00", "dali 86 00"}));
}

TEST_F(Localize, BroadcastTestsLogFirstAndSendToAll)
{
    TForm1& form = session->form();
    form_user::click(form, "Button20");
    form_user::click(form, "Button21");
    for (int position : {127, 254, 1})
        form_user::control<QSlider>(form, "TrackBar2")->setValue(position);
    const auto lines = session->LogLines();
    EXPECT_EQ(std::vector<std::string>(lines.end() - 5, lines.end()),
              (std::vector<std::string>{"Broadcast ON", "Broadcast OFF", "Broadcast Dimm: 50%", "Broadcast Dimm: 100%",
                                        "Broadcast Dimm: 0%"}));
    ASSERT_EQ(session->Finish(false), 0);
    EXPECT_EQ(session->SentFrames(),
              (std::vector<std::string>{"dali FF 05", "dali FF 00", "dali FE 7F", "dali FE FE", "dali FE 01"}));
}

TEST_F(Localize, BlinkingAlternatesWhileTheEditorShows)
{
    TForm1& form = session->form();
    Select(form_user::lightsRoot(form)->child(0));
    form_user::click(form, "Button26");
    EXPECT_EQ(form_user::control<QPushButton>(form, "Button26")->text().toStdString(), "Blink Off");
    const int ticks = form.BlinkTicks;
    session->clock().advanceTo(*form.Timer5);
    session->clock().advanceTo(*form.Timer5);
    form_user::control<QFrame>(form, "EditNodo")->hide();
    session->clock().advanceTo(*form.Timer5);  // paused while the editor is hidden
    const auto lines = session->LogLines();
    const bool oddFirst = (ticks + 1) % 2 == 1;
    EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
              (oddFirst ? std::vector<std::string>{"Node 5 - Switch off", "Node 5 - Switch on"}
                        : std::vector<std::string>{"Node 5 - Switch on", "Node 5 - Switch off"}));
    form_user::click(form, "Button26");
    EXPECT_EQ(form_user::control<QPushButton>(form, "Button26")->text().toStdString(), "Blink On");
}

TEST_F(Localize, ASecondRunOfAHandlerWhileItsFrameIsInFlightIsDropped)
{
    TForm1& form = session->form();
    Select(form_user::lightsRoot(form)->child(0));
    form.Guards.on = true;  // as while its frame is in flight
    form_user::click(form, "Button5");
    form.Guards.on = false;
    form_user::click(form, "Button5");
    ASSERT_EQ(session->Finish(false), 0);
    EXPECT_EQ(session->SentFrames(), std::vector<std::string>{"dali 0A FE"});
}

}  // namespace
}  // namespace e2e
