// What the window tells an installer during long runs: how far a run is,
// with the time it has taken and an estimate of what is left, on the
// window's clock (every exchange of the line fixture takes 200 ms).
#include "tests/configurator/LineFixture.h"

#include <QAbstractTextDocumentLayout>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QStyle>
#include <QCoreApplication>
#include <QLineEdit>
#include <QTableWidget>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <sys/wait.h>
#include <iostream>
#include <sstream>
#include <tuple>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

class ProgressText : public LineWindowTest {
protected:
    // Every text ProgressText showed while `start` ran, in order, once each.
    // With `shot`, a screenshot is taken at the tenth text.
    std::vector<std::string> TextsDuring(const std::function<void()>& start, const std::string& shot = {})
    {
        std::vector<std::string> texts;
        QTimer hook;
        QObject::connect(&hook, &QTimer::timeout, [&] {
            const std::string t = control<QLabel>("ProgressText")->isVisible()
                                      ? control<QLabel>("ProgressText")->text().toStdString()
                                      : "";
            if (t.empty() || (!texts.empty() && texts.back() == t))
                return;
            texts.push_back(t);
            if (texts.size() == 10 && !shot.empty())
                Screenshot(shot);
        });
        hook.start(0);
        start();
        hook.stop();
        return texts;
    }
    static bool Has(const std::vector<std::string>& texts, const std::string& t)
    {
        return std::find(texts.begin(), texts.end(), t) != texts.end();
    }
};

TEST_F(ProgressText, DetectTellsTheAddressTheGearsFoundAndTheTimeLeft)
{
    StartOnline(LineWithGears({{0, 6}, {1, 6}}), record::ProjectRecord{});
    prompter.expect(DetectQuestion, PromptAnswer::Ok);
    prompter.expect("Node 0 detected but not present in previus project, add?", PromptAnswer::NoToAll);
    const auto texts = TextsDuring([&] { click("Detect"); }, "progress-detect");
    ASSERT_FALSE(texts.empty());
    // An answered address takes one exchange (200 ms): 62 to come at that
    // pace. An empty one takes its retry and waits too; the estimate follows
    // the pace measured so far. The text changes at most twice a second, so
    // the first answered address (200 ms in) is not painted on its own.
    EXPECT_EQ(texts.front(), "address 0 of 64, 0 found - 0:00 elapsed");
    EXPECT_FALSE(Has(texts, "address 1 of 64, 1 found - 0:00 elapsed, about 0:13 left"));
    EXPECT_TRUE(Has(texts, "address 2 of 64, 2 found - 0:00 elapsed, about 0:12 left"))
        << ::testing::PrintToString(texts);
    EXPECT_TRUE(Has(texts, "address 32 of 64, 2 found - 0:23 elapsed, about 0:23 left"));
    EXPECT_EQ(texts.back().rfind("address 6", 0), 0u) << texts.back();
    EXPECT_NE(texts.back().find(" 2 found - 0:4"), std::string::npos) << texts.back();
    EXPECT_TRUE(control<QLabel>("ProgressText")->isHidden()) << "gone when the run has ended";
}

TEST_F(ProgressText, TheSearchTellsTheGearsFoundAndThePass)
{
    StartOnline(LineWithGears({{0, 6}, {1, 6}}), record::ProjectRecord{});
    prompter.expect(InitQuestion, PromptAnswer::Ok);
    prompter.expect("Node 0 detected but not present in previus project, add?", PromptAnswer::YesToAll);
    const auto texts = TextsDuring([&] { click("Reset"); });
    ASSERT_FALSE(texts.empty());
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(),
                            [](const std::string& t) { return t.rfind("0 found, pass 1 - ", 0) == 0; }));
    // From the first gear on, the random addresses found judge the line.
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const std::string& t) {
        return t.rfind("1 found of about ", 0) == 0 && t.find(", pass 2 - ") != std::string::npos &&
               t.find(" left in all") != std::string::npos;
    }));
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(),
                            [](const std::string& t) { return t.rfind("2 found of about ", 0) == 0; }));
    EXPECT_TRUE(control<QLabel>("ProgressText")->isHidden());
}

