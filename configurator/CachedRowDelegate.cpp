#include "configurator/CachedRowDelegate.h"

#include "configurator/OnScreenPixels.h"

#include <QAbstractItemView>
#include <QPainter>

#include <optional>

namespace {

// The colour the view's viewport fills its background with, when the cell's
// picture can start from it: a solid one, so that the picture is the same
// wherever it lands.
std::optional<QColor> SolidBackground(const QStyleOptionViewItem& option)
{
    const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
    if (!view || !view->viewport()->autoFillBackground())
        return std::nullopt;
    const QWidget* viewport = view->viewport();
    const QBrush& brush = viewport->palette().brush(viewport->backgroundRole());
    if (brush.style() != Qt::SolidPattern)
        return std::nullopt;
    return brush.color();
}

// A cell that is its text on the view's background and nothing else.
bool TextOnly(const QStyleOptionViewItem& cell)
{
    return cell.icon.isNull() && !(cell.features & QStyleOptionViewItem::HasCheckIndicator) &&
           cell.backgroundBrush.style() == Qt::NoBrush && cell.rect.isValid();
}

// The states a tree view sets for the branch it draws beside the cell (a
// sibling below, children, open): the cell's own paint does not depend on
// them, and the row above a new one gains a sibling at every node found.
constexpr QStyle::State TreeLines = QStyle::State_Sibling | QStyle::State_Children | QStyle::State_Open;

}  // namespace

void CachedRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    const std::optional<QColor> background = SolidBackground(option);
    if (!background || !TextOnly(cell) || !OnScreenPixels(*painter)) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
    const Look look{int(cell.state & ~TreeLines),
                    int(cell.features),
                    cell.rect.size(),
                    cell.palette.cacheKey(),
                    int(cell.palette.currentColorGroup()),
                    cell.font,
                    int(cell.displayAlignment),
                    int(cell.textElideMode),
                    background->rgba(),
                    dpr};
    if (const QPixmap* kept = Find(cell.text, look)) {
        painter->drawPixmap(option.rect.topLeft(), *kept);
        return;
    }
    QPixmap picture(option.rect.size() * dpr);
    picture.setDevicePixelRatio(dpr);
    picture.fill(*background);
    {
        QPainter p(&picture);
        p.translate(-option.rect.topLeft());
        // What the view paints under the cell before it asks the delegate.
        if (const QWidget* widget = option.widget)
            widget->style()->drawPrimitive(QStyle::PE_PanelItemViewRow, &option, &p, widget);
        QStyledItemDelegate::paint(&p, option, index);
    }
    painter->drawPixmap(option.rect.topLeft(), picture);
    Keep(cell.text, look, picture);
}

const QPixmap* CachedRowDelegate::Find(const QString& text, const Look& look) const
{
    const auto found = pictures_.constFind(text);
    if (found == pictures_.cend())
        return nullptr;
    for (const Picture& p : *found)
        if (p.look == look)
            return &p.pixmap;
    return nullptr;
}

void CachedRowDelegate::Keep(const QString& text, const Look& look, const QPixmap& pixmap) const
{
    if (kept_ >= MaxPictures) {
        pictures_.clear();
        kept_ = 0;
    }
    pictures_[text].push_back({look, pixmap});
    ++kept_;
}
