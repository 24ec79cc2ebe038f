#include "configurator/CachedRowDelegate.h"

#include <QAbstractItemView>
#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>

namespace {

// The brush the view's viewport fills its background with, when the cell's
// picture can start from it: a solid one, so that the picture is the same
// wherever it lands.
const QBrush* SolidBackground(const QStyleOptionViewItem& option)
{
    const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
    if (!view || !view->viewport()->autoFillBackground())
        return nullptr;
    const QWidget* viewport = view->viewport();
    const QBrush& brush = viewport->palette().brush(viewport->backgroundRole());
    return brush.style() == Qt::SolidPattern ? &brush : nullptr;
}

// Everything the style's paint of the cell depends on; empty when the cell
// has more than text on its own background.
QString CellKey(const QStyleOptionViewItem& cell, const QBrush& background, qreal dpr)
{
    if (!cell.icon.isNull() || (cell.features & QStyleOptionViewItem::HasCheckIndicator) ||
        cell.backgroundBrush.style() != Qt::NoBrush)
        return {};
    return QStringLiteral("lumar-row:%1:%2:%3:%4x%5:%6:%7:%8:%9:%10:%11:%12")
        .arg(cell.text)
        .arg(int(cell.state))
        .arg(int(cell.features))
        .arg(cell.rect.width())
        .arg(cell.rect.height())
        .arg(cell.palette.cacheKey())
        .arg(int(cell.palette.currentColorGroup()))
        .arg(cell.font.key())
        .arg(int(cell.displayAlignment))
        .arg(int(cell.textElideMode))
        .arg(background.color().rgba())
        .arg(dpr);
}

}  // namespace

void CachedRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    const QBrush* background = SolidBackground(option);
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
    const QString key = background && option.rect.isValid() ? CellKey(cell, *background, dpr) : QString();
    if (key.isEmpty()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QPixmap picture;
    if (!QPixmapCache::find(key, &picture)) {
        picture = QPixmap(option.rect.size() * dpr);
        picture.setDevicePixelRatio(dpr);
        picture.fill(background->color());
        QPainter p(&picture);
        p.translate(-option.rect.topLeft());
        // What the view paints under the cell before it asks the delegate.
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : nullptr;
        if (style)
            style->drawPrimitive(QStyle::PE_PanelItemViewRow, &option, &p, widget);
        QStyledItemDelegate::paint(&p, option, index);
        p.end();
        QPixmapCache::insert(key, picture);
    }
    painter->drawPixmap(option.rect.topLeft(), picture);
}