// The bar and its words agree: what the bar shows is the share the text
// tells, for the scan and for the search alike; it never loops.
TEST_F(ProgressText, TheBarShowsTheShareTheTextTells)
{
    StartOnline(LineWithGears({{0, 6}, {1, 6}}), record::ProjectRecord{});
    prompter.expect(DetectQuestion, PromptAnswer::Ok);
    prompter.expect("Node 0 detected but not present in previus project, add?", PromptAnswer::NoToAll);
    const std::vector<std::pair<std::string, int>> seen = ProgressShownDuring([&] { click("Detect"); });
    ASSERT_GT(seen.size(), 10u);
    int last = 0;
    for (const auto& [text, value] : seen) {
        unsigned address = 0;
        ASSERT_EQ(std::sscanf(text.c_str(), "address %u of 64", &address), 1) << text;
        EXPECT_EQ(value, static_cast<int>(address * 100 / 64)) << text;
        EXPECT_GE(value, last) << "never back to the start";
        last = value;
    }
}

// From the first gear found on, the text tells how many the line holds by
// the random addresses found, and the bar stands at that share; before it,
// nothing is known and the bar waits at the start.
TEST_F(ProgressText, TheSearchJudgesTheWholeLineFromTheGearsFound)
{
    StartOnline(LineWithGears({{0, 6}, {1, 6}, {2, 6}, {3, 6}}), record::ProjectRecord{});
    prompter.expect(InitQuestion, PromptAnswer::Ok);
    prompter.expect("Node 0 detected but not present in previus project, add?", PromptAnswer::NoToAll);
    const std::vector<std::pair<std::string, int>> seen = ProgressShownDuring([&] { click("Reset"); });
    unsigned judged = 0;
    int last = 0;
    for (const auto& [text, value] : seen) {
        unsigned found = 0, about = 0;
        if (std::sscanf(text.c_str(), "%u found of about %u,", &found, &about) == 2) {
            ++judged;
            EXPECT_EQ(value, static_cast<int>(found * 100 / about)) << text;
            EXPECT_NE(text.find(" left in all"), std::string::npos) << text;
        } else {
            EXPECT_EQ(value, 0) << text;
        }
        EXPECT_GE(value, last) << "never back to the start: " << text;
        last = value;
    }
    EXPECT_GT(judged, 0u) << ::testing::PrintToString(seen);
}

TEST_F(ProgressText, TheExtensionTellsTheGearsFoundAndThePass)
{
    auto line = LineWithGears({{0, 6}});
    line.gears.push_back(gateway::GearState{});
    line.gears.back().deviceType = 6;
    StartOnline(line, ProjectWith({{0, 6}}));
    prompter.expect(ExtendQuestion, PromptAnswer::Ok);
    prompter.expect("Node 1 detected but not present in previus project, add?", PromptAnswer::Yes);
    const auto texts = TextsDuring([&] { click("Expand"); });
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const std::string& t) {
        return t.rfind("1 found of about ", 0) == 0;
    })) << ::testing::PrintToString(texts);
}

TEST_F(ProgressText, TheGatewaysSearchTellsThePoll)
{
    StartOnline(LineWithGears({{0, 6}}, true), record::ProjectRecord{});
    prompter.expect(InitQuestion, PromptAnswer::Ok);
    prompter.expect("Node 0 detected but not present in previus project, add?", PromptAnswer::Yes);
    const auto texts = TextsDuring([&] { click("Reset"); });
    ASSERT_FALSE(texts.empty());
    // A poll is an exchange (200 ms) and a second's wait.
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const std::string& t) {
        return t.rfind("poll 1 of 76 - 0:01 elapsed, about ", 0) == 0 && t.find(" left at most") != std::string::npos;
    })) << texts.front();
}

}  // namespace

