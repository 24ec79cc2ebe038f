// The progress bar painted from columns of pictures the style painted
// before. A long operation moves the bar at every catch-up, and the style's
// bar is rounded, outlined and shaded with antialiased paths: the dearest
// paint of a catch-up after the tree's new rows.
//
// How: across the bar every column is the same except near the groove's two
// ends and the fill's end (the style's gradients run down the bar). A bar
// filled up to column f is therefore, left of f - Reach, the left end and a
// plain filled column repeated; around f, the same columns of a picture
// filled up to a fixed column; right of f + Reach, the empty bar. Fills that
// end near either end of the groove are pictures of their own. So a run of
// any length is painted from a handful of pictures, kept per look (size,
// state, palette, pixel ratio).
//
// Contract: what the bar shows is what the style paints. Set as the style
// of a progress bar; it composes only the style it stands for when that is
// Fusion, for a horizontal bar filled from the left, without text, neither
// empty, full nor busy, on the raster engine without scaling at a whole
// pixel ratio, in front of one solid colour (the pictures' edges blend with
// it). Everything else goes to the style as it is.
#pragma once

#include <QImage>
#include <QProxyStyle>

#include <map>
#include <tuple>

class QStyleOptionProgressBar;

class ProgressBarPictures final : public QProxyStyle {
public:
    // Columns either side of an end that may differ from a plain column.
    static constexpr int Reach = 4;
    static constexpr std::size_t MaxPictures = 32;

    // Stands for `base` (owned), or for the platform's default style.
    explicit ProgressBarPictures(QStyle* base = nullptr) : QProxyStyle(base) {}

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;

    // Whether the last bar painted was composed (for the tests).
    bool lastPaintComposed() const { return composed_; }

private:
    bool Compose(const QStyleOptionProgressBar& bar, QPainter& painter, const QWidget* widget) const;
    // The bar filled over its first `filled` columns of contents.
    const QImage* Picture(const QStyleOptionProgressBar& bar, int filled, qreal dpr, const QColor& backdrop,
                          const QWidget* widget) const;

    // w, h, palette, state, dpr, the colour behind, filled
    using Key = std::tuple<int, int, qint64, int, qreal, QRgb, int>;
    mutable std::map<Key, QImage> pictures_;
    mutable QImage frame_;
    mutable bool composed_ = false;
};
