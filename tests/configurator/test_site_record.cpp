// What the installer sees of the run and what the session keeps: the window
// names its project and gateway, the log tells the time of each line, every
// question is kept with its answer, and Return never presses the answer
// that changes the line or drops the work.
#include "configurator/QtPrompter.h"
#include "operations/RunContext.h"
#include "common/RunEnvironment.h"
#include "tests/configurator/LineFixture.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <fstream>
#include <regex>

#include <unistd.h>

namespace {

// Sets the host's words about the run for one test, as ets3-host does.
class RunEnvironment {
public:
    RunEnvironment(const char* project, const char* gateway)
    {
        setenv(run_environment::ProjectFile, project, 1);
        setenv(run_environment::Gateway, gateway, 1);
    }
    // Environment variables belong to the whole process, so they are unset here to keep one test's
    // project and gateway out of the next.
    ~RunEnvironment()
    {
        unsetenv(run_environment::ProjectFile);
        unsetenv(run_environment::Gateway);
    }
};

std::vector<std::string> FileLines(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

class SiteRecord : public LineWindowTest {};

TEST_F(SiteRecord, TheTitleAndStatusLineNameTheProjectTheGatewayAndTheMode)
{
    const RunEnvironment run("/site/hall/project.db", "1.1.5 via local:/run/knx");
    StartOnline(LineWithGears({{0, 6}}), record::ProjectRecord{});
    EXPECT_EQ(form->windowTitle().toStdString(), "LUMAR - project.db - 1.1.5 via local:/run/knx - Online");
    auto* status = form->findChild<QLabel*>(QStringLiteral("StatusLine"));
    ASSERT_NE(status, nullptr);
    EXPECT_TRUE(status->isVisible());
    EXPECT_EQ(status->toolTip().toStdString(),
              "Project: /site/hall/project.db | Gateway: 1.1.5 via local:/run/knx | Online");
    EXPECT_EQ(status->text().toStdString(), "project.db | 1.1.5 via local:/run/knx | Online");
    EXPECT_LE(status->fontMetrics().horizontalAdvance(status->text()), status->width()) << "cut to fit";
    EXPECT_EQ(run_context::ShortStatusLine({"/site/hall/project.db", "simulated line /site/hall/project.db.line.json"},
                                           false),
              "project.db | simulated line project.db.line.json | Offline");

    click("DALI_Plug");  // Disconnect
    EXPECT_EQ(form->windowTitle().toStdString(), "LUMAR - project.db - 1.1.5 via local:/run/knx - Offline");
    EXPECT_TRUE(status->toolTip().endsWith(QStringLiteral("| Offline")));
}

// The device is known only once the host has connected to it, so the window
// reads the host's file after each "Conected": a first connection before the
// host wrote it names no device, a later one names what the host found.
TEST_F(SiteRecord, TheStatusLineNamesTheDeviceTheHostFoundOnceConnected)
{
    std::string folder = (std::filesystem::temp_directory_path() / "lumar-device-XXXXXX").string();
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    const std::string deviceFile = folder + "/device";
    const RunEnvironment run("/site/hall/project.db", "1.1.5 via local:/run/knx");
    setenv(run_environment::DeviceFile, deviceFile.c_str(), 1);
    StartOnline(LineWithGears({{0, 6}}), record::ProjectRecord{});
    auto* status = form->findChild<QLabel*>(QStringLiteral("StatusLine"));
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text().toStdString(), "project.db | 1.1.5 via local:/run/knx | Online") << "not told yet";

    std::ofstream(deviceFile) << "address 1.1.5\nmanufacturer 0083\nserial 0083:000004D2\n";
    click("DALI_Plug");  // Disconnect
    click("DALI_Plug");
    clock.advance(100);
    ASSERT_EQ(form->Connected, 1);
    EXPECT_EQ(status->toolTip().toStdString(),
              "Project: /site/hall/project.db | Gateway: 1.1.5 via local:/run/knx | Device: manufacturer 0x0083, "
              "serial 0083:000004D2 | Online");
    EXPECT_EQ(run_context::ShortStatusLine(run_context::FromEnvironment(), true),
              "project.db | 1.1.5 via local:/run/knx | Online")
        << "read after a connection, not from the start";
    // Cut to fit in the gateway's words only: the device and mode stay whole.
    const QString shown = status->text();
    EXPECT_LE(status->fontMetrics().horizontalAdvance(shown), status->width()) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("project.db | 1.1.5"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral(" | serial 0083:000004D2 | Online"))) << shown.toStdString();

    click("DALI_Plug");  // Disconnect: still the device of this run
    EXPECT_EQ(status->toolTip().toStdString(),
              "Project: /site/hall/project.db | Gateway: 1.1.5 via local:/run/knx | Device: manufacturer 0x0083, "
              "serial 0083:000004D2 | Offline");