namespace {

// The log a user can read: a long line wraps inside Memo1 and stays one
// line of its text; the session's file has every line with its time.
TEST_F(WindowTest, LongLogLinesWrapAndTheSessionFileKeepsThemStamped)
{
    startLoaded();
    const std::string line = "The device has no physical address, or the device does not respond";
    form->Log(line);
    EXPECT_EQ(logLines().back(), line) << "the window keeps the text as it is";
    const QTextBlock block = control<QPlainTextEdit>("Memo1")->document()->lastBlock();
    EXPECT_GT(block.layout()->lineCount(), 1) << "wrapped";
    EXPECT_FALSE(control<QPlainTextEdit>("Memo1")->horizontalScrollBar()->isVisible());

    ASSERT_TRUE(form->SessionFile && form->SessionFile->isOpen());
    const std::filesystem::path path = form->SessionFile->path();
    EXPECT_EQ(path.parent_path(), std::filesystem::path(std::getenv("XDG_STATE_HOME")) / "lumar" / "no-project");
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    ASSERT_FALSE(lines.empty());
    // "YYYY-MM-DD HH:MM:SS  <the window's line>"
    const std::string& last = lines.back();
    ASSERT_GT(last.size(), 21u);
    EXPECT_EQ(last.substr(21), line);
    EXPECT_EQ(last[4], '-');
    EXPECT_EQ(last[13], ':');
    EXPECT_EQ(last.substr(19, 2), "  ");
    EXPECT_EQ(lines.size(), logLines().size()) << "every line of the window";
    if (const char* dir = std::getenv("LUMAR_SCREENSHOT_DIR"))
        form->grab().save(QString::fromStdString(std::string(dir) + "/log-wrapped.png"));
}

}  // namespace

