// Long operations against the simulated line: while one is in flight no
// control can change the record or start bus work; closing the window waits
// for the operation to wind down and then closes on a whole record.
#include "tests/configurator/LineFixture.h"

#include "installation/HexText.h"

#include <QAbstractSlider>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

using namespace record;

constexpr std::uint8_t BlockWriteCode = 34;

// Everything a user could touch: each control the form names that is shown
// and enabled, except the one that only asks to cancel. Each is used as a
// user would: clicked, typed into, stepped with the keyboard.
std::vector<std::string> UseEveryLiveControl(TForm1& form)
{
    std::vector<std::string> used;
    for (QWidget* w : form.findChildren<QWidget*>()) {
        if (w->objectName().isEmpty() || !w->isVisible() || !w->isEnabled() ||
            w == form_user::control<QPushButton>(form, "ButtonCancelOperation"))
            continue;
        if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            QTest::mouseClick(button, Qt::LeftButton);
        } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
            QTest::keyClick(combo, combo->currentIndex() + 1 < combo->count() ? Qt::Key_Down : Qt::Key_Up);
        } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
            QTest::keyClicks(edit, "7");
        } else if (auto* slider = qobject_cast<QAbstractSlider*>(w)) {
            QTest::keyClick(slider, Qt::Key_Right);
        } else if (auto* tree = qobject_cast<QTreeWidget*>(w)) {
            if (!tree->topLevelItem(0))
                continue;
            const QPoint at = tree->visualItemRect(tree->topLevelItem(0)).center();
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
            QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, at);
        } else if (auto* table = qobject_cast<QTableWidget*>(w)) {
            QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                              table->visualRect(table->model()->index(1, 2)).center());
        } else {
            continue;
        }
        used.push_back(w->objectName().toStdString());
    }
    // The tree's handlers run from the event loop.
    QCoreApplication::processEvents();
    return used;
}

std::string Joined(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& n : names)
        text += (text.empty() ? "" : ", ") + n;
    return text;
}

// What the window shows when the operation starts.
enum class View { Lights, Groups, Node, Dimmer, Emergency };

struct Operation {
    const char* name;
    View view;
    std::vector<std::string> questions;  // answered OK, in order
    std::function<void(TForm1&)> start;
    bool fastSearch = false;
    // The controls are used once this many frames have been answered.
    std::size_t inFlightAfter = 1;
};

void PrintTo(const Operation& op, std::ostream* os) { *os << op.name; }

const Operation Operations[] = {
    {"DetectOverTheNodeEditor", View::Node, {DetectQuestion}, [](TForm1& f) { form_user::click(f, "Detect"); }},
    // After the second frame the first node found has its grid row.
    {"DetectOverTheGroupGrid",
     View::Groups,
     {DetectQuestion},
     [](TForm1& f) { form_user::click(f, "Detect"); },
     false,
     2},
    {"NewInitialization", View::Node, {InitQuestion}, [](TForm1& f) { form_user::click(f, "Reset"); }},
    {"NewInitializationByTheGateway",
     View::Groups,
     {InitQuestion},
     [](TForm1& f) { form_user::click(f, "Reset"); },
     true},
    {"SystemExtension", View::Lights, {ExtendQuestion}, [](TForm1& f) { form_user::click(f, "Expand"); }},
    {"RecallNodeGroups", View::Node, {}, [](TForm1& f) { form_user::click(f, "BotonGrupos"); }},
    {"RecallNodeScenes", View::Node, {}, [](TForm1& f) { form_user::click(f, "Button27"); }},
    {"SendNodeGroups", View::Node, {}, [](TForm1& f) { form_user::click(f, "BotonEnviarGrupos"); }},
    {"SendNodeScenes", View::Node, {}, [](TForm1& f) { form_user::click(f, "ButtonEnviaEscenasNodo"); }},
    {"RecallAllGroupsAndScenes", View::Lights, {}, [](TForm1& f) { form_user::click(f, "ButtonRecallScenes"); }},
    {"RecallAllGroups", View::Lights, {}, [](TForm1& f) { form_user::click(f, "BotonRecallGruposTodos"); }},
    {"RecallAllScenes", View::Lights, {}, [](TForm1& f) { form_user::click(f, "BotonRecallScenesTodos"); }},
    {"SendAllGroupsAndScenes",
     View::Lights,
     {SendAllQuestion},
     [](TForm1& f) { form_user::click(f, "ButtonSendGroups"); }},
    {"AddressChange",
     View::Node,
     {},
     [](TForm1& f) {
         form_user::control<QLineEdit>(f, "DirDali")->setText(QStringLiteral("9"));
         form_user::click(f, "Button4");
     }},
    // The localize and broadcast buttons are single frames, not long
    // operations: they lock nothing (SingleFrames below).
    {"DimmerPanelReading", View::Node, {}, [](TForm1& f) { form_user::click(f, "ButtonDALIParams"); }},
    {"DimmerTestCommand", View::Dimmer, {}, [](TForm1& f) { form_user::click(f, gear::TestCommands[5].control); }},
    {"DimmerRecallScene", View::Dimmer, {}, [](TForm1& f) { form_user::choose(f, "ComboBox1", 0); }},
    {"DimmerSendCommand", View::Dimmer, {}, [](TForm1& f) { form_user::click(f, "Button16"); }},
    {"EmergencyPanelReading", View::Dimmer, {}, [](TForm1& f) { form_user::click(f, "BotonEmergencia"); }},
    {"EmergencyFunctionTest", View::Emergency, {}, [](TForm1& f) { form_user::click(f, "Button22"); }},
};

