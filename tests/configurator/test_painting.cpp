// What a long operation paints at each catch-up is what the window would
// show if it were painted afresh: the tree copies the rows it painted before
// and the log paints only its new lines, the others moved up, so a stale
// pixel left in the window's backing store is a fault the user sees.
#include "configurator/CachedRowDelegate.h"
#include "tests/configurator/LineFixture.h"

#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeWidget>
#include <QWindow>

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

// The tree's rows copied from their first paint look as the style paints
// them, in every state a row shows: each case changes a tree whose rows were
// painted and kept, and the cached delegate's paint (then its copy) is
// compared with the style's own delegate.
struct RowLook {
    const char* name;
    std::function<void(QTreeWidget&)> arrange;
};

const RowLook RowLooks[] = {
    {"Plain", [](QTreeWidget&) {}},
    {"SelectedAndCurrent",
     [](QTreeWidget& t) {
         t.setCurrentItem(t.topLevelItem(0)->child(1));
         t.topLevelItem(0)->child(2)->setSelected(true);
     }},
    {"Disabled",
     [](QTreeWidget& t) {
         t.topLevelItem(0)->child(1)->setSelected(true);
         t.setEnabled(false);
     }},
    {"ElidedText", [](QTreeWidget& t) { t.topLevelItem(0)->child(0)->setText(0, QString(80, QLatin1Char('W'))); }},
    {"AnIconPaintedEachTime",
     [](QTreeWidget& t) {
         QPixmap red(12, 12);
         red.fill(Qt::red);
         t.topLevelItem(0)->child(0)->setIcon(0, QIcon(red));
     }},
    {"Collapsed", [](QTreeWidget& t) { t.topLevelItem(0)->setExpanded(false); }},
};

class CachedRows : public ::testing::TestWithParam<RowLook> {};

TEST_P(CachedRows, LookAsTheStylePaintsThem)
{
    QTreeWidget tree;
    tree.setGeometry(0, 0, 256, 120);  // a scroll bar, and rows below it
    tree.setHeaderHidden(true);
    tree.setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree.setUniformRowHeights(true);
    auto* lights = new QTreeWidgetItem(&tree, {QStringLiteral("DALI Lights")});
    for (int n = 0; n < 12; ++n)
        new QTreeWidgetItem(lights, {QStringLiteral("Node %1 - LED").arg(n)});
    new QTreeWidgetItem(&tree, {QStringLiteral("DALI Groups")});
    tree.expandAll();
    tree.show();
    tree.setItemDelegate(new CachedRowDelegate(&tree));
    Fresh(&tree);  // the rows as they first showed, kept
    GetParam().arrange(tree);
    QCoreApplication::processEvents();  // the view's own layout of the change
    const QImage painted = Fresh(&tree);
    const QImage copied = Fresh(&tree);

    tree.setItemDelegate(new QStyledItemDelegate(&tree));
    const QImage styled = Fresh(&tree);
    EXPECT_EQ(painted, styled) << "after the change";
    EXPECT_EQ(copied, styled) << "copied";
}

INSTANTIATE_TEST_SUITE_P(Rows, CachedRows, ::testing::ValuesIn(RowLooks),
                         [](const auto& look) { return std::string(look.param.name); });

}  // namespace
