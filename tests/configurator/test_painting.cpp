// The window's painting is Qt's own: what a long operation paints at each
// catch-up is what the window would show if it were painted afresh (the log
// paints only its new lines, the others moved up, so a stale pixel left in
// the window's backing store is a fault the user sees), and a text in a
// script whose letters join is drawn joined, as Qt shapes it.
#include "common/RunEnvironment.h"
#include "tests/configurator/LineFixture.h"

#include <QFont>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <QTreeWidget>
#include <QWindow>

#include <algorithm>
#include <cstdlib>

namespace {

// `w` painted afresh, as a full repaint would show it.
QImage Fresh(QWidget* w) { return w->grab().toImage().convertToFormat(QImage::Format_RGB32); }

class CatchUpPainting : public LineWindowTest {
protected:
    // What the window's backing store holds where `w` is.
    QImage Shown(QWidget* w) const
    {
        const QPoint at = w->mapTo(form.get(), QPoint(0, 0));
        return QGuiApplication::primaryScreen()
            ->grabWindow(form->windowHandle()->winId(), at.x(), at.y(), w->width(), w->height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }

    void StartOnlineWithGears(int gears)
    {
        std::vector<std::pair<int, std::uint8_t>> line;
        for (int a = 0; a < gears; ++a)
            line.emplace_back(a, 6);
        StartOnline(LineWithGears(line), ProjectWith(line));  // nothing to ask
    }
    // Runs Detect and compares, at every catch-up, the backing store with a
    // fresh paint of each of `widgets`; returns how many catch-ups were
    // compared and the names of those that differed.
    std::pair<int, std::vector<std::string>> CompareDuringDetect(const std::vector<QWidget*>& widgets)
    {
        int compared = 0;
        std::vector<std::string> differing;
        QTimer hook;
        QObject::connect(&hook, &QTimer::timeout, [&] {
            if (FramesSince(0).empty())
                return;
            // What the window marked for painting is painted first, as the
            // next catch-up would.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
            if (Shown(form.get()).isNull())
                return;  // not flushed to the screen yet
            ++compared;
            for (QWidget* w : widgets)
                if (Shown(w) != Fresh(w))
                    differing.push_back(w->objectName().toStdString() + " at catch-up " + std::to_string(compared));
        });
        hook.start(0);
        prompter.expect(DetectQuestion, PromptAnswer::Ok);
        click("Detect");
        hook.stop();
        return {compared, differing};
    }
};

// Thirty gears: the tree's new rows go below what it shows after the first
// dozen, and the log scrolls after its first lines, so both the rows that
// must be painted and those that must not are crossed.
TEST_F(CatchUpPainting, TheTreeAndTheLogShowWhatAFreshPaintShows)
{
    StartOnlineWithGears(30);
    const auto [compared, differing] =
        CompareDuringDetect({control<QTreeWidget>("TreeView1"), control<QPlainTextEdit>("Memo1")});
    EXPECT_GE(compared, 10);
    EXPECT_TRUE(differing.empty()) << "stale: " << ::testing::PrintToString(differing);
    EXPECT_EQ(control<QTreeWidget>("TreeView1")->topLevelItem(0)->childCount(), 30);
}

// The log follows its end while a long operation adds lines, a catch-up's
// lines moving it once; a reader who scrolled up is left where he reads.
TEST_F(CatchUpPainting, TheLogFollowsItsEndUnlessTheReaderScrolledUp)
{
    StartOnlineWithGears(30);
    QScrollBar* bar = control<QPlainTextEdit>("Memo1")->verticalScrollBar();
    int followed = 0;
    bool scrolledUp = false;
    QTimer hook;
    QObject::connect(&hook, &QTimer::timeout, [&] {
        if (scrolledUp || bar->maximum() == 0)
            return;
        followed += bar->value() == bar->maximum();
        if (followed == 3) {
            bar->setValue(1);  // the reader goes back a line or so
            scrolledUp = true;
        }
    });
    hook.start(0);
    prompter.expect(DetectQuestion, PromptAnswer::Ok);
    click("Detect");
    hook.stop();
    EXPECT_EQ(followed, 3) << "the log did not show its newest line";
    EXPECT_EQ(bar->value(), 1) << "the log moved away from what the reader scrolled to";
    EXPECT_GT(bar->maximum(), 1);
}

// A project whose name is Arabic ("the lighting project"): its letters join,
// and each takes another glyph where it joins a neighbour than it has alone.
constexpr const char* ArabicName = "\u0645\u0634\u0631\u0648\u0639 \u0627\u0644\u0625\u0646\u0627\u0631\u0629";

// The glyphs of `text` as Qt lays it out in `font` on one line, in the
// order they are drawn.
std::vector<quint32> Glyphs(const QString& text, const QFont& font)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    std::vector<quint32> glyphs;
    for (const QGlyphRun& run : layout.glyphRuns())
        for (quint32 glyph : run.glyphIndexes())
            glyphs.push_back(glyph);
    return glyphs;
}

// What an unshaped text shows: every letter in the form it has alone.
std::vector<quint32> IsolatedForms(const QString& text, const QFont& font)
{
    std::vector<quint32> glyphs;
    for (const QChar letter : text) {
        const std::vector<quint32> alone = Glyphs(QString(letter), font);
        glyphs.insert(glyphs.end(), alone.begin(), alone.end());
    }
    return glyphs;
}

// A shaped text has glyphs that no letter has alone (the joining forms);
// an unshaped one is its letters' isolated forms, in some order.
::testing::AssertionResult Joined(const std::vector<quint32>& drawn, const QString& text, const QFont& font)
{
    if (drawn.empty() || std::count(drawn.begin(), drawn.end(), 0u) > 0)
        return ::testing::AssertionFailure() << "no font here draws Arabic (scripts/install-deps.sh)";
    std::vector<quint32> shaped = drawn;
    std::vector<quint32> isolated = IsolatedForms(text, font);
    std::sort(shaped.begin(), shaped.end());
    std::sort(isolated.begin(), isolated.end());
    if (shaped == isolated)
        return ::testing::AssertionFailure() << "drawn with the letters' isolated forms: not shaped";
    return ::testing::AssertionSuccess();
}

// `w` as it paints itself, and as it would with its font's shaping turned
// off: the two differ where the window's text is shaped.
QImage PaintedUnshaped(QWidget* w)
{
    const QFont font = w->font();
    QFont unshaped = font;
    unshaped.setStyleStrategy(QFont::PreferNoShaping);
    w->setFont(unshaped);
    const QImage image = Fresh(w);
    w->setFont(font);
    return image;
}

class ShapedText : public LineWindowTest {
protected:
    ShapedText() { setenv(run_environment::ProjectFile, (std::string("/site/") + ArabicName + ".db").c_str(), 1); }
    ~ShapedText() override { unsetenv(run_environment::ProjectFile); }
    const QString name = QString::fromUtf8(ArabicName);
};

TEST_F(ShapedText, AnArabicProjectNameIsDrawnJoinedInTheTitleTheStatusLineAndTheLog)
{
    StartOnline(LineWithGears({{0, 6}}), record::ProjectRecord{});
    EXPECT_TRUE(form->windowTitle().contains(name)) << form->windowTitle().toStdString();

    auto* status = control<QLabel>("StatusLine");
    ASSERT_TRUE(status->text().contains(name)) << status->text().toStdString();
    EXPECT_TRUE(Joined(Glyphs(status->text(), status->font()), status->text(), status->font())) << "status line";
    EXPECT_TRUE(Fresh(status) != PaintedUnshaped(status)) << "the status line is painted unshaped";

    // The log's last line in the font its document draws it with.
    form->Log(name.toStdString());
    auto* log = control<QPlainTextEdit>("Memo1");
    const QString last = log->document()->lastBlock().text();
    const QFont logFont = log->document()->defaultFont();
    ASSERT_TRUE(last.endsWith(name)) << last.toStdString();
    EXPECT_TRUE(Joined(Glyphs(last, logFont), last, logFont)) << "log";
    EXPECT_TRUE(Fresh(log) != PaintedUnshaped(log)) << "the log is painted unshaped";
    Screenshot("arabic-project");
}

}  // namespace
