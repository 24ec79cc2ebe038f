// What a long operation paints at each catch-up is what the window would
// show if it were painted afresh: the tree copies the rows it painted before
// and the log paints only its new lines, the others moved up, so a stale
// pixel left in the window's backing store is a fault the user sees.
#include "configurator/AppendedRows.h"
#include "configurator/CachedRowDelegate.h"
#include "configurator/CachedScrollBar.h"
#include "configurator/ProgressBarPictures.h"
#include "tests/configurator/LineFixture.h"

#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPlainTextEdit>
#include <QPaintEvent>
#include <QProgressBar>
#include <QStyleFactory>
#include <QStyleOptionProgressBar>
#include <QScreen>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QStyledItemDelegate>
#include <QTest>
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
    // The row that was last gains a sibling below it, as at every node found.
    {"ARowAddedBelowTheLast",
     [](QTreeWidget& t) { new QTreeWidgetItem(t.topLevelItem(0), {QStringLiteral("Node 12 - LED")}); }},
    {"ARowGainsChildren",
     [](QTreeWidget& t) {
         new QTreeWidgetItem(t.topLevelItem(0)->child(1), {QStringLiteral("Channel")});
         t.topLevelItem(0)->child(1)->setExpanded(true);
     }},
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

// A bar composed from the style's earlier pictures looks as the style paints
// it, wherever its slider is: at either end of the groove (where the log's
// and the tree's sit), a row or a few from them, in the middle, short and
// long, on bars of the window's heights, at one and two device pixels per
// pixel, enabled or not.
struct BarLook {
    const char* name;
    int height;
    int maximum;
    int pageStep;
    qreal dpr;
    bool enabled = true;
};

const BarLook BarLooks[] = {
    {"Log", 194, 120, 11, 1},
    {"Tree", 262, 40, 14, 1},
    {"LeastSlider", 262, 100000, 10, 1},
    {"LongSlider", 194, 8, 60, 1},
    {"Short", 90, 30, 5, 1},
    {"TwoPixelsPerPixel", 194, 60, 11, 2},
    {"Disabled", 194, 60, 11, 1, false},
};

// The bar as it paints itself on a device of `dpr` device pixels per pixel,
// as on a screen of that ratio (a widget's render onto such a device would
// paint it at its own ratio and scale the picture).
QImage Painted(CachedScrollBar& bar, qreal dpr)
{
    QImage image(bar.size() * dpr, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::magenta);  // nothing of it may show through
    QPainter painter(&image);
    bar.paint(painter);
    return image;
}