class LongOperations : public LineWindowTest, public ::testing::WithParamInterface<Operation> {
protected:
    // Gears 0..2 as the project has them: emergency lights, so that every
    // panel opens and a new initialisation finds each position as it was.
    void StartFor(const Operation& op)
    {
        const std::vector<std::pair<int, std::uint8_t>> gears{{0, 1}, {1, 1}, {2, 1}};
        ProjectRecord project = ProjectWith(gears);
        project.view(1).groupMember(3) = 1;
        project.ensureGroup(3);
        StartOnline(LineWithGears(gears, op.fastSearch), project);
        Show(op.view);
        control<QPushButton>("Button26")->setText(QStringLiteral("Blink Off"));  // blinking, where the editor shows
    }
    void Show(View view)
    {
        switch (view) {
        case View::Lights: SelectItem(lightsRoot()); break;
        case View::Groups: SelectItem(groupsRoot()); break;
        case View::Node: SelectItem(lightsRoot()->child(1)); break;
        case View::Dimmer:
        case View::Emergency:
            SelectItem(lightsRoot()->child(1));
            click("ButtonDALIParams");
            if (view == View::Emergency)
                click("BotonEmergencia");
            break;
        }
    }
    // Runs `act` once, from the event loop, after the operation's first
    // DALI frames have been answered: the operation is then in flight.
    void WhileInFlight(const Operation& op, const std::function<void()>& act)
    {
        const std::size_t from = RequestCount();
        bool done = false;
        QTimer hook;
        QObject::connect(&hook, &QTimer::timeout, [&] {
            if (done || FramesSince(from).size() < op.inFlightAfter)
                return;
            done = true;
            act();
        });
        hook.start(0);
        for (const std::string& q : op.questions)
            prompter.expect(q, PromptAnswer::Ok);
        op.start(*form);
        hook.stop();
        ASSERT_TRUE(done) << "the operation sent no frame";
    }
};

TEST_P(LongOperations, NoLiveControlChangesTheRecordOrSendsAFrame)
{
    const Operation& op = GetParam();
    StartFor(op);
    WhileInFlight(op, [&] {
        Screenshot(std::string("in-flight-") + op.name);  // the locked window
        const auto record = form->Project().bytes();
        const std::uint8_t modified = form->DataModified;
        const std::size_t requests = RequestCount();
        std::vector<std::string> used = UseEveryLiveControl(*form);
        // Two ticks of the blink timer: one switches off, one on.
        clock.advanceTo(*form->Timer5);
        clock.advanceTo(*form->Timer5);
        used.push_back("Timer5");
        EXPECT_TRUE(form->Project().bytes() == record) << "after using " << Joined(used);
        EXPECT_EQ(form->DataModified, modified) << "after using " << Joined(used);
        EXPECT_EQ(RequestCount(), requests) << "after using " << Joined(used);
    });
    // The frame is undone on the way out: the views can be used again.
    for (QWidget* w : form->BusControls())
        EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
    EXPECT_TRUE(control<QPushButton>("ButtonCancelOperation")->isHidden());
}