    unsetenv(run_environment::DeviceFile);
    std::filesystem::remove_all(folder);
}

// A long operation's window lines are put into the log together when the
// window catches up; none is lost or moved, and a question never comes
// before the lines that led to it.
TEST_F(SiteRecord, ALongOperationsLinesReachTheLogInOrderAndBeforeEachQuestion)
{
    StartOnline(LineWithGears({{0, 6}, {1, 6}, {5, 6}}), record::ProjectRecord{});
    std::vector<std::string> lastShown;
    prompter.onAsk = [&](const std::string&) { lastShown.push_back(logLines().back()); };
    prompter.expect("Caution: the current configuration of the gateway may change", PromptAnswer::Ok);
    prompter.expect("Node 0 detected but not present in previus project, add?", PromptAnswer::YesToAll);
    click("Detect");
    EXPECT_TRUE(prompter.allAnswered());
    ASSERT_EQ(lastShown.size(), 2u);
    EXPECT_EQ(lastShown[1], "Detection process is complete") << "shown before the question";
    const std::vector<std::string> log = logLines();
    const std::vector<std::string> run{"Detecting installation", "Node found in position 0", "Node found in position 1",
                                       "Node found in position 5", "Detection process is complete"};
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(run.size())), run);
    EXPECT_GT(control<QTreeWidget>("TreeView1")->topLevelItemCount(), 0);
    prompter.onAsk = nullptr;
}

TEST_F(SiteRecord, TwoProjectsOfOneNameKeepTheirSessionLogsApart)
{
    const std::filesystem::path root = "/state/lumar";
    const auto a = run_context::SessionLogFolder(root, {"/site/a/project.db", ""});
    const auto b = run_context::SessionLogFolder(root, {"/site/b/project.db", ""});
    // Both projects share the file name, so the part after "project.db-" has to come from the rest
    // of the path.
    EXPECT_NE(a, b);
    EXPECT_EQ(a.parent_path(), root);
    EXPECT_EQ(a.filename().string().rfind("project.db-", 0), 0u) << a;
    EXPECT_EQ(a, run_context::SessionLogFolder(root, {"/site/a/project.db", "another gateway"})) << "by project alone";
    EXPECT_EQ(run_context::SessionLogFolder(root, {}), root / "no-project");
}

TEST_F(SiteRecord, EveryWindowLineShowsItsTimeAndEveryAnswerIsKept)
{
    const RunEnvironment run("/site/hall/project.db", "simulated line /site/hall/project.db.line.json");
    StartOnline(LineWithGears({{0, 6}}), record::ProjectRecord{});
    prompter.expect(InitQuestion, PromptAnswer::Cancel);
    click("Reset");

    const std::regex stamped(R"(\d\d:\d\d:\d\d  .+)");
    const QStringList raw = control<QPlainTextEdit>("Memo1")->toPlainText().split('\n');
    ASSERT_FALSE(raw.isEmpty());
    for (const QString& line : raw)
        EXPECT_TRUE(std::regex_match(line.toStdString(), stamped)) << line.toStdString();
    EXPECT_EQ(logLines().back(), "Conected") << "the text after the time is the system's own";

    ASSERT_TRUE(form->SessionFile && form->SessionFile->isOpen());
    const std::filesystem::path path = form->SessionFile->path();
    EXPECT_EQ(path.parent_path(),
              run_context::SessionLogFolder(SessionLog::DefaultFolder(), {"/site/hall/project.db", ""}));
    const std::vector<std::string> kept = FileLines(path);
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(kept.back().substr(21), std::string("Asked \"") + InitQuestion + "\": Cancel");
}

// Return answers a question with its default button: it must be the one
// that changes nothing.
TEST_F(SiteRecord, ReturnNeverReaddressesTheLineNorDropsTheWork)
{
    StartOnline(LineWithGears({{0, 6}}), record::ProjectRecord{});
    prompter.expect(InitQuestion, PromptAnswer::Cancel);
    click("Reset");
    EXPECT_EQ(prompter.safeAnswer(InitQuestion), PromptAnswer::Cancel);

    click("AddNode");
    click("NodeSel_OK");
    prompter.expect("Exit without save changes?", PromptAnswer::No);
    click("Button36");  // Cancel
    EXPECT_EQ(prompter.safeAnswer("Exit without save changes?"), PromptAnswer::No);

    prompter.expect("Save changes?", PromptAnswer::No);
    form->close();
    EXPECT_EQ(prompter.safeAnswer("Save changes?"), PromptAnswer::Yes) << "saving loses nothing";
}