namespace {

// Readings that explain themselves: level 255 is "not in the scene", the
// grid says what its colours mean, a delete names what it deletes.
class Readings : public WindowTest {
protected:
    void SetUp() override
    {
        record::ProjectRecord rec;
        for (std::uint8_t a : {2, 5}) {
            rec.view(a).address() = a;
            rec.view(a).kind() = record::KindNode;
            rec.view(a).deviceType() = 6;
            for (std::size_t s = 0; s < record::SceneCount; ++s)
                rec.view(a).sceneLevel(s) = 255;
        }
        rec.view(5).sceneLevel(3) = 120;
        rec.ensureGroup(4);
        rec.writeTail();
        storeRecord(store, rec);
        startLoaded();
    }
};

// 255 shows as its number, which is what the edit's change handler reads
// back: the tip says what it means.
TEST_F(Readings, ALevel255ShowsAsItsNumberWithATipAndStays255)
{
    clickItem(lightsRoot()->child(1));
    EXPECT_EQ(control<QLineEdit>("Edit3")->text(), QStringLiteral("255"));
    EXPECT_TRUE(control<QLineEdit>("Edit3")->toolTip().startsWith("Not in this scene (level 255)"));
    EXPECT_EQ(control<QLineEdit>("Edit6")->text(), QStringLiteral("120"));
    EXPECT_FALSE(control<QLineEdit>("Edit6")->toolTip().startsWith("Not in this scene"));
    EXPECT_EQ(form->Project().view(5).sceneLevel(0), 255) << "showing it stores nothing";
    EXPECT_FALSE(form->DataModified);
    // A level typed over it is stored as before.
    control<QLineEdit>("Edit3")->setText(QStringLiteral("40"));
    EXPECT_EQ(form->Project().view(5).sceneLevel(0), 40);
    if (const char* dir = std::getenv("LUMAR_SCREENSHOT_DIR"))
        form->grab().save(QString::fromStdString(std::string(dir) + "/scene-levels.png"));
}

TEST_F(Readings, TheGroupGridHasALegendOfItsColours)
{
    clickItem(groupsRoot());
    ASSERT_NE(control<QLabel>("GridGruposLegend"), nullptr);
    EXPECT_TRUE(control<QLabel>("GridGruposLegend")->isVisible());
    const QString legend = control<QLabel>("GridGruposLegend")->text();
    for (const char* meaning : {"member of the group", "not a member", "no node"})
        EXPECT_TRUE(legend.contains(meaning)) << meaning;
    const QRect grid = control<QTableWidget>("GridGrupos")->geometry();
    EXPECT_GE(control<QLabel>("GridGruposLegend")->y(), grid.bottom()) << "under the grid, not over it";
    if (const char* dir = std::getenv("LUMAR_SCREENSHOT_DIR"))
        form->grab().save(QString::fromStdString(std::string(dir) + "/group-legend.png"));
}

TEST_F(Readings, TheDeleteQuestionNamesWhatItDeletes)
{
    struct Case {
        const char* what;
        std::vector<QTreeWidgetItem*> items;
        std::string question;
        std::string details;
    };
    const Case cases[] = {
        {"one node", {lightsRoot()->child(1)}, "Delete item. Do you really want to continue?", "DALI Led Module (A5)"},
        {"a node and a group",
         {lightsRoot()->child(0), groupsRoot()->child(0)},
         "Delete items. Do you really want to continue?",
         "DALI Led Module (A2)\nDALI Group  (G4)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        control<QTreeWidget>("TreeView1")->clearSelection();
        control<QTreeWidget>("TreeView1")->setCurrentItem(c.items.front());
        for (QTreeWidgetItem* item : c.items)
            item->setSelected(true);
        prompter.expect(c.question, PromptAnswer::No);
        click("Delete");
        ASSERT_FALSE(prompter.details().empty());
        EXPECT_EQ(prompter.details().back(), c.details);
    }
    EXPECT_EQ(form->Project().countNodes(), 2u) << "No deletes nothing";
}

}  // namespace

namespace {

// The program's command line: --help and --version answer at once, with
// status 0 and no display; started on its own it says how it is meant to be
// started.
std::pair<int, std::string> RunProgram(const std::string& arguments)
{
    const std::string command = "env -u QT_QPA_PLATFORM -u DISPLAY -u WAYLAND_DISPLAY '" + std::string(PG_LUMAR_PATH) +
                                "' " + arguments + " 2>&1";
    FILE* p = popen(command.c_str(), "r");
    std::string out;
    char buffer[512];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, p))
        out.append(buffer, n);
    const int status = pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(CommandLine, HelpAndVersionAnswerAtOnceWithStatusZero)
{
    const std::tuple<const char*, const char*> cases[] = {
        {"--help", "Usage: pg_LUMAR [--help] [--version] [--print-pdf IN.html OUT.pdf]\n"},
        {"-h", "Usage: pg_LUMAR [--help] [--version] [--print-pdf IN.html OUT.pdf]\n"},
        {"--version", "pg_LUMAR 1.4.3a\n"},
    };
    for (const auto& [argument, first] : cases) {
        SCOPED_TRACE(argument);
        const auto [status, out] = RunProgram(argument);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(out.rfind(first, 0), 0u) << out;
    }
    EXPECT_NE(RunProgram("--help").second.find("started by\nthe Norvex plug-in, which ets3-host loads"),
              std::string::npos);
}

TEST(CommandLine, WithoutThePluginsPipeTheWindowSaysHowItIsStartedOnce)
{
    QueuedPrompter prompter;
    FakeClock clock;
    std::ostringstream said;
    std::streambuf* cerr = std::cerr.rdbuf(said.rdbuf());
    {
        TForm1 form(prompter, clock, "\\\\.\\pipe\\nobody-serves-this");
        form.show();
        clock.advance(1000);  // the start-up load, on no pipe
    }
    std::cerr.rdbuf(cerr);
    const std::string text = said.str();
    const std::string notice =
        "pg_LUMAR is normally started by the Norvex plug-in from ets3-host (ets3-host --project FILE); "
        "started on its own it works offline";
    EXPECT_EQ(text.find(notice), 0u) << text;
    EXPECT_EQ(text.find(notice, 1), std::string::npos) << "once";
}

// The session's log file says it too, once, beside the window's own lines,
// which stay as they are (the start-up load's "ETS connect fail").
TEST(CommandLine, WithoutThePluginsPipeTheSessionLogSaysHowItIsStartedOnce)
{
    QueuedPrompter prompter;
    FakeClock clock;
    std::ostringstream said;
    std::streambuf* cerr = std::cerr.rdbuf(said.rdbuf());
    std::filesystem::path file;
    {
        TForm1 form(prompter, clock, "\\\\.\\pipe\\nobody-serves-this");
        form.show();
        clock.advance(1000);
        EXPECT_EQ(
            form_user::control<QPlainTextEdit>(form, "Memo1")->toPlainText().count("started by the Norvex plug-in"), 0);
        ASSERT_TRUE(form.SessionFile && form.SessionFile->isOpen());
        file = form.SessionFile->path();
    }
    std::cerr.rdbuf(cerr);
    std::ifstream in(file);
    const std::string logged((std::istreambuf_iterator<char>(in)), {});
    const std::string notice = "pg_LUMAR is normally started by the Norvex plug-in from ets3-host";
    const std::size_t at = logged.find(notice);
    ASSERT_NE(at, std::string::npos) << logged;
    EXPECT_EQ(logged.find(notice, at + 1), std::string::npos) << "once";
    EXPECT_LT(at, logged.find("ETS connect fail")) << "first";
}

}  // namespace