INSTANTIATE_TEST_SUITE_P(Window, LongOperations, ::testing::ValuesIn(Operations),
                         [](const auto& test) { return std::string(test.param.name); });

// The localize and broadcast buttons send one frame each: they lock no
// control, and a cancel left pending by a long operation refuses them until
// Timer5 lets it lapse.
class SingleFrames : public LineWindowTest {
protected:
    void SetUp() override
    {
        const std::vector<std::pair<int, std::uint8_t>> gears{{0, 6}, {1, 6}, {2, 6}};
        StartOnline(LineWithGears(gears), ProjectWith(gears));
    }
    struct Button {
        const char* name;
        View view;
        std::function<void(TForm1&)> use;
    };
    static std::vector<Button> Buttons()
    {
        return {
            {"Button5", View::Node, [](TForm1& f) { form_user::click(f, "Button5"); }},
            {"Button6", View::Node, [](TForm1& f) { form_user::click(f, "Button6"); }},
            {"Button20", View::Lights, [](TForm1& f) { form_user::click(f, "Button20"); }},
            {"Button21", View::Lights, [](TForm1& f) { form_user::click(f, "Button21"); }},
            {"TrackBar2", View::Lights,
             [](TForm1& f) {
                 form_user::control<QSlider>(f, "TrackBar2")
                     ->setValue(form_user::control<QSlider>(f, "TrackBar2")->value() == 127 ? 128 : 127);
             }},
        };
    }
    void Show(View view) { SelectItem(view == View::Node ? lightsRoot()->child(1) : lightsRoot()); }
};

TEST_F(SingleFrames, ABlinkStepLocksNoControl)
{
    Show(View::Node);
    click("Button26");  // "Blink On" -> "Blink Off"
    ASSERT_EQ(control<QPushButton>("Button26")->text().toStdString(), "Blink Off");
    const std::size_t from = RequestCount();
    std::vector<std::string> locked;
    bool looked = false;
    QTimer hook;
    QObject::connect(&hook, &QTimer::timeout, [&] {
        if (looked || FramesSince(from).empty())
            return;
        looked = true;
        for (QWidget* w : form->BusControls())
            if (!w->isEnabled())
                locked.push_back(w->objectName().toStdString());
    });
    hook.start(0);
    clock.advanceTo(*form->Timer5);
    hook.stop();
    ASSERT_TRUE(looked) << "the blink step sent no frame";
    EXPECT_TRUE(locked.empty()) << "locked during the blink step: " << Joined(locked);
    const auto lines = logLines();
    EXPECT_TRUE(lines.back() == "Node 1 - Switch off" || lines.back() == "Node 1 - Switch on") << lines.back();
}

TEST_F(SingleFrames, AfterACancelledOperationEachIsRefusedUntilTimer5DropsTheRequest)
{
    // Detect, cancelled once its first query is answered; the addresses not
    // scanned are offered for deletion and kept.
    const std::size_t from = RequestCount();
    bool cancelled = false;
    QTimer hook;
    QObject::connect(&hook, &QTimer::timeout, [&] {
        if (cancelled || FramesSince(from).empty())
            return;
        cancelled = true;
        click("ButtonCancelOperation");
    });
    hook.start(0);
    prompter.expect(DetectQuestion, PromptAnswer::Ok);
    for (int n : {1, 2})
        prompter.expect("Node " + std::to_string(n) + " present in previus project but not detected, delete?",
                        PromptAnswer::No);
    click("Detect");
    hook.stop();
    ASSERT_TRUE(cancelled);
    ASSERT_EQ(logLines().back(), "Cancelled");

    for (const Button& b : Buttons()) {
        SCOPED_TRACE(b.name);
        Show(b.view);
        const std::size_t before = RequestCount();
        b.use(*form);
        EXPECT_EQ(RequestCount(), before) << "a frame was sent";
        const auto lines = logLines();
        EXPECT_NE(std::find(lines.end() - 2, lines.end(), "Communication operations cancelled. Please wait"),
                  lines.end());
    }
    // The fourth tick that finds the request drops it; then each works.
    for (int tick = 0; tick < 4; ++tick)
        clock.advanceTo(*form->Timer5);
    EXPECT_FALSE(form->CancelRequested);
    for (const Button& b : Buttons()) {
        SCOPED_TRACE(b.name);
        Show(b.view);
        const std::size_t before = RequestCount();
        b.use(*form);
        EXPECT_EQ(FramesSince(before).size(), 1u);
    }
}

