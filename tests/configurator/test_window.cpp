// The main window against a scripted plug-in on a real pipe: start-up load,
// saving, every way of closing, the shared window services, and the real
// program closing on a signal.
#include "tests/configurator/WindowFixture.h"

#include "configurator/LongOperation.h"

#include <QProgressBar>
#include <QPushButton>
#include <QGroupBox>
#include <QLineEdit>
#include <QFrame>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>

// POSIX leaves it to the program to declare this variable. posix_spawn below passes it on, so the
// child runs with the same environment as the test.
extern char** environ;

using namespace record;

namespace {

// The code stands in byte 0 of a request, as the golden frames of the Ok test show with their 34.
constexpr std::uint8_t BlockReadCode = 33;
constexpr std::uint8_t BlockWriteCode = 34;
constexpr auto CloseCode = static_cast<std::uint8_t>(pipe_msg::Code::Close);

// Nodes sit in slots 0 and 5 with a gap between them, so the expected tree also shows that empty
// slots are skipped. Node 5 belongs to group 3, which must exist as a group of its own to appear
// in the group tree.
ProjectRecord smallInstallation()
{
    ProjectRecord rec;
    rec.view(0).address() = 0;
    rec.view(0).deviceType() = 6;
    rec.view(5).address() = 5;
    rec.view(5).deviceType() = 1;
    // Set to 1 so that the 0 expected after loading proves the load clears the mark; a mark
    // already 0 would prove nothing.
    rec.view(5).changed() = 1;
    rec.view(5).groupMember(3) = 1;
    rec.ensureGroup(3);
    // The list of ComboPar6 is "Yes", "No", so value 1 shows as "No" in the window.
    rec.cyclicFeedback() = 1;
    rec.writeTail();
    return rec;
}

}  // namespace

TEST_F(WindowTest, StartUpLoadAsksForTheEightBlocksInOrderAndShowsTheInstallation)
{
    // The store must be filled before the window loads, because the scripted plug-in answers block
    // reads from it.
    storeRecord(store, smallInstallation());
    startLoaded();
    EXPECT_EQ(blockNumbers(BlockReadCode), (std::vector<std::uint16_t>{482, 483, 1210, 1211, 1214, 1215, 1218, 1219}));
    EXPECT_EQ(treeTexts(lightsRoot()),
              (std::vector<std::string>{"DALI Led Module (A0)", "DALI Emergency Balast (A5)"}));
    EXPECT_EQ(treeTexts(groupsRoot()), (std::vector<std::string>{"DALI Group  (G3)"}));
    EXPECT_EQ(form->Project().view(5).changed(), 0);
    EXPECT_EQ(control<QComboBox>("ComboPar6")->currentText().toStdString(), "No");
    EXPECT_TRUE(logLines().empty());
    clock.advance(1000);  // the timer keeps ticking; the project loads once
    EXPECT_EQ(server->requests().size(), 8u);
}

// The requests fall into three runs: 0 to 7 are the start-up reads, 8 to 15 the block writes and
// 16 is Close. The indices below rest on that order.
TEST_F(WindowTest, OkSendsTheRecordAsEightBlockWritesThenClose)
{
    startLoaded();
    click("AddNode");  // offers slot 0 first, type "Balast"
    click("NodeSel_OK");
    click("Button35");
    // The requests arrive through a real pipe, so the test waits for all 17 before it takes its
    // copy of the list.
    ASSERT_TRUE(server->waitForRequests(8 + 8 + 1));
    const auto requests = server->requests();

    // Built apart from the window's own project, so that the bytes sent are compared with what one
    // new node at address 0 should give.
    ProjectRecord expected;
    expected.view(0).address() = 0;
    expected.view(0).deviceType() = 0;
    expected.writeTail();
    std::string text = hextext::encode(expected.bytes());
    // Eight blocks of 2048 characters make 16384; any room after the encoded text is filled with
    // zero bytes, not with the character 0.
    text.resize(16384, '\0');
    // Each pair is a block number with its low byte first: {226, 1} is 226 + 1 * 256 = 482 and
    // {186, 4} is 186 + 4 * 256 = 1210. They are the same eight numbers, in the same order, as the
    // start-up load reads.
    const std::uint8_t numbers[8][2] = {{226, 1}, {227, 1}, {186, 4}, {187, 4}, {190, 4}, {191, 4}, {194, 4}, {195, 4}};
    for (std::size_t i = 0; i < 8; ++i) {
        // The frame has a fixed size whatever it carries: the code in byte 0, the block number in
        // bytes 6 and 7, the text in bytes 8 to 2055, and zeros everywhere else.
        Bytes golden(65006, 0);
        golden[0] = 34;
        golden[6] = numbers[i][0];
        golden[7] = numbers[i][1];
        std::copy_n(text.begin() + static_cast<std::ptrdiff_t>(2048 * i), 2048, golden.begin() + 8);
        // The comparison sits inside EXPECT_TRUE, so a failure names the block instead of listing
        // frame bytes.
        EXPECT_TRUE(requests[8 + i] == golden) << "BlockWrite " << i << " differs";
    }
    Bytes close(30, 0);
    close[0] = 8;
    EXPECT_EQ(requests[16], close);
    // One single sleep is recorded over the whole test, load and save included; a further wait
    // anywhere on this path would fail here.
    EXPECT_EQ(clock.sleeps(), (std::vector<unsigned>{3}));
    EXPECT_EQ(logLines(), (std::vector<std::string>{"Saving data..."}));
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(form->DataModified);
}

