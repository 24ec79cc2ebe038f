// Localize and broadcast tests end to end: the frames each button sends,
// the log lines, blinking on the timer, and the re-entry guards.
#include "tests/e2e/LiveSession.h"

#include "gateway/LineFile.h"

#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace e2e {
namespace {

using namespace record;

// Node 5 exists both in the project and as a gear on the line, with the same type. Group 3 exists
// in the project only, which is enough for its button to send.
class Localize : public ::testing::Test {
protected:
    void SetUp() override
    {
        project = ProjectWithNodes({5}, 6);
        project.ensureGroup(3);
        session = std::make_unique<LiveSession>(Line(GearsAt({5}, 6)), &project);
        // A fatal failure in SetUp makes gtest skip the test body, so no test touches a window
        // that is missing or offline.
        ASSERT_TRUE(session->Started());
        ASSERT_TRUE(session->GoOnline());
    }
    void Select(QTreeWidgetItem* item) { form_user::clickItem(item); }
    ProjectRecord project;
    std::unique_ptr<LiveSession> session;
};

// In a DALI address byte the low bit tells a level (0) from a command (1). Node 5 is 5 * 2 = 0A,
// sent with level FE for on, and 0B with command 00 for off. Group 3 is 80 + 3 * 2 = 86, switched
// off by level 00 instead of a command.
TEST_F(Localize, NodeAndGroupButtonsSendTheirFramesAndLogTheirLines)
{
    TForm1& form = session->form();
    Select(form_user::lightsRoot(form)->child(0));
    form_user::click(form, "Button5");
    form_user::click(form, "Button6");
    Select(form_user::groupsRoot(form)->child(0));
    form_user::click(form, "Button6");
    const auto lines = session->LogLines();
    // Only the tail is compared, so lines logged while connecting do not matter.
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
    // QSlider signals only a changed value, so each position differs from the one before. 127 of
    // 254 is logged as 50% and sent as 7F; 1 is about 0.4%, logged as 0%.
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
    // Counted after the click, so that only lines from the timer's ticks add to it.
    const std::size_t before = session->LogLines().size();
    session->clock().advanceTo(*form.Timer5);
    session->clock().advanceTo(*form.Timer5);
    const auto lines = session->LogLines();
    ASSERT_EQ(lines.size(), before + 2) << "one step a tick";
    const std::vector<std::string> steps(lines.end() - 2, lines.end());
    // Which of the two comes first depends on the tick the blink began at.
    EXPECT_TRUE(steps == (std::vector<std::string>{"Node 5 - Switch off", "Node 5 - Switch on"}) ||
                steps == (std::vector<std::string>{"Node 5 - Switch on", "Node 5 - Switch off"}))
        << steps[0] << ", " << steps[1];
    form_user::control<QFrame>(form, "EditNodo")->hide();
    session->clock().advanceTo(*form.Timer5);
    EXPECT_EQ(session->LogLines().size(), before + 2) << "paused while the editor is hidden";
    // Hiding the editor paused the blinking but left it switched on, so this click turns it off
    // and the label offers "Blink On" again.
    form_user::click(form, "Button26");
    EXPECT_EQ(form_user::control<QPushButton>(form, "Button26")->text().toStdString(), "Blink On");
}

TEST_F(Localize, ASecondRunOfAHandlerWhileItsFrameIsInFlightIsDropped)
{
    TForm1& form = session->form();
    Select(form_user::lightsRoot(form)->child(0));
    // The second click waits in the event queue and is taken while the
    // first one's frame is in flight, when the exchange lets events run.
    QTimer::singleShot(0, &form, [&form] { form_user::click(form, "Button5"); });
    // This click runs directly, before the queued one, which needs the event loop. A second
    // accepted click would show up as a second 0A FE below.
    form_user::click(form, "Button5");
    ASSERT_EQ(session->Finish(false), 0);
    EXPECT_EQ(session->SentFrames(), std::vector<std::string>{"dali 0A FE"});
}

}  // namespace
}  // namespace e2e
