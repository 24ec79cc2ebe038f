#include "configurator/CachedScrollBar.h"

#include "configurator/OnScreenPixels.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>

#include <cmath>
#include <cstring>

namespace {

// Rows of a frame handed to the painter at once: a copy of fewer rows than
// the raster engine would split for its thread pool, were the paint's clip
// not one rectangle.
constexpr int BandRows = 64;

bool Opaque(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(row[x]) != 255)
                return false;
    }
    return true;
}

}  // namespace

CachedScrollBar::CachedScrollBar(Qt::Orientation orientation, QWidget* parent) : QScrollBar(orientation, parent)
{
    UpdateOpacity();
}

// Opaque only where the style paints every pixel of the bar itself, so that
// what lies behind need not be painted first.
void CachedScrollBar::UpdateOpacity()
{
    const bool transient = style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, this);
    composable_ = !transient && orientation() == Qt::Vertical;
    setAttribute(Qt::WA_OpaquePaintEvent, composable_);
}

// The style's polish sets the bar's attributes as it wants them for its own
// paint; ours are set again after it.
bool CachedScrollBar::event(QEvent* event)
{
    const bool taken = QScrollBar::event(event);
    if (event->type() == QEvent::Polish)
        UpdateOpacity();
    return taken;
}

void CachedScrollBar::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange ||
        event->type() == QEvent::EnabledChange) {
        pictures_.clear();
        UpdateOpacity();
    }
    QScrollBar::changeEvent(event);
}

void CachedScrollBar::mousePressEvent(QMouseEvent* event)
{
    pressed_ = true;
    QScrollBar::mousePressEvent(event);
}

void CachedScrollBar::mouseReleaseEvent(QMouseEvent* event)
{
    pressed_ = false;
    QScrollBar::mouseReleaseEvent(event);
}

void CachedScrollBar::paintEvent(QPaintEvent* event)
{
    // The style's hover and pressed looks need the bar's own paint, which
    // knows which part is under the pointer.
    if (pressed_ || isSliderDown() || underMouse()) {
        composed_ = false;
        QScrollBar::paintEvent(event);
        return;
    }
    QPainter painter(this);
    paint(painter);
}

void CachedScrollBar::paint(QPainter& painter)
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    option.subControls = QStyle::SC_All;
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatio() : 1.0;
    composed_ = composable_ && OnScreenPixels(painter) && dpr == std::floor(dpr) && Compose(option, dpr);
    if (!composed_) {
        style()->drawComplexControl(QStyle::CC_ScrollBar, &option, &painter, this);
        return;
    }
    const int step = int(dpr) * (BandRows / int(dpr));
    for (int y = 0; y < frame_.height(); y += step) {
        const int rows = std::min(step, frame_.height() - y);
        painter.drawImage(QRectF(0, y / dpr, width(), rows / dpr), frame_, QRectF(0, y, frame_.width(), rows));
    }
}

const QImage* CachedScrollBar::Picture(const QStyleOptionSlider& look, int start, qreal dpr)
{
    const Key key{look.rect.width(), look.rect.height(), look.palette.cacheKey(), int(look.state), dpr, start};
    if (const auto kept = pictures_.find(key); kept != pictures_.end())
        return kept->second.isNull() ? nullptr : &kept->second;

    QStyleOptionSlider at = look;
    const QRect groove = style()->subControlRect(QStyle::CC_ScrollBar, &look, QStyle::SC_ScrollBarGroove, this);
    const int least = style()->pixelMetric(QStyle::PM_ScrollBarSliderMin, &look, this);
    at.minimum = 0;
    at.maximum = groove.height() - least;
    at.pageStep = 1;
    at.singleStep = 1;
    at.sliderPosition = at.sliderValue = start - groove.top();
    at.upsideDown = false;
    at.activeSubControls = QStyle::SC_None;
    at.styleObject = nullptr;
    QImage picture;
    const QRect slider = style()->subControlRect(QStyle::CC_ScrollBar, &at, QStyle::SC_ScrollBarSlider, this);
    if (slider.top() == start && slider.height() == least) {
        picture = QImage(look.rect.size() * dpr, QImage::Format_ARGB32_Premultiplied);
        picture.setDevicePixelRatio(dpr);
        picture.fill(Qt::transparent);
        QPainter p(&picture);
        style()->drawComplexControl(QStyle::CC_ScrollBar, &at, &p, this);
        p.end();
        // A style that leaves pixels of the bar unpainted needs what lies
        // behind it painted first: the bar is no longer opaque, nor composed.
        if (!Opaque(picture)) {
            picture = QImage();
            composable_ = false;
            setAttribute(Qt::WA_OpaquePaintEvent, false);
            update();
        }
    }
    const QImage& kept = pictures_[key] = picture;
    return kept.isNull() ? nullptr : &kept;
}

bool CachedScrollBar::Compose(const QStyleOptionSlider& option, qreal dpr)
{
    const QRect groove = style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarGroove, this);
    const QRect slider = style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
    const int least = style()->pixelMetric(QStyle::PM_ScrollBarSliderMin, &option, this);
    const int g0 = groove.top(), g1 = groove.bottom();
    const int s = slider.top(), e = slider.bottom();
    if (slider.height() < 2 * Reach + 1 || least < 2 * Reach + 1 || s < g0 || e > g1 ||
        groove.height() < least + 2 * Reach + 2)
        return false;
    const QSize size = option.rect.size() * dpr;
    if (frame_.size() != size || frame_.devicePixelRatio() != dpr) {
        frame_ = QImage(size, QImage::Format_ARGB32_Premultiplied);
        frame_.setDevicePixelRatio(dpr);
    }
    // Far from its end the groove is plain: a slider further than Margin
    // rows from an end is composed from a picture whose slider is there.
    constexpr int Margin = 2 * Reach + 2;
    const int startA = s <= g0 + Margin ? s : g0 + Margin;
    const int endB = e >= g1 - Margin ? e : g1 - Margin;
    // Room for the two pictures a paint may add, made before either is
    // taken: the second must not drop the first.
    if (pictures_.size() + 2 > MaxPictures)
        pictures_.clear();
    const QImage* a = Picture(option, startA, dpr);
    const QImage* b = Picture(option, endB - least + 1, dpr);
    if (!a || !b)
        return false;

    const int d = int(dpr);
    uchar* frame = frame_.bits();
    const qsizetype rowBytes = frame_.bytesPerLine() * d;  // a logical row
    const auto copyRow = [&](int to, const QImage& from, int row) {
        std::memcpy(frame + to * rowBytes, from.constBits() + row * rowBytes, std::size_t(rowBytes));
    };
    for (int r = 0; r < option.rect.height(); ++r) {
        if (r <= s + Reach) {
            if (s <= g0 + Margin || r < g0 + Margin - Reach)
                copyRow(r, *a, r);
            else if (r < s - Reach)
                copyRow(r, *a, g0 + Margin - Reach - 1);
            else
                copyRow(r, *a, r - s + startA);
        } else if (r >= e - Reach) {
            if (e >= g1 - Margin || r > g1 - Margin + Reach)
                copyRow(r, *b, r);
            else if (r > e + Reach)
                copyRow(r, *b, g1 - Margin + Reach + 1);
            else
                copyRow(r, *b, r - e + endB);
        } else {
            copyRow(r, *a, startA + Reach);
        }
    }
    return true;
}