// "Cancel Operation" clicked while a Detect's frame is on the bus is taken
// by the next exchange: nothing more is sent. The line is empty, so each
// address is asked three times, and the clicks come at exchanges ahead of
// and between the window's catch-ups of what it shows.
class CancelDuringDetect : public LineWindowTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(CancelDuringDetect, IsTakenByTheNextExchange)
{
    StartOnline(LineWithGears({}), record::ProjectRecord{});
    auto* cancel = control<QPushButton>("ButtonCancelOperation");
    const QPointF at = QRectF(cancel->rect()).center();
    const QPointF global = cancel->mapToGlobal(at);
    // Made here: an event's device belongs to the window's thread.
    auto press = std::make_unique<QMouseEvent>(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton,
                                               Qt::NoModifier);
    auto release = std::make_unique<QMouseEvent>(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton,
                                                 Qt::NoModifier);
    const std::size_t clickedDuring = FramesAnswered() + GetParam();
    whileOnTheBus = [&](std::size_t frame) {
        if (frame != clickedDuring)
            return;
        QCoreApplication::postEvent(cancel, press.release());
        QCoreApplication::postEvent(cancel, release.release());
    };
    prompter.expect(DetectQuestion, PromptAnswer::Ok);
    click("Detect");
    whileOnTheBus = nullptr;
    EXPECT_FALSE(press || release) << "the click was never made";
    EXPECT_EQ(FramesAnswered(), clickedDuring) << "frames sent after the click";
    const auto lines = logLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Cancelled"), lines.end());
}

INSTANTIATE_TEST_SUITE_P(Window, CancelDuringDetect, ::testing::Values(1u, 2u, 3u, 4u, 7u, 40u),
                         [](const auto& test) { return "DuringExchange" + std::to_string(test.param); });

// Closing in the middle of a commissioning run: the run is cancelled and
// winds down, its comparison questions included; only then is the user asked
// to save, and what is saved is the whole installation.
struct ClosingCase {
    const char* name;
    const char* question;
    std::function<void(TForm1&)> start;
    std::vector<std::string> comparison;  // answered No: the nodes stay
};

void PrintTo(const ClosingCase& c, std::ostream* os) { *os << c.name; }

const ClosingCase ClosingCases[] = {
    {"Detect",
     DetectQuestion,
     [](TForm1& f) { form_user::click(f, "Detect"); },
     {"Node 1 present in previus project but not detected, delete?",
      "Node 2 present in previus project but not detected, delete?"}},
    {"NewInitialization",
     InitQuestion,
     [](TForm1& f) { form_user::click(f, "Reset"); },
     {"Node 0 present in previus project but not detected, delete?",
      "Node 1 present in previus project but not detected, delete?",
      "Node 2 present in previus project but not detected, delete?"}},
    {"SystemExtension", ExtendQuestion, [](TForm1& f) { form_user::click(f, "Expand"); }, {}},
};

class ClosingDuringALongOperation : public LineWindowTest, public ::testing::WithParamInterface<ClosingCase> {};