namespace {

// A window that fits: on a screen with room it is the form's 653 x 736; on a
// 1280 x 720 screen at scale 1.5 (853 x 480 available) it fits, and every
// control, the bottom bar's included, can be scrolled into view.
// The bottom bar (progress, its text, "Cancel Operation", "Cancel", "O.K.")
// never scrolls out of sight; the rest of the form scrolls where the screen
// is small, and a window larger than the form gives the room to the tree
// and the log.
TEST_F(WindowTest, TheBottomBarStaysInViewAndTheTreeAndLogTakeTheRoom)
{
    startLoaded();
    control<QProgressBar>("ProgressBar1")->show();
    const int bar = form->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    struct Case {
        const char* what;
        QRect screen;
        QSize size;
    };
    const Case cases[] = {
        {"a large screen", QRect(0, 0, 1920, 1080), QSize(TForm1::FormWidth, TForm1::FormHeight)},
        {"1280 x 720 at 1.5", QRect(0, 0, 853, 480), QSize(TForm1::FormWidth + bar, 440)},
        {"800 x 600", QRect(0, 0, 800, 600), QSize(TForm1::FormWidth + bar, 560)},
        {"smaller than the form's width", QRect(0, 0, 600, 400), QSize(584, 360)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        form->FitInto(c.screen);
        QCoreApplication::processEvents();  // the scroll area lays out
        EXPECT_EQ(form->size(), c.size);
        EXPECT_TRUE(c.screen.contains(form->geometry())) << "within the available area";
        for (QWidget* w : {static_cast<QWidget*>(control<QPushButton>("Button35")),
                           static_cast<QWidget*>(control<QPushButton>("Button36")),
                           static_cast<QWidget*>(control<QProgressBar>("ProgressBar1")),
                           static_cast<QWidget*>(control<QLabel>("ProgressText"))}) {
            const QRect inWindow(w->mapTo(form.get(), QPoint(0, 0)), w->size());
            EXPECT_TRUE(form->rect().contains(inWindow)) << w->objectName().toStdString() << " without scrolling";
        }
        control<QScrollArea>("FormScroll")->ensureWidgetVisible(control<QPushButton>("DALI_Plug"), 0, 0);
        const QRect plug(
            control<QPushButton>("DALI_Plug")->mapTo(control<QScrollArea>("FormScroll")->viewport(), QPoint(0, 0)),
            control<QPushButton>("DALI_Plug")->size());
        EXPECT_TRUE(control<QScrollArea>("FormScroll")->viewport()->rect().contains(plug))
            << "the rest scrolls into view";
        if (const char* dir = std::getenv("LUMAR_SCREENSHOT_DIR"))
            form->grab().save(
                QString::fromStdString(std::string(dir) + "/fit-" + std::to_string(c.screen.width()) + ".png"));
    }

    form->FitInto(QRect(0, 0, 1920, 1080));
    const QSize tree = control<QTreeWidget>("TreeView1")->size();
    const QSize log = control<QPlainTextEdit>("Memo1")->size();
    form->resize(TForm1::FormWidth + 200, TForm1::FormHeight + 300);
    QCoreApplication::processEvents();
    EXPECT_EQ(control<QTreeWidget>("TreeView1")->size(), tree + QSize(200, 150));
    EXPECT_EQ(control<QPlainTextEdit>("Memo1")->size(), log + QSize(200, 150));
    EXPECT_EQ(control<QPushButton>("Button35")->mapTo(form.get(), QPoint(0, 0)).x() +
                  control<QPushButton>("Button35")->width(),
              form->width() - 9)
        << "O.K. keeps its place at the right edge";
    const QRect rightColumn(control<QGroupBox>("GroupDALILight")->mapTo(form.get(), QPoint(0, 0)),
                            control<QGroupBox>("GroupDALILight")->size());
    EXPECT_GE(rightColumn.left(), control<QTreeWidget>("TreeView1")->mapTo(form.get(), QPoint(0, 0)).x() +
                                      control<QTreeWidget>("TreeView1")->width())
        << "the right column makes room for the tree";
    EXPECT_LE(rightColumn.right(), form->width());
    if (const char* dir = std::getenv("LUMAR_SCREENSHOT_DIR"))
        form->grab().save(QString::fromStdString(std::string(dir) + "/fit-larger.png"));
}
}  // namespace