// The report is handed to the client, so it must never write through a link
// that somebody planted where it goes: each file is replaced, the link's
// target is left as it was.
TEST_F(SiteRecord, TheReportReplacesAPlantedLinkAndNeverWritesThroughIt)
{
    startLoaded();
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("lumar-report-link-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::filesystem::path victim = dir / "victim.txt";
    std::ofstream(victim) << "keep me";
    for (const char* ending : {".html", ".pdf"})
        std::filesystem::create_symlink(victim, dir / (std::string("site") + ending));

    form->WriteReport((dir / "site").string());

    EXPECT_EQ(FileLines(victim), std::vector<std::string>{"keep me"});
    for (const char* ending : {".html", ".pdf"}) {
        const std::filesystem::path written = dir / (std::string("site") + ending);
        EXPECT_FALSE(std::filesystem::is_symlink(written)) << written;
        EXPECT_GT(std::filesystem::file_size(written), 0u) << written;
    }
    EXPECT_EQ(FileLines(dir / "site.html").front().rfind('<', 0), 0u) << "the HTML itself";
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"site.html", "site.pdf", "victim.txt"})) << "no temporary file left";
    std::filesystem::remove_all(dir);
}

// The real message box: its default button is the one the window names.
struct DefaultCase {
    // Becomes the suffix of the generated test's name, so it must be unique and made of letters,
    // digits or underscores.
    const char* name;
    PromptButtons buttons;
    PromptAnswer safe;
    QMessageBox::StandardButton expected;
};

class QtPrompterDefault : public ::testing::TestWithParam<DefaultCase> {};

TEST_P(QtPrompterDefault, ReturnPressesTheSafeButton)
{
    const DefaultCase& c = GetParam();
    QtPrompter prompter;
    QMessageBox::StandardButton seen = QMessageBox::NoButton;
    // Queued before askSafely, which blocks in the message box's own event loop; the timer fires
    // inside that loop, once the box is up.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        // Read before the click, because the click closes the box.
        seen = box->standardButton(box->defaultButton());
        box->defaultButton()->click();
    });
    const PromptAnswer answer = prompter.askSafely("Proceed?", CautionCaption, c.buttons, {}, c.safe);
    EXPECT_EQ(seen, c.expected);
    EXPECT_EQ(answer, c.safe);
}

// YesNo appears twice with opposite answers, which shows that the default follows the answer
// passed in and not the set of buttons.
INSTANTIATE_TEST_SUITE_P(
    SiteRecord, QtPrompterDefault,
    ::testing::Values(DefaultCase{"OkCancel", PromptButtons::OkCancel, PromptAnswer::Cancel, QMessageBox::Cancel},
                      DefaultCase{"YesNo", PromptButtons::YesNo, PromptAnswer::No, QMessageBox::No},
                      DefaultCase{"YesNoSaving", PromptButtons::YesNo, PromptAnswer::Yes, QMessageBox::Yes},
                      DefaultCase{"ToAll", PromptButtons::YesNoToAll, PromptAnswer::No, QMessageBox::No}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace

namespace {

// Every run over the installation says how far it is, node by node, and the
// bar agrees with its words.
class NodeProgress : public LineWindowTest {
protected:
    // Takes the pairs of progress text and bar value seen during a run. The bar counts the nodes
    // already finished, in whole percent: with 6 nodes, node 1 gives 0, node 2 gives 16 and node 6
    // gives 83. It therefore stays below 100 while a node is named, and node numbers must start at
    // 1, since node - 1 is unsigned.
    static void ExpectNodeSteps(const std::vector<std::pair<std::string, int>>& seen, unsigned nodes)
    {
        ASSERT_FALSE(seen.empty());
        for (const auto& [text, value] : seen) {
            unsigned node = 0, of = 0;
            ASSERT_EQ(std::sscanf(text.c_str(), "node %u of %u", &node, &of), 2) << text;
            EXPECT_EQ(of, nodes) << text;
            EXPECT_EQ(value, static_cast<int>((node - 1) * 100 / nodes)) << text;
        }
        EXPECT_EQ(seen.front().first.rfind("node 1 of ", 0), 0u) << seen.front().first;
    }
};

TEST_F(NodeProgress, TheInstallationsRecallAndSendTellTheNodeOfAll)
{
    const std::vector<std::pair<int, std::uint8_t>> gears{{0, 6}, {1, 6}, {2, 6}, {3, 6}, {4, 6}, {5, 6}};
    StartOnline(LineWithGears(gears), ProjectWith(gears));
    clickItem(lightsRoot());
    ExpectNodeSteps(ProgressShownDuring([&] { click("BotonRecallGruposTodos"); }), 6);
    EXPECT_TRUE(control<QLabel>("ProgressText")->isHidden()) << "gone when the run has ended";

    prompter.expect("DALI groups and scenes will be programmed", PromptAnswer::Ok);
    ExpectNodeSteps(ProgressShownDuring([&] { click("ButtonSendGroups"); }), 6);
}

}  // namespace