TEST_P(ClosingDuringALongOperation, CancelsWindsDownThenSavesTheWholeRecord)
{
    const ClosingCase& c = GetParam();
    StartOnline(LineWithGears(ThreeGears()), ThreeGearsProject());
    const ItemSlots slotsBefore = form->Project().itemSlots();

    const std::size_t from = RequestCount();
    bool closed = false;
    QTimer hook;
    QObject::connect(&hook, &QTimer::timeout, [&] {
        if (closed || FramesSince(from).empty())
            return;
        closed = true;
        form->close();  // the close button, or SIGTERM, which closes the same way
        EXPECT_TRUE(form->isVisible()) << "the window waits for the operation";
    });
    hook.start(0);
    prompter.expect(c.question, PromptAnswer::Ok);
    for (const std::string& q : c.comparison)
        prompter.expect(q, PromptAnswer::No);
    c.start(*form);
    hook.stop();
    ASSERT_TRUE(closed);
    const auto lines = logLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Cancelled"), lines.end());
    EXPECT_TRUE(form->isVisible()) << "nothing closed under the operation";

    // The close asked for runs now, on the merged record.
    prompter.expect("Save changes?", PromptAnswer::Yes);
    QCoreApplication::processEvents();
    EXPECT_FALSE(form->isVisible());

    EXPECT_TRUE(WaitForClose());
    const std::vector<std::uint8_t> codes = server->codes();
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.back(), CloseCode) << "Close last";
    const auto firstWrite = std::find(codes.begin(), codes.end(), BlockWriteCode);
    ASSERT_NE(firstWrite, codes.end()) << "the record was saved";
    EXPECT_EQ(std::find(firstWrite, codes.end(), DaliFrameCode), codes.end()) << "no frame after the save began";

    // What was stored is the installation as it was: every node, its groups
    // and scenes, the group slot.
    std::string text;
    for (std::uint16_t block : pipe_msg::ProjectBlocks)
        text.append(store.blocks[block].begin(), store.blocks[block].end());
    ProjectRecord stored;
    hextext::decode(text, stored.bytes());
    const ItemSlots slotsStored = stored.itemSlots();
    for (std::size_t s = 0; s < SlotCount; ++s) {
        for (std::size_t f : {std::size_t{field::Address}, std::size_t{field::DeviceType},
                              std::size_t{field::GroupMember + 3}, std::size_t{field::SceneLevel + 5}})
            EXPECT_EQ(slotIn(slotsStored, s).bytes()[f], slotIn(slotsBefore, s).bytes()[f])
                << "slot " << s << " byte " << f;
    }
}

INSTANTIATE_TEST_SUITE_P(Window, ClosingDuringALongOperation, ::testing::ValuesIn(ClosingCases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace

namespace {

// Closes the window while the question `closeOn` is shown, then lets the
// queue answer it.
class ClosingPrompter final : public Prompter {
public:
    ClosingPrompter(QueuedPrompter& queue, std::string closeOn) : queue_(queue), closeOn_(std::move(closeOn)) {}
    PromptAnswer ask(const std::string& text, const std::string& caption, PromptButtons buttons) override
    {
        if (form && text == closeOn_)
            form->close();
        return queue_.ask(text, caption, buttons);
    }
    TForm1* form = nullptr;

private:
    QueuedPrompter& queue_;
    std::string closeOn_;
};

struct FirstQuestion {
    const char* name;
    const char* question;
    std::function<void(TForm1&)> start;
};

void PrintTo(const FirstQuestion& c, std::ostream* os) { *os << c.name; }

class ClosingDuringTheFirstQuestion : public LineWindowTest, public ::testing::WithParamInterface<FirstQuestion> {};

// The window closed while the operation's question was shown: an OK given
// afterwards starts nothing, on a pipe that is closed.
TEST_P(ClosingDuringTheFirstQuestion, StartsNothingAfterwards)
{
    const std::vector<std::pair<int, std::uint8_t>> gears{{0, 6}, {1, 6}};
    StartOnline(LineWithGears(gears), ProjectWith(gears));
    const auto before = form->Project().bytes();
    const std::size_t lines = logLines().size();
    ClosingPrompter closing(prompter, GetParam().question);
    closing.form = form.get();
    form->SetPrompter(closing);
    prompter.expect(GetParam().question, PromptAnswer::Ok);

    GetParam().start(*form);

    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(form->Project().bytes() == before);
    EXPECT_EQ(logLines().size(), lines) << "nothing logged: nothing ran";
    ASSERT_TRUE(WaitForClose());
    const std::vector<std::uint8_t> codes = server->codes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), CloseCode), 1);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), DaliFrameCode), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Window, ClosingDuringTheFirstQuestion,
    ::testing::Values(FirstQuestion{"Detect", DetectQuestion, [](TForm1& f) { form_user::click(f, "Detect"); }},
                      FirstQuestion{"NewInitialization", InitQuestion, [](TForm1& f) { form_user::click(f, "Reset"); }},
                      FirstQuestion{"SystemExtension", ExtendQuestion,
                                    [](TForm1& f) { form_user::click(f, "Expand"); }},
                      FirstQuestion{"SendAllGroupsAndScenes", SendAllQuestion,
                                    [](TForm1& f) { form_user::click(f, "ButtonSendGroups"); }}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
