// The tree's rows, painted once and then copied: a row's text is shaped,
// elided and drawn only when the row first shows with that text, state and
// size. A long operation paints the tree at every catch-up while it adds
// rows below those shown, so without this every visible row was laid out
// again for nothing each time.
//
// Contract: a QStyledItemDelegate that paints exactly what its base paints.
// A cell is kept as a picture of the view's background, the style's row panel
// and the base's paint, found again only by an exact match of everything that
// decides them (text, state, features, size, palette, font, alignment, the
// background's colour, the device's pixel ratio). Cells it cannot match that
// way (an icon, a check box, a background of their own, a viewport whose
// background is not one solid colour) and paints that are not copied pixel
// for pixel (another engine than the raster one, a scaled painter) are
// painted by the base each time. At
// most MaxPictures are kept; past that the pictures are dropped and painted
// again as they show.
#pragma once

#include <QFont>
#include <QHash>
#include <QPixmap>
#include <QStyledItemDelegate>

#include <vector>

class CachedRowDelegate final : public QStyledItemDelegate {
public:
    // Twice the rows a tree of this window shows, in two states each: about
    // 2.5 MB of pictures at most.
    static constexpr int MaxPictures = 128;

    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    // Everything but the text that the cell's look depends on.
    struct Look {
        int state = 0;
        int features = 0;
        QSize size;
        qint64 palette = 0;
        int colorGroup = 0;
        QFont font;
        int alignment = 0;
        int elide = 0;
        QRgb background = 0;
        qreal dpr = 1;
        bool operator==(const Look&) const = default;
    };
    struct Picture {
        Look look;
        QPixmap pixmap;
    };
    const QPixmap* Find(const QString& text, const Look& look) const;
    void Keep(const QString& text, const Look& look, const QPixmap& pixmap) const;

    mutable QHash<QString, std::vector<Picture>> pictures_;  // by the cell's text
    mutable int kept_ = 0;
};
