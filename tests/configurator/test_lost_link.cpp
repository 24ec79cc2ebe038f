// A link lost in the middle of an operation, and not restored by the
// reconnection, ends that operation: one line says what was not done, no
// question is asked on the strength of what could not be read, nothing more
// is sent, and the record is as it was before the run.
#include "tests/configurator/LineFixture.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>

#include <unistd.h>

namespace {

using namespace record;

enum class View { Lights, Node };

struct LostCase {
    const char* name;
    View view;
    std::vector<std::string> questions;  // the operation's own, answered OK
    std::function<void(TForm1&)> start;
    std::size_t framesBeforeLoss;  // DALI frames answered before knxd ends
    std::string lastLine;
    bool fastSearch = false;
};

void PrintTo(const LostCase& c, std::ostream* os) { *os << c.name; }

// This process's own report file, in the temporary folder.
std::string ReportStem()
{
    return (std::filesystem::temp_directory_path() / ("lumar-lost-link-report-" + std::to_string(::getpid()))).string();
}

const LostCase LostCases[] = {
    {"Detect",
     View::Lights,
     {DetectQuestion},
     [](TForm1& f) { form_user::click(f, "Detect"); },
     2,
     "ETS connection lost: Detect stopped, nothing changed"},
    {"DetectAtTheFirstQuery",
     View::Lights,
     {DetectQuestion},
     [](TForm1& f) { form_user::click(f, "Detect"); },
     0,
     "ETS connection lost: Detect stopped, nothing changed"},
    {"NewInitialization",
     View::Lights,
     {InitQuestion},
     [](TForm1& f) { form_user::click(f, "Reset"); },
     30,
     "ETS connection lost: New Initialization stopped, the project is unchanged"},
    {"NewInitializationAtTheFastSearchQuery",
     View::Lights,
     {InitQuestion},
     [](TForm1& f) { form_user::click(f, "Reset"); },
     0,
     "ETS connection lost: New Initialization stopped, nothing changed"},
    {"NewInitializationByTheGateway",
     View::Lights,
     {InitQuestion},
     [](TForm1& f) { form_user::click(f, "Reset"); },
     3,
     "ETS connection lost: New Initialization stopped, the project is unchanged",
     true},
    {"SystemExtension",
     View::Lights,
     {ExtendQuestion},
     [](TForm1& f) { form_user::click(f, "Expand"); },
     10,
     "ETS connection lost: System Extension stopped, the project is unchanged"},
    {"RecallAllGroupsAndScenes",
     View::Lights,
     {},
     [](TForm1& f) { form_user::click(f, "ButtonRecallScenes"); },
     20,
     "ETS connection lost: recall stopped, nothing changed"},
    {"RecallNodeScenes",
     View::Node,
     {},
     [](TForm1& f) { form_user::click(f, "Button27"); },
     5,
     "ETS connection lost: Recall Scenes stopped, nothing changed"},
    {"RecallNodeGroups",
     View::Node,
     {},
     [](TForm1& f) { form_user::click(f, "BotonGrupos"); },
     1,
     "ETS connection lost: Recall Groups stopped, nothing changed"},
    {"SendAllGroupsAndScenes",
     View::Lights,
     {SendAllQuestion},
     [](TForm1& f) { form_user::click(f, "ButtonSendGroups"); },
     20,
     "ETS connection lost: sending stopped, not every group and scene was sent"},
    {"SendNodeScenes",
     View::Node,
     {},
     [](TForm1& f) { form_user::click(f, "ButtonEnviaEscenasNodo"); },
     4,
     "ETS connection lost: Send Scenes stopped, not every scene was sent"},
    {"DimmerPanelReading",
     View::Node,
     {},
     [](TForm1& f) { form_user::click(f, "ButtonDALIParams"); },
     3,
     "ETS connection lost: the gear's parameters were not read"},
    // A single frame says that it was not sent, in place of what it does.
    {"LocalizeOn",
     View::Node,
     {},
     [](TForm1& f) { form_user::click(f, "Button5"); },
     0,
     "Node 1 - Switch on not sent: the ETS connection is lost"},
    {"Report",
     View::Lights,
     {},
     [](TForm1& f) { f.WriteReport(ReportStem()); },
     4,
     "ETS connection lost: report not written"},
    {"ReplaceGear",
     View::Node,
     {},
     [](TForm1& f) { form_user::click(f, "ButtonReplaceGear"); },
     0,
     "ETS connection lost: Replace stopped, the line is as it was left"},
};

class LostLink : public LineWindowTest, public ::testing::WithParamInterface<LostCase> {};

TEST_P(LostLink, EndsTheOperationWithOneLineAndLeavesTheRecordAsItWas)
{
    const LostCase& c = GetParam();
    gateway::LineFile file = LineWithGears(ThreeGears(), c.fastSearch);
    StartOnline(file, ThreeGearsProject());
    SelectItem(c.view == View::Node ? lightsRoot()->child(1) : lightsRoot());
    const auto recordBefore = form->Project().bytes();
    const std::vector<std::string> treeBefore = treeTexts(lightsRoot());
    ASSERT_FALSE(form->DataModified);
    control<QPlainTextEdit>("Memo1")->clear();
    for (const char* ending : {".html", ".pdf"})
        std::filesystem::remove(ReportStem() + ending);

    LoseLinkAfter(FramesAnswered() + c.framesBeforeLoss);
    for (const std::string& q : c.questions)
        prompter.expect(q, PromptAnswer::Ok);
    c.start(*form);  // a question beyond these fails the test

    const std::vector<std::string> log = logLines();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), c.lastLine);
    EXPECT_EQ(std::count(log.begin(), log.end(), "ETS connection lost. Re-Connecting"), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), c.lastLine), 1);
    for (const std::string& line : log) {
        EXPECT_EQ(line.find("complete"), std::string::npos) << line;
        EXPECT_NE(line, "Cancelled");
        EXPECT_NE(line, "Communication operations cancelled. Please wait");
    }
    // The one frame that met the lost link, and nothing after it.
    EXPECT_EQ(FramesSince(0).size(), FramesAnswered() + 1);
    EXPECT_TRUE(form->Project().bytes() == recordBefore) << "the record changed";
    EXPECT_EQ(treeTexts(lightsRoot()), treeBefore);
    EXPECT_FALSE(form->DataModified);
    EXPECT_FALSE(form->Connected);
    for (QWidget* w : form->BusControls())
        EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
    EXPECT_FALSE(std::filesystem::exists(ReportStem() + ".html"));
}

