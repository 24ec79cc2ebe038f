// The tree's rows, painted once and then copied: a row's text is shaped,
// elided and drawn only when the row first shows with that text, state and
// size. A long operation paints the tree at every catch-up while it adds
// rows below those shown, so without this every visible row was laid out
// again for nothing each time.
//
// Contract: a QStyledItemDelegate that paints exactly what its base paints.
// A row is kept as a picture of the view's background, the style's row panel
// and the base's paint, keyed by everything that decides them (text, state,
// features, size, palette, font). Rows it cannot key safely (an icon, a check
// box, a background of their own, a background brush that is not solid) are
// painted by the base each time. The pictures live in QPixmapCache, so their
// memory is bounded by it.
#pragma once

#include <QStyledItemDelegate>

class CachedRowDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
