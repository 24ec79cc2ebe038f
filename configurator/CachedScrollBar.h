// A vertical scroll bar painted from rows of pictures the style painted
// before. A long operation moves the tree's and the log's bars at every
// catch-up; the style fills their tall gradients through Qt's thread pool
// (a fill of more than about a hundred rows is cut into pieces for it), so
// each paint cost two thread wake-ups besides the paint itself, and the bar
// being transparent made its parents paint behind it.
//
// How: along a vertical bar every row is the same except near the groove's
// two ends and the slider's two ends (the style's gradients run across the
// bar). A bar whose slider starts at s and ends at e is therefore its
// reference rows: the rows above s + Reach from a picture whose slider
// starts at s (or, when s is far down, at a fixed place, with a plain groove
// row repeated down to s), the rows below e - Reach likewise from a picture
// whose slider ends at e, and a slider row repeated between. The pictures
// are painted by the style with a slider of its least length, kept per look
// (size, state, palette, pixel ratio), and a few per bar suffice: the slider
// sits at the top or the bottom most of the time.
//
// Contract: what the bar shows is what the style paints. Composed only on
// the raster engine without scaling, at a whole pixel ratio, for a style
// whose bar is opaque and not transient, with a slider of 2 * Reach + 1 rows
// or more, while the pointer is neither over the bar nor pressing it (the
// style's hover and pressed looks depend on state the bar does not expose);
// otherwise the style paints it. Horizontal bars are always the style's.
#pragma once

#include <QImage>
#include <QScrollBar>

#include <map>
#include <tuple>

class QPainter;
class QStyleOptionSlider;

class CachedScrollBar final : public QScrollBar {
public:
    // Rows either side of a slider's or a groove's end that may differ from
    // a plain row: the styles at hand draw an outline and a contrast line.
    static constexpr int Reach = 3;
    // Pictures kept per bar before they are dropped and painted again.
    static constexpr std::size_t MaxPictures = 16;

    explicit CachedScrollBar(Qt::Orientation orientation, QWidget* parent = nullptr);

    // What the bar's paint event paints when the pointer is not on it, on
    // any painter; and whether the last paint was composed.
    void paint(QPainter& painter);
    bool lastPaintComposed() const { return composed_; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // A picture of the bar with its slider at the style's least length,
    // starting at `start` (logical rows), at `dpr` device pixels per pixel.
    const QImage* Picture(const QStyleOptionSlider& look, int start, qreal dpr);
    bool Compose(const QStyleOptionSlider& option, qreal dpr);
    void UpdateOpacity();

    using Key = std::tuple<int, int, qint64, int, qreal, int>;  // w, h, palette, state, dpr, start
    std::map<Key, QImage> pictures_;
    QImage frame_;  // the bar as composed for the last paint
    bool composable_ = false;  // vertical, and the style's bar is opaque
    bool pressed_ = false;
    bool composed_ = false;
};