INSTANTIATE_TEST_SUITE_P(Window, LostLink, ::testing::ValuesIn(LostCases),
                         [](const auto& test) { return std::string(test.param.name); });

// The broadcast tests log what they send before they send it; a frame that
// met a lost link is then said not to have been sent.
TEST_F(LineWindowTest, ABroadcastThatMetALostLinkSaysItWasNotSent)
{
    StartOnline(LineWithGears(ThreeGears()), ThreeGearsProject());
    SelectItem(lightsRoot());
    LoseLinkAfter(FramesAnswered());
    click("Button21");  // "Broasdcast Off"
    const std::vector<std::string> log = logLines();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log.back(), "Broadcast OFF not sent: the ETS connection is lost");
    EXPECT_EQ(std::count(log.begin(), log.end(), "Broadcast OFF"), 1);
    EXPECT_EQ(FramesSince(0).size(), FramesAnswered() + 1);
    EXPECT_FALSE(form->Connected);
}

// A lost link that the reconnection restores is no end: the run goes on
// over the restored link, and the comparison runs on its whole scan.
TEST_F(LineWindowTest, ALinkRestoredByTheReconnectionLetsDetectFinish)
{
    const std::vector<std::pair<int, std::uint8_t>> gears{{0, 6}, {1, 6}};
    StartOnline(LineWithGears(gears), ProjectWith(gears));
    // One fast answer, then the link is back (the reconnection connects).
    LoseLinkAfter(FramesAnswered() + 1);
    std::atomic<bool> restored{false};
    QObject::connect(control<QPlainTextEdit>("Memo1"), &QPlainTextEdit::textChanged, [&] {
        if (!restored && control<QPlainTextEdit>("Memo1")->toPlainText().endsWith(QStringLiteral("Re-Conecting..."))) {
            restored = true;
            LoseLinkAfter(static_cast<std::size_t>(-1));
        }
    });
    prompter.expect(DetectQuestion, PromptAnswer::Ok);
    click("Detect");
    ASSERT_TRUE(restored);
    EXPECT_EQ(logLines().back(), "Detection process is complete");
    EXPECT_TRUE(form->Connected);
    EXPECT_FALSE(form->LinkLost);
}

}  // namespace