// Every way of leaving the window ends with Close on the pipe, and only a
// save sends blocks.
struct ClosingCase {
    const char* name;
    bool changed;
    enum { CloseButton, OkButton, CancelButton } action;
    // Queued in this order before the action. A case with an empty list expects the window to go
    // without asking.
    std::vector<QueuedPrompter::Expected> questions;
    // Either 0 or 8, since a save writes the whole record and not just the blocks that differ.
    std::size_t blockWrites;
    // False where the user's answer keeps the window open; then no Close may be sent and the
    // change must still be pending.
    bool closes;
};

// GoogleTest finds this through the type's namespace and uses it in failure messages; without it
// the parameter would be printed as raw bytes.
void PrintTo(const ClosingCase& c, std::ostream* os) { *os << c.name; }

class Closing : public WindowTest, public ::testing::WithParamInterface<ClosingCase> {};

TEST_P(Closing, SendsCloseAndSavesOnlyWhenAsked)
{
    const ClosingCase& c = GetParam();
    startLoaded();
    if (c.changed) {  // a node begun and given up marks the project changed
        click("AddNode");
        click("NodeSel_Cancel");
        ASSERT_TRUE(form->DataModified);
    }
    // The answers must be queued before the action, because the question comes up while close() or
    // the click is still running.
    for (const auto& q : c.questions)
        prompter.expect(q.text, q.answer);
    switch (c.action) {
    case ClosingCase::CloseButton: form->close(); break;
    case ClosingCase::OkButton: click("Button35"); break;
    case ClosingCase::CancelButton: click("Button36"); break;
    }
    // SaveYes gives 8 + 8 + 1 = 17 requests, SaveNo 8 + 0 + 1 = 9, and CancelAfterChangeNo stays
    // at the 8 reads of the start-up load.
    const std::size_t expected = 8 + c.blockWrites + (c.closes ? 1 : 0);
    // Running out of time fails only a case that should close. For the one that stays open, the
    // exact count below decides.
    ASSERT_TRUE(server->waitForRequests(expected, std::chrono::milliseconds(c.closes ? 5000 : 200)) || !c.closes);
    const auto codes = server->codes();
    // An exact match, so a surplus request fails as well as a missing one. It also guarantees that
    // codes.back() has an element to return.
    ASSERT_EQ(codes.size(), expected);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), BlockWriteCode), static_cast<long>(c.blockWrites));
    if (c.closes) {
        EXPECT_EQ(codes.back(), CloseCode);
        EXPECT_FALSE(form->isVisible());
    } else {
        EXPECT_TRUE(form->isVisible());
        EXPECT_TRUE(form->DataModified);
    }
}

