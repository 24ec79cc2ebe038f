#include "configurator/ProgressBarPictures.h"

#include "configurator/OnScreenPixels.h"

#include <QWidget>
#include <QPainter>
#include <QStyleOptionProgressBar>

#include <cmath>
#include <optional>

namespace {

// The fill's end as Fusion places it: the share done of the contents' width.
int FilledColumns(const QStyleOptionProgressBar& bar, int contentsWidth)
{
    const qint64 steps = qint64(bar.maximum) - bar.minimum;
    return int((qint64(bar.progress) - bar.minimum) * contentsWidth / steps);
}

// Column `fromColumn` of `from` into column `toColumn` of `to` (d device
// columns each), both of one size and 32 bits a pixel.
void CopyColumn(uchar* to, int toColumn, const QImage& from, int fromColumn, int d)
{
    const uchar* source = from.constBits();
    const qsizetype stride = from.bytesPerLine();
    for (int y = 0; y < from.height(); ++y) {
        auto* target = reinterpret_cast<QRgb*>(to + y * stride);
        const auto* row = reinterpret_cast<const QRgb*>(source + y * stride);
        for (int k = 0; k < d; ++k)
            target[toColumn * d + k] = row[fromColumn * d + k];
    }
}

// The colour behind the bar, when it is one: what the nearest ancestor that
// fills its background fills it with. The pictures start from it, so that a
// picture's edge pixels blend as they do on the window.
std::optional<QColor> SolidBackdrop(const QWidget* bar)
{
    for (const QWidget* w = bar ? bar->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (w->testAttribute(Qt::WA_StyledBackground))
            return std::nullopt;
        if (w->autoFillBackground() || w->isWindow()) {
            const QBrush& brush = w->palette().brush(w->backgroundRole());
            if (brush.style() != Qt::SolidPattern || !brush.isOpaque())
                return std::nullopt;
            return brush.color();
        }
    }
    return std::nullopt;
}

}  // namespace

void ProgressBarPictures::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                      const QWidget* widget) const
{
    if (element == CE_ProgressBar) {
        composed_ = false;
        if (const auto* bar = qstyleoption_cast<const QStyleOptionProgressBar*>(option))
            composed_ = painter && Compose(*bar, *painter, widget);
        if (composed_)
            return;
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

bool ProgressBarPictures::Compose(const QStyleOptionProgressBar& bar, QPainter& painter, const QWidget* widget) const
{
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatio() : 1.0;
    const bool plain = (bar.state & State_Horizontal) && !bar.invertedAppearance && bar.direction == Qt::LeftToRight &&
                       !bar.textVisible && bar.minimum < bar.maximum && bar.progress > bar.minimum &&
                       bar.progress < bar.maximum;
    if (!plain || baseStyle()->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) != 0 ||
        !OnScreenPixels(painter) || dpr != std::floor(dpr))
        return false;
    const std::optional<QColor> backdrop = SolidBackdrop(widget);
    if (!backdrop)
        return false;
    QStyleOptionProgressBar at = bar;
    at.rect = QRect(QPoint(0, 0), bar.rect.size());
    const QRect contents = baseStyle()->subElementRect(SE_ProgressBarContents, &at, widget);
    const int filled = FilledColumns(bar, contents.width());
    // Far from the groove's ends the columns are plain: a fill ending further
    // than Margin columns from them is composed from a picture whose fill
    // ends at Margin.
    constexpr int Margin = 2 * Reach + 2;
    if (contents.width() < 2 * Margin + 2 || filled <= 0 || filled >= contents.width())
        return false;
    const bool middle = filled > Margin && filled < contents.width() - Margin;
    // Room for the two pictures a paint may add, made before either is
    // taken: the second must not drop the first.
    if (pictures_.size() + 2 > MaxPictures)
        pictures_.clear();
    const QImage* picture = Picture(at, middle ? Margin : filled, dpr, *backdrop, widget);
    const QImage* empty = middle ? Picture(at, 0, dpr, *backdrop, widget) : picture;
    if (!picture || !empty)
        return false;
    if (middle) {
        if (frame_.size() != picture->size() || frame_.devicePixelRatio() != dpr) {
            frame_ = QImage(picture->size(), QImage::Format_ARGB32_Premultiplied);
            frame_.setDevicePixelRatio(dpr);
        }
        const int d = int(dpr);
        const int end = contents.left() + filled;       // the target's first empty column
        const int kept = contents.left() + Margin;      // the picture's
        uchar* frame = frame_.bits();
        for (int x = 0; x < at.rect.width(); ++x) {
            if (x < kept - Reach)
                CopyColumn(frame, x, *picture, x, d);
            else if (x < end - Reach)
                CopyColumn(frame, x, *picture, kept - Reach - 1, d);
            else if (x <= end + Reach)
                CopyColumn(frame, x, *picture, x - end + kept, d);
            else
                CopyColumn(frame, x, *empty, x, d);
        }
    }
    painter.drawImage(bar.rect.topLeft(), middle ? frame_ : *picture);
    return true;
}

const QImage* ProgressBarPictures::Picture(const QStyleOptionProgressBar& bar, int filled, qreal dpr,
                                           const QColor& backdrop, const QWidget* widget) const
{
    const Key key{bar.rect.width(), bar.rect.height(), bar.palette.cacheKey(), int(bar.state), dpr, backdrop.rgba(),
                  filled};
    if (const auto kept = pictures_.find(key); kept != pictures_.end())
        return &kept->second;
    // Progress counted in the contents' columns, so that the fill ends
    // exactly at `filled`.
    QStyleOptionProgressBar at = bar;
    const QRect contents = baseStyle()->subElementRect(SE_ProgressBarContents, &at, widget);
    at.minimum = 0;
    at.maximum = contents.width();
    at.progress = filled;
    at.styleObject = nullptr;
    QImage picture(bar.rect.size() * dpr, QImage::Format_ARGB32_Premultiplied);
    picture.setDevicePixelRatio(dpr);
    picture.fill(backdrop);
    QPainter p(&picture);
    baseStyle()->drawControl(CE_ProgressBar, &at, &p, widget);
    p.end();
    return &(pictures_[key] = picture);
}