// The bar as the style paints it straight onto such a device.
struct StyledBar : QScrollBar {
    StyledBar() : QScrollBar(Qt::Vertical) {}
    QImage Painted(qreal dpr) const
    {
        QStyleOptionSlider option;
        initStyleOption(&option);
        option.subControls = QStyle::SC_All;
        QImage image(size() * dpr, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(dpr);
        image.fill(Qt::magenta);
        QPainter painter(&image);
        style()->drawComplexControl(QStyle::CC_ScrollBar, &option, &painter, this);
        return image;
    }
};

class CachedBars : public ::testing::TestWithParam<BarLook> {};

TEST_P(CachedBars, LookAsTheStylePaintsThemWhereverTheSliderIs)
{
    const BarLook& look = GetParam();
    CachedScrollBar cached(Qt::Vertical);
    StyledBar styled;
    int composed = 0;
    std::vector<int> differing;
    for (QScrollBar* bar : std::initializer_list<QScrollBar*>{&cached, &styled}) {
        bar->resize(bar->sizeHint().width(), look.height);
        bar->setRange(0, look.maximum);
        bar->setPageStep(look.pageStep);
        bar->setEnabled(look.enabled);
    }
    std::vector<int> values;
    for (int v = 0; v <= std::min(look.maximum, 400); ++v)
        values.push_back(v);
    for (int v = look.maximum; v > look.maximum - 20 && v > 400; --v)
        values.push_back(v);
    values.push_back(look.maximum / 2);
    for (int v : values) {
        cached.setValue(v);
        styled.setValue(v);
        const QImage mine = Painted(cached, look.dpr);
        composed += cached.lastPaintComposed();
        if (mine != styled.Painted(look.dpr))
            differing.push_back(v);
    }
    EXPECT_EQ(composed, int(values.size())) << "painted by the style, not composed";
    EXPECT_TRUE(differing.empty()) << "differs at values " << ::testing::PrintToString(differing);
}

INSTANTIATE_TEST_SUITE_P(Bars, CachedBars, ::testing::ValuesIn(BarLooks),
                         [](const auto& look) { return std::string(look.param.name); });

// More looks than a bar keeps pictures of (a bar of forty heights, its
// slider in the middle and then at the top of each): paints that take two
// new pictures and paints that take one alternate, so the cache fills up
// between the two pictures of a paint, and its room must be made before the
// first is taken.
TEST(CachedBar, MoreLooksThanItKeepsStillLookAsTheStylePaintsThem)
{
    CachedScrollBar cached(Qt::Vertical);
    StyledBar styled;
    std::vector<std::pair<int, int>> differing;
    int composed = 0;
    for (int height = 150; height < 190; ++height) {
        for (int value : {50, 0}) {
            for (QScrollBar* bar : std::initializer_list<QScrollBar*>{&cached, &styled}) {
                bar->resize(bar->sizeHint().width(), height);
                bar->setRange(0, 100);
                bar->setValue(value);
            }
            if (Painted(cached, 1) != styled.Painted(1))
                differing.emplace_back(height, value);
            composed += cached.lastPaintComposed();
        }
    }
    EXPECT_EQ(composed, 80);
    EXPECT_TRUE(differing.empty()) << "differs at (height, value) " << ::testing::PrintToString(differing);
}

// Where composing would guess (a horizontal bar, a scaled painter, a pixel
// ratio between whole pixels) the style paints the bar.
TEST(CachedBar, LeavesToTheStyleWhatItCannotCopyPixelForPixel)
{
    CachedScrollBar vertical(Qt::Vertical);
    vertical.resize(vertical.sizeHint().width(), 194);
    vertical.setRange(0, 50);
    StyledBar styled;
    styled.resize(vertical.size());
    styled.setRange(0, 50);
    EXPECT_EQ(Painted(vertical, 1.5), styled.Painted(1.5));
    EXPECT_FALSE(vertical.lastPaintComposed()) << "at 1.5 device pixels per pixel";

    CachedScrollBar horizontal(Qt::Horizontal);
    horizontal.resize(194, horizontal.sizeHint().height());
    horizontal.setRange(0, 50);
    Painted(horizontal, 1);
    EXPECT_FALSE(horizontal.lastPaintComposed());
}

// The progress bar composed from the style's pictures looks as the style
// paints it at every value of a run, on the window's bar and others, at one
// and two device pixels per pixel, enabled or not, in front of the colour
// behind it.
struct ProgressLook {
    const char* name;
    QSize size;
    int maximum;
    qreal dpr;
    bool enabled = true;
};

const ProgressLook ProgressLooks[] = {
    {"TheWindowsBar", {150, 18}, 100, 1},
    {"ADetectsSteps", {150, 18}, 64, 1},
    {"FinerThanItsColumns", {150, 18}, 1000, 1},
    {"Wide", {400, 24}, 100, 1},
    {"Narrow", {40, 18}, 100, 1},
    {"TwoPixelsPerPixel", {150, 18}, 100, 2},
    {"Disabled", {150, 18}, 100, 1, false},
};

struct OptionedBar : QProgressBar {
    QStyleOptionProgressBar Option() const
    {
        QStyleOptionProgressBar option;
        initStyleOption(&option);
        return option;
    }
};

class CachedProgress : public ::testing::TestWithParam<ProgressLook> {};

TEST_P(CachedProgress, LooksAsTheStylePaintsItAtEveryValue)
{
    const ProgressLook& look = GetParam();
    QWidget behind;
    QPalette palette = behind.palette();
    palette.setColor(QPalette::Window, QColor(0xD4, 0xD0, 0xC8));
    behind.setPalette(palette);
    behind.setAutoFillBackground(true);
    auto* bar = new OptionedBar;
    bar->setParent(&behind);
    bar->resize(look.size);
    bar->setRange(0, look.maximum);
    bar->setTextVisible(false);
    bar->setEnabled(look.enabled);
    ProgressBarPictures pictures;
    pictures.setBaseStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QStyle* fusion = pictures.baseStyle();

    const auto paint = [&](QStyle* style, const QStyleOptionProgressBar& option) {
        QImage image(look.size * look.dpr, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(look.dpr);
        image.fill(palette.color(QPalette::Window));
        QPainter painter(&image);
        style->drawControl(QStyle::CE_ProgressBar, &option, &painter, bar);
        return image;
    };
    int composed = 0;
    std::vector<int> differing;
    for (int v = 0; v <= look.maximum; ++v) {
        bar->setValue(v);
        const QStyleOptionProgressBar option = bar->Option();
        const QImage mine = paint(&pictures, option);
        composed += pictures.lastPaintComposed();
        if (mine != paint(fusion, option))
            differing.push_back(v);
    }
    EXPECT_GE(composed, look.maximum * 3 / 4) << "mostly painted by the style, not composed";
    EXPECT_TRUE(differing.empty()) << "differs at values " << ::testing::PrintToString(differing);
}

INSTANTIATE_TEST_SUITE_P(Bars, CachedProgress, ::testing::ValuesIn(ProgressLooks),
                         [](const auto& look) { return std::string(look.param.name); });

// Bars of more sizes than the pictures kept, each half way through its run
// and then near its start: paints that take two new pictures (the fill to
// its fixed column, the empty bar) and paints that take one alternate, so
// the cache fills up between the two pictures of a paint.
TEST(CachedProgressSizes, MoreThanItKeepsStillLookAsTheStylePaintsThem)
{
    QWidget behind;
    behind.setAutoFillBackground(true);
    auto* bar = new OptionedBar;
    bar->setParent(&behind);
    bar->setTextVisible(false);
    ProgressBarPictures pictures(QStyleFactory::create(QStringLiteral("Fusion")));
    const auto paint = [&](QStyle* style, const QStyleOptionProgressBar& option) {
        QImage image(bar->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(behind.palette().color(QPalette::Window));
        QPainter painter(&image);
        style->drawControl(QStyle::CE_ProgressBar, &option, &painter, bar);
        return image;
    };
    std::vector<std::pair<int, int>> differing;
    int composed = 0;
    const int widths = 2 * int(ProgressBarPictures::MaxPictures);
    for (int width = 100; width < 100 + widths; ++width) {
        for (int value : {50, 3}) {
            bar->resize(width, 18);
            bar->setValue(value);
            const QStyleOptionProgressBar option = bar->Option();
            const QImage mine = paint(&pictures, option);
            composed += pictures.lastPaintComposed();
            if (mine != paint(pictures.baseStyle(), option))
                differing.emplace_back(width, value);
        }
    }
    EXPECT_EQ(composed, 2 * widths);
    EXPECT_TRUE(differing.empty()) << "differs at (width, value) " << ::testing::PrintToString(differing);
}

// On the window the bar in front of the form composes and shows what the
// style alone shows there.
TEST(CachedProgressOnAWindow, ShowsWhatTheStyleShows)
{
    QWidget window;
    window.resize(300, 60);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, QColor(0xD4, 0xD0, 0xC8));
    window.setPalette(palette);
    window.setAutoFillBackground(true);
    auto* holder = new QWidget(&window);  // fills nothing: the form's colour shows through
    holder->setGeometry(0, 20, 300, 40);
    auto* bar = new QProgressBar(holder);
    bar->setGeometry(8, 10, 150, 18);
    bar->setTextVisible(false);
    bar->setValue(37);
    ProgressBarPictures pictures;
    const QImage styled = window.grab().toImage();
    bar->setStyle(&pictures);
    const QImage mine = window.grab().toImage();
    EXPECT_TRUE(pictures.lastPaintComposed());
    EXPECT_EQ(mine, styled);
    bar->setStyle(nullptr);
}

// A tree laid out after rows were appended repaints only what they moved and
// then shows what a fresh paint shows; anything but appends gets the view's
// own full repaint.
class TreeAppends : public ::testing::Test {
protected:
    void SetUp() override
    {
        window.resize(256, 140);
        tree = new QTreeWidget(&window);
        tree->setGeometry(0, 0, 256, 140);
        tree->setHeaderHidden(true);
        tree->setUniformRowHeights(true);
        lights = new QTreeWidgetItem(tree, {QStringLiteral("DALI Lights")});
        for (int n = 0; n < 3; ++n)
            Add();
        auto* groups = new QTreeWidgetItem(tree, {QStringLiteral("DALI Groups")});
        new QTreeWidgetItem(groups, {QStringLiteral("DALI Group (G0)")});
        tree->expandAll();
        rows = new AppendedRows(*tree);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        tree->viewport()->installEventFilter(&painted);
        Settle();
    }
    void Add() { new QTreeWidgetItem(lights, {QStringLiteral("Node %1 - LED").arg(lights->childCount())}); }
    // Paints what was marked, as the window's next catch-up does.
    void Settle()
    {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
        painted.region = QRegion();
    }
    QRegion LayOutAndPaint()
    {
        rows->layOut();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
        return std::exchange(painted.region, QRegion());
    }
    QImage Shown() const
    {
        const QPoint at = tree->viewport()->mapTo(&window, QPoint(0, 0));
        return QGuiApplication::primaryScreen()
            ->grabWindow(window.windowHandle()->winId(), at.x(), at.y(), tree->viewport()->width(),
                         tree->viewport()->height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }
    struct PaintRegions : QObject {
        QRegion region;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Paint)
                region += static_cast<QPaintEvent*>(e)->region();
            return false;
        }
    };
    QWidget window;
    QTreeWidget* tree = nullptr;
    QTreeWidgetItem* lights = nullptr;
    AppendedRows* rows = nullptr;
    PaintRegions painted;
};

TEST_F(TreeAppends, PaintsFromTheFirstNewRowDownAndShowsWhatAFreshPaintShows)
{
    Add();
    Add();
    const QRegion region = LayOutAndPaint();
    const QRect first = tree->visualItemRect(lights->child(3));
    EXPECT_EQ(region.boundingRect().top(), first.top());
    EXPECT_EQ(region.boundingRect().bottom(), tree->viewport()->height() - 1);
    EXPECT_EQ(Shown(), Fresh(tree->viewport()));
}

TEST_F(TreeAppends, RowsBelowWhatTheTreeShowsPaintNothing)
{
    while (tree->visualItemRect(lights->child(lights->childCount() - 1)).top() < tree->viewport()->height())
        Add();
    LayOutAndPaint();
    Add();
    EXPECT_TRUE(LayOutAndPaint().isEmpty());
    EXPECT_EQ(Shown(), Fresh(tree->viewport()));
}

TEST_F(TreeAppends, AnythingButAppendsRepaintsAllTheTreeShows)
{
    delete lights->child(0);
    Add();
    EXPECT_EQ(LayOutAndPaint().boundingRect(), tree->viewport()->rect());
    EXPECT_EQ(Shown(), Fresh(tree->viewport()));
}

}  // namespace