// The two questions have opposite senses: Yes to "Save changes?" writes the blocks, while Yes to
// "Exit without save changes?" drops the change. The case names become part of the test names, so
// they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Window, Closing,
    ::testing::Values(
        ClosingCase{"NoChange", false, ClosingCase::CloseButton, {}, 0, true},
        ClosingCase{"SaveYes", true, ClosingCase::CloseButton, {{"Save changes?", PromptAnswer::Yes}}, 8, true},
        ClosingCase{"SaveNo", true, ClosingCase::CloseButton, {{"Save changes?", PromptAnswer::No}}, 0, true},
        ClosingCase{"OkUnchanged", false, ClosingCase::OkButton, {}, 0, true},
        ClosingCase{"CancelUnchanged", false, ClosingCase::CancelButton, {}, 0, true},
        ClosingCase{"CancelAfterChangeYes",
                    true,
                    ClosingCase::CancelButton,
                    {{"Exit without save changes?", PromptAnswer::Yes}},
                    0,
                    true},
        ClosingCase{"CancelAfterChangeNo",
                    true,
                    ClosingCase::CancelButton,
                    {{"Exit without save changes?", PromptAnswer::No}},
                    0,
                    false}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(WindowTest, WithoutThePlugInTheWindowLogsEachBlockAndStillWorks)
{
    // Opens the window with no server started, so each of the eight block reads finds nobody on
    // the pipe.
    openWindow();
    clock.advance(1000);
    EXPECT_EQ(logLines(), std::vector<std::string>(8, "ETS connect fail"));
    EXPECT_EQ(lightsRoot()->childCount(), 0);
    EXPECT_EQ(groupsRoot()->childCount(), 0);
    // The failed load must leave the project equal to a freshly made record, with no half-filled
    // bytes.
    EXPECT_EQ(form->Project().bytes(), ProjectRecord().bytes());
    form->close();  // nothing to save, nobody to tell: closes quietly
    EXPECT_FALSE(form->isVisible());
}

// Saves an edited project, throws window and server away, loads again from the same store and
// compares the two records byte by byte. The edits touch the node, the group, a parameter and a
// scene level, so that the comparison covers more than default values.
TEST_F(WindowTest, SavedInstallationLoadsBackButByteTwoTheTailAndTheChangedMarks)
{
    // A project whose clear-parameters byte is set, as the plug-in may hold
    // one; deleting its node 7 leaves a changed mark.
    ProjectRecord held;
    held.clearParametersFlag() = 1;
    held.view(7).address() = 7;
    storeRecord(store, held);
    startLoaded();
    clickItem(lightsRoot()->child(0));
    prompter.expect("Delete item. Do you really want to continue?", PromptAnswer::Yes);
    click("Delete");
    // Nodes are offered from slot 0 up, so the new one lands in slot 0 and the edits below are
    // read back through view(0).
    click("AddNode");
    control<QComboBox>("ComboBoxType")->setCurrentIndex(1);
    click("NodeSel_OK");
    click("AddGroup");
    click("GrupoSel_OK");
    clickItem(lightsRoot()->child(0));
    control<QComboBox>("ComboPar1")->setCurrentIndex(40);
    control<QLineEdit>("Edit5")->setText(QStringLiteral("77"));
    // A copy and not a reference, because the form that owns the project is destroyed before the
    // comparison.
    const ProjectRecord before = form->Project();
    // These two checks make sure that the flag and the mark really are set before saving;
    // otherwise finding them 0 afterwards would say nothing.
    ASSERT_EQ(before.clearParametersFlag(), 1);
    ASSERT_EQ(before.view(7).changed(), 1);
    click("Button35");
    ASSERT_TRUE(server->waitForRequests(17));
    // The window goes before the server it talks to. The store outlives both and is what carries
    // the saved blocks to the second load.
    form.reset();
    server.reset();

    startLoaded();
    const ProjectRecord& after = form->Project();
    ProjectRecord tail;
    tail.writeTail();
    // The order of the branches matters: the tail is tested before the slot rule, since a tail
    // byte whose index happens to give field::Changed modulo SlotSize is no changed mark. The
    // ASSERTs stop at the first differing byte instead of reporting thousands.
    for (std::size_t i = 0; i < RecordSize; ++i) {
        if (i == ClearParametersFlag)
            EXPECT_EQ(after.at(i), 0);
        else if (i >= TailOffset)
            ASSERT_EQ(after.at(i), tail.at(i)) << "tail byte " << i;
        else if (i % SlotSize == field::Changed)
            ASSERT_EQ(after.at(i), 0) << "byte " << i;
        else
            ASSERT_EQ(after.at(i), before.at(i)) << "byte " << i;
    }
    EXPECT_EQ(after.view(0).sceneLevel(2), 77);
    EXPECT_EQ(after.view(0).switchOnBehaviour(), 40);
}

// Without a window manager the window is shown but never activated; the
// start-up load must not wait for an activation. A window kept off the screen
// is shown without one.
TEST_F(WindowTest, StartUpLoadDoesNotWaitForTheWindowToBeActivated)
{
    storeRecord(store, smallInstallation());
    startServer();
    // Built by hand instead of through startLoaded, so that the test controls how the window is
    // shown.
    form = std::make_unique<TForm1>(prompter, clock);
    // Must be set before show() to have its effect.
    form->setAttribute(Qt::WA_DontShowOnScreen);
    form->show();
    // The precondition of the whole test: if the window were active, a load tied to activation
    // would pass unnoticed.
    ASSERT_FALSE(form->isActiveWindow());
    EXPECT_TRUE(form->Timer1->isActive()) << "the start-up load is due";
    clock.advance(1000);
    EXPECT_EQ(treeTexts(lightsRoot()),
              (std::vector<std::string>{"DALI Led Module (A0)", "DALI Emergency Balast (A5)"}));
}

// Activating the window again must keep the project, the tree, the chosen parameter and the
// running timer. The label of Button5 is the exception: it is altered here and expected back as
// "On".
TEST_F(WindowTest, SecondActivationChangesNothing)
{
    startLoaded();
    click("AddNode");
    choose("ComboBoxNodeSelection", control<QComboBox>("ComboBoxNodeSelection")->findText(QStringLiteral("9")));
    click("NodeSel_OK");
    control<QComboBox>("ComboPar3")->setCurrentIndex(4);
    control<QPushButton>("Button5")->setText(QStringLiteral("Maximum Level"));
    clock.advance(400);
    // Taken after the clock has moved on; finding the same value after the second activation shows
    // that the timer went on with its current interval.
    const int remaining = form->Timer1->remainingTime();
    form_user::activateAgain(*form);
    EXPECT_EQ(form->Project().view(9).address(), 9);
    EXPECT_EQ(treeTexts(lightsRoot()), std::vector<std::string>{"DALI Balast (A9)"});
    EXPECT_EQ(control<QPushButton>("Button5")->text().toStdString(), "On");
    EXPECT_EQ(control<QComboBox>("ComboPar3")->currentIndex(), 4);
    EXPECT_EQ(form->Timer1->remainingTime(), remaining);  // not restarted
    // Row n describes ComboPar(n + 1). In the first, "Last value" takes index 0, so the
    // percentages start at index 1 with "1%" and reach "100%" at index 100, which makes 101
    // entries.
    const struct {
        int list;
        int count;
        const char* first;
        const char* last;
    } lists[] = {{0, 101, "Last value", "100%"},
                 {1, 2, "Yes", "No"},
                 {2, 16, "0", "15"},
                 {3, 16, "0", "15"},
                 {4, 16, "0", "15"},
                 {5, 2, "Yes", "No"}};
    for (const auto& l : lists) {
        QComboBox* c = control<QComboBox>("ComboPar" + QString::number(l.list + 1));
        ASSERT_EQ(c->count(), l.count) << "ComboPar" << l.list + 1;
        EXPECT_EQ(c->itemText(0).toStdString(), l.first);
        EXPECT_EQ(c->itemText(l.count - 1).toStdString(), l.last);
    }
    EXPECT_EQ(control<QComboBox>("ComboPar1")->itemText(1).toStdString(), "1%");
    EXPECT_EQ(form->windowTitle().toStdString(), "LUMAR - Offline") << "no host: no project, no gateway";
}

// The lock lasts as long as the LongOperation object, so the bare braces below decide when each
// operation ends. Nested objects must leave the outer one's lock and Cancel button as they found
// them.
TEST_F(WindowTest, TheLongOperationFrameLocksShowsCancelAndUndoesBothOnLeaving)
{
    startLoaded();
    const std::vector<std::string> names{"Panel1",
                                         "Emergencia",
                                         "Dimmer",
                                         "TreeView1",
                                         "Button36",
                                         "Button35",
                                         "DALI_Plug",
                                         "ButtonSendGroups",
                                         "Button5",
                                         "Button6",
                                         "On_KNX",
                                         "Off_KNX",
                                         "ButtonRecallScenes",
                                         "Button26",
                                         "BotonRecallGruposTodos",
                                         "BotonRecallScenesTodos",
                                         "GroupBox5",
                                         "EditNodo",
                                         "GroupDALILight",
                                         "GroupDALIGroup",
                                         "GroupIdentity",
                                         "GroupColour"};
    std::vector<std::string> order;
    for (QWidget* w : form->BusControls())
        order.push_back(w->objectName().toStdString());
    // Compares the order as well as the names, so adding, removing or moving a control in
    // BusControls() means changing this list too.
    EXPECT_EQ(order, names);
    const auto locked = form->BusControls();
    // Two of the four buttons checked after the operation are hidden first, to show that its end
    // brings them back.
    for (QPushButton* b : {control<QPushButton>("BotonGrupos"), control<QPushButton>("Button27")})
        b->hide();
    {
        LongOperation earlier(*form);
        click("ButtonCancelOperation");  // and the earlier operation ends before it sees it
    }
    // The request outlives the operation it was meant for, which is the stale state the next
    // operation has to clear.
    ASSERT_TRUE(form->CancelRequested);
    {
        LongOperation op(*form);
        for (QWidget* w : locked)
            EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
        EXPECT_FALSE(form->CancelRequested) << "a new long operation forgets the old cancel";
        EXPECT_TRUE(control<QPushButton>("ButtonCancelOperation")->isEnabled());
        EXPECT_FALSE(control<QPushButton>("ButtonCancelOperation")->isHidden());
        {
            // An operation run by another keeps the one lock and its Cancel.
            LongOperation inner(*form, LongOperation::Cancel::Hidden);
        }
        // The inner operation has ended here, and it must have neither enabled the controls nor
        // hidden the outer Cancel, though it asked for a hidden one itself.
        EXPECT_FALSE(control<QFrame>("Panel1")->isEnabled());
        EXPECT_FALSE(control<QPushButton>("ButtonCancelOperation")->isHidden());
        // One click both records the request and hides the button, while the controls stay locked
        // until the operation's scope ends.
        click("ButtonCancelOperation");
        EXPECT_TRUE(form->CancelRequested);
        EXPECT_TRUE(control<QPushButton>("ButtonCancelOperation")->isHidden());
    }
    for (QWidget* w : locked)
        EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
    for (QPushButton* b : {control<QPushButton>("BotonGrupos"), control<QPushButton>("BotonEnviarGrupos"),
                           control<QPushButton>("Button27"), control<QPushButton>("ButtonEnviaEscenasNodo")})
        EXPECT_FALSE(b->isHidden()) << b->objectName().toStdString();
    {
        // Without Cancel, as for a single frame; inside it a recall shows
        // its own, and hides it again.
        LongOperation op(*form, LongOperation::Cancel::Hidden);
        EXPECT_TRUE(control<QPushButton>("ButtonCancelOperation")->isHidden());
        {
            LongOperation recall(*form);
            EXPECT_FALSE(control<QPushButton>("ButtonCancelOperation")->isHidden());
        }
        EXPECT_TRUE(control<QPushButton>("ButtonCancelOperation")->isHidden());
        // The end of the recall takes away only its Cancel button; the lock belongs to the outer
        // object and goes with it at the next brace.
        EXPECT_FALSE(control<QFrame>("Panel1")->isEnabled());
    }
    EXPECT_TRUE(control<QFrame>("Panel1")->isEnabled());
}

// A lone exchange shows the bar whole once it is answered; it never loops
// back to the start (a measured run shows its share: ProgressText tests).
TEST_F(WindowTest, ProgressBarPulsesAndHidesOnTheSecondQuietTick)
{
    startLoaded();
    EXPECT_TRUE(control<QProgressBar>("ProgressBar1")->isHidden());
    form->ProgressPulse();
    EXPECT_FALSE(control<QProgressBar>("ProgressBar1")->isHidden());
    EXPECT_EQ(control<QProgressBar>("ProgressBar1")->value(), 100);
    // The first tick after a pulse leaves the bar standing and the second hides it, so a finished
    // exchange stays visible for a moment.
    clock.advanceTo(*form->Timer4);
    EXPECT_FALSE(control<QProgressBar>("ProgressBar1")->isHidden());
    clock.advanceTo(*form->Timer4);
    EXPECT_TRUE(control<QProgressBar>("ProgressBar1")->isHidden());
    // Two pulses in a row start from a hidden bar: it must come back and stay at 100 rather than
    // wrap to a lower value.
    form->ProgressPulse();
    form->ProgressPulse();
    EXPECT_EQ(control<QProgressBar>("ProgressBar1")->value(), 100) << "no loop";
    EXPECT_FALSE(control<QProgressBar>("ProgressBar1")->isHidden());
}

TEST_F(WindowTest, ConnectFirstWarningAndClearLog)
{
    startLoaded();
    prompter.expect("Please connect first to bus", PromptAnswer::Ok);
    form->ShowConnectFirst();
    // Puts a line in the log first, so that the empty log after Clear is the work of the button.
    form->Log("one");
    click("Clear");
    EXPECT_TRUE(logLines().empty());
}

// The real program, started as the plug-in starts it, closes on SIGTERM and
// SIGINT exactly as on its close button: Close reaches the plug-in.
class SignalClose : public ::testing::TestWithParam<int> {};

TEST_P(SignalClose, ProgramSendsCloseAndExitsCleanly)
{
    // Declared before the server, whose callback holds a reference to it, so it is destroyed after
    // the server.
    BlockStore store;
    // Must be listening before the program is spawned, because the program asks for its blocks as
    // soon as its window is up.
    ScriptedPipeServer server([&](const Bytes& r) { return store.respond(r); });
    pid_t pid = 0;
    char* argv[] = {const_cast<char*>(PG_LUMAR_PATH), nullptr};
    // posix_spawn returns the error number itself, so 0 means the child was created.
    ASSERT_EQ(posix_spawn(&pid, PG_LUMAR_PATH, nullptr, nullptr, argv, environ), 0);
    // The start-up load shows that the window is up and its loop running.
    ASSERT_TRUE(server.waitForRequests(8, std::chrono::seconds(20)));
    kill(pid, GetParam());
    // Eight block reads and then Close make nine; the server sees the last one only if the program
    // handles the signal instead of dying from it.
    ASSERT_TRUE(server.waitForRequests(9, std::chrono::seconds(20)));
    EXPECT_EQ(server.codes().back(), CloseCode);
    int status = 0;
    // Blocks until the child has ended and reaps it, so no zombie process is left.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // False for a process killed by a signal, so this tells an orderly exit apart from the default
    // action of SIGTERM or SIGINT.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

INSTANTIATE_TEST_SUITE_P(Window, SignalClose, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& test) { return test.param == SIGTERM ? "SIGTERM" : "SIGINT"; });

// The running window's timers keep the seam's contract: made stopped, -1
// left when stopped, a new interval kept. When they fire is the toolkit's.
TEST(SystemClock, WindowTimersKeepTheSeamsContract)
{
    int fired = 0;
    for (TimerMode mode : {TimerMode::Repeating, TimerMode::SingleShot}) {
        // A minute is far longer than the test runs, so the callback cannot fire and the final
        // count of 0 holds.
        const auto timer = systemClock().makeTimer(60000, mode, [&] { ++fired; });
        EXPECT_FALSE(timer->isActive());
        EXPECT_EQ(timer->remainingTime(), -1);
        timer->start();
        EXPECT_TRUE(timer->isActive());
        // The upper bound is 60000 plus 5 %, that is 60000 + 3000 = 63000.
        EXPECT_GT(timer->remainingTime(), 0);
        // The toolkit's coarse timers may fire up to 5 % of the interval late.
        EXPECT_LE(timer->remainingTime(), 63000);
        // Restarts a timer that is already running. More than 60000 left proves that the new
        // interval replaced the old one at once.
        timer->start(120000);
        EXPECT_EQ(timer->interval(), 120000u);
        EXPECT_GT(timer->remainingTime(), 60000);
        timer->stop();
        EXPECT_FALSE(timer->isActive());
        EXPECT_EQ(timer->remainingTime(), -1);
    }
    EXPECT_EQ(fired, 0);
}
