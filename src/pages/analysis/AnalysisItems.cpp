/*
 * Paints the analysis meters: a stereo point cloud, a correlation bar, a level bar and a spectrum
 * strip. Setters store a value, and where it differs they signal and ask for a repaint; paint()
 * then draws from the stored values and the current theme. A theme change repaints them too. The
 * point cloud is the costly one, so it composes its pixels by hand over images and a dot stamp
 * that are kept between frames.
 */
#include "pages/analysis/AnalysisItems.h"

#include "analysis/StereoScope.h"
#include "design/DesignTheme.h"
#include "design/FramePacer.h"
#include "pages/analysis/AnalysisTexts.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace tavrin::pages::analysis {

namespace {

// Multiplies the alpha the colour already has: 0.5 with a factor of 0.5 gives 0.25.
QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(static_cast<float>(color.alphaF() * alpha));
    return color;
}

// The item is the connection's context, so the connection ends with it and the lambda never runs
// on a deleted item.
void followTheme(QQuickPaintedItem* item) {
    QObject::connect(&design::DesignTheme::instance(), &design::DesignTheme::changed, item,
                     [item] { item->update(); });
}

/// Each 8-bit channel of a premultiplied pixel times a / 255.
QRgb scaled(QRgb pixel, int a) {
    // Adding 127 rounds to the nearest value instead of down: 255 times a gives exactly a.
    const auto times = [a](int channel) {
        return (channel * a + 127) / 255;
    };
    return qRgba(times(qRed(pixel)), times(qGreen(pixel)), times(qBlue(pixel)),
                 times(qAlpha(pixel)));
}

void capsule(QPainter& p, const QRectF& rect, const QColor& fill) {
    QPainterPath path;
    const double r = rect.height() / 2;
    path.addRoundedRect(rect, r, r);
    p.fillPath(path, fill);
}

} // namespace

GoniometerItem::GoniometerItem(QQuickItem* parent)
    : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    followTheme(this);
}

QObject* GoniometerItem::scope() const {
    return scope_.data();
}

// An object of another type casts to null and so clears the scope, as null itself does.
void GoniometerItem::setScope(QObject* scope) {
    auto* typed = qobject_cast<StereoScope*>(scope);
    if (typed == scope_)
        return;
    // Without this the former scope would go on triggering repaints.
    if (scope_)
        disconnect(scope_, nullptr, this, nullptr);
    scope_ = typed;
    if (scope_)
        connect(scope_, &StereoScope::pointsChanged, this, [this] {
            design::FramePacer::instance().schedule(this, this, [this] { update(); });
        });
    Q_EMIT scopeChanged();
    update();
}

// Rebuilds what depends on size, pixel ratio and theme, and returns early while none of them
// changed. The accent is not used in the background, but paint() takes its ink from accent_, so it
// has to be part of the test.
void GoniometerItem::prepare(QSize pixels, double dpr) {
    const auto& theme = design::DesignTheme::instance();
    if (pixels == pixels_ && dpr == dpr_ && theme.primary().rgba() == primary_ &&
        theme.accent().rgba() == accent_ && !background_.isNull())
        return;
    pixels_ = pixels;
    dpr_ = dpr;
    primary_ = theme.primary().rgba();
    accent_ = theme.accent().rgba();
    background_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    // Lets the painter below work in the item's own units while the image holds device pixels.
    background_.setDevicePixelRatio(dpr);
    background_.fill(Qt::transparent);
    {
        // The block ends the painter before the image is read.
        QPainter p(&background_);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(boundingRect(), 8, 8);
        p.fillPath(shape, withAlpha(theme.primary(), 0.06));
        const double cx = width() / 2;
        const double cy = height() / 2;
        const double r = std::min(cx, cy) - 2;
        p.setPen(QPen(withAlpha(theme.primary(), 0.12), 1));
        p.drawEllipse(QPointF(cx, cy), r, r);
        QPainterPath cross;
        cross.moveTo(cx, cy - r);
        cross.lineTo(cx, cy + r);
        cross.moveTo(cx - r, cy);
        cross.lineTo(cx + r, cy);
        p.strokePath(cross, QPen(withAlpha(theme.primary(), 0.1), 1));
    }
    // Left unfilled: paint() writes each of its pixels before drawing it.
    frame_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    frame_.setDevicePixelRatio(dpr);
    coverage_.assign(std::size_t(std::max(0, pixels.width() * pixels.height())), 0);
    // A dot 1.6 points across, centred on a pixel, its coverage sampled 8 x 8 per pixel.
    const double radius = 0.8 * dpr;
    // Odd, so that the stamp has a middle pixel. A ratio of 1 gives radius 0.8 and side 3; a ratio
    // of 2 gives radius 1.6 and side 5.
    dotSide_ = 2 * int(std::ceil(radius - 0.5)) + 1;
    dot_.assign(std::size_t(dotSide_ * dotSide_), 0);
    const double centre = dotSide_ / 2.0;
    for (int y = 0; y < dotSide_; ++y)
        for (int x = 0; x < dotSide_; ++x) {
            int inside = 0;
            for (int sy = 0; sy < 8; ++sy)
                for (int sx = 0; sx < 8; ++sx) {
                    const double dx = x + (sx + 0.5) / 8 - centre;
                    const double dy = y + (sy + 0.5) / 8 - centre;
                    inside += dx * dx + dy * dy <= radius * radius;
                }
            // Maps 0 to 64 samples inside the circle onto 0 to 255; 32 samples give 127.
            dot_[std::size_t(y * dotSide_ + x)] = std::uint8_t(inside * 255 / 64);
        }
}

// Works in three passes: clear the mask, stamp a dot for each point, then blend the ink over the
// background through the mask into frame_.
void GoniometerItem::paint(QPainter* painter) {
    const double dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const QSize pixels = (size() * dpr).toSize();
    // An item without area has no pixels to compose, so nothing is prepared for it.
    if (pixels.isEmpty())
        return;
    prepare(pixels, dpr);
    if (!scope_ || scope_->points().empty()) {
        painter->drawImage(QPointF(0, 0), background_);
        return;
    }
    // The cloud is one shape filled once, as a path of round dots would be: dots that
    // overlap keep the larger coverage instead of piling up their colour. Stamped into
    // a coverage mask, which costs a few thousand byte writes where the painter's path
    // of two thousand round dots cost most of the frame.
    std::fill(coverage_.begin(), coverage_.end(), std::uint8_t(0));
    const int w = pixels.width();
    const int h = pixels.height();
    const double cx = width() / 2;
    const double cy = height() / 2;
    // The same centre and radius as the circle in prepare(), so a point at distance 1 lies on the
    // ring.
    const double r = std::min(cx, cy) - 2;
    const int half = dotSide_ / 2;
    for (const ScopePoint& point : scope_->points()) {
        const double px = (cx + double(point.x) * r) * dpr;
        // Subtracted because the scope's y grows upwards and the image's downwards.
        const double py = (cy - double(point.y) * r) * dpr;
        // Turning NaN or infinity into an int is undefined, so such a point is dropped first.
        if (!std::isfinite(px) || !std::isfinite(py))
            continue;
        const int x0 = int(std::floor(px)) - half;
        const int y0 = int(std::floor(py)) - half;
        // The bounds clip the stamp to the image: with y0 at -1 the first stamp row is skipped,
        // and the last rows are cut where y0 + y reaches h.
        for (int y = std::max(0, -y0); y < dotSide_ && y0 + y < h; ++y)
            for (int x = std::max(0, -x0); x < dotSide_ && x0 + x < w; ++x) {
                std::uint8_t& cell = coverage_[std::size_t((y0 + y) * w + x0 + x)];
                cell = std::max(cell, dot_[std::size_t(y * dotSide_ + x)]);
            }
    }
    const QColor ink = withAlpha(QColor::fromRgba(accent_), 0.55);
    const QRgb inkPremultiplied = qPremultiply(ink.rgba());
    for (int y = 0; y < h; ++y) {
        const auto* under = reinterpret_cast<const QRgb*>(background_.constScanLine(y));
        auto* out = reinterpret_cast<QRgb*>(frame_.scanLine(y));
        // The mask has no padding between rows, so its row starts are computed, while the images
        // are asked for theirs.
        const std::uint8_t* mask = coverage_.data() + std::size_t(y) * std::size_t(w);
        for (int x = 0; x < w; ++x) {
            const int a = mask[x];
            // Most simply handled apart: a pixel no dot touches is the background unchanged.
            if (a == 0) {
                out[x] = under[x];
                continue;
            }
            // Source over, in premultiplied 8-bit channels: the ink at its coverage.
            const QRgb src = a == 255 ? inkPremultiplied : scaled(inkPremultiplied, a);
            // With an opaque accent the ink's alpha is 140; at coverage 128 it scales to 70, and
            // 185 of 255 of the background stays.
            const int keep = 255 - qAlpha(src);
            // One 32-bit addition covers all four channels. Premultiplied channels do not exceed
            // their alpha, so each sum stays within 255 and nothing carries into the next channel.
            out[x] = src + scaled(under[x], keep);
        }
    }
    painter->drawImage(QPointF(0, 0), frame_);
}

CorrelationBarItem::CorrelationBarItem(QQuickItem* parent)
    : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    followTheme(this);
}

void CorrelationBarItem::setValue(double value) {
    if (value == value_)
        return;
    value_ = value;
    Q_EMIT changed();
    update();
}

void CorrelationBarItem::setHasSignal(bool value) {
    if (value == hasSignal_)
        return;
    hasSignal_ = value;
    Q_EMIT changed();
    update();
}

// Gives the left edge and width of the bar that grows from the middle. At width 200, 0.5 gives
// {100, 50} and -0.5 gives {50, 50}. A value that is not finite counts as 0, which has no width.
std::pair<double, double> CorrelationBarItem::fill(double width, double value) {
    const double v = std::clamp(std::isfinite(value) ? value : 0.0, -1.0, 1.0);
    const double half = width * 0.5;
    const double position = v * half + half;
    return {std::min(half, position), std::abs(position - half)};
}

void CorrelationBarItem::paint(QPainter* painter) {
    QPainter& p = *painter;
    p.setRenderHint(QPainter::Antialiasing);
    const auto& theme = design::DesignTheme::instance();
    capsule(p, boundingRect(), withAlpha(theme.primary(), 0.1));
    // Without a signal only the track and the centre mark are shown, whatever value is stored.
    if (hasSignal_) {
        const auto [x, w] = fill(width(), value_);
        p.fillRect(QRectF(x, 0, w, height()),
                   withAlpha(value_ < -0.1 ? theme.red() : theme.accent(), 0.6));
    }
    // Drawn last, so the centre mark stays visible over the fill.
    p.fillRect(QRectF(width() / 2, 0, 1, height()), withAlpha(theme.primary(), 0.35));
}

OverlayLevelBar::OverlayLevelBar(QQuickItem* parent)
    : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    followTheme(this);
}

void OverlayLevelBar::setRmsDB(double value) {
    if (value == rmsDB_)
        return;
    rmsDB_ = value;
    Q_EMIT changed();
    update();
}

void OverlayLevelBar::setPeakDB(double value) {
    if (value == peakDB_)
        return;
    peakDB_ = value;
    Q_EMIT changed();
    update();
}

void OverlayLevelBar::paint(QPainter* painter) {
    QPainter& p = *painter;
    p.setRenderHint(QPainter::Antialiasing);
    const auto& theme = design::DesignTheme::instance();
    const double W = width();
    const double H = height();
    capsule(p, QRectF(0, 0, W, H), withAlpha(theme.primary(), 0.1));
    const double rms = W * overlayFraction(rmsDB_);
    // An RMS at the bottom of the scale draws nothing, while the peak below keeps at least 2 units
    // and so stays visible.
    if (rms > 0)
        capsule(p, QRectF(0, 0, rms, H), withAlpha(theme.accent(), 0.45));
    const double peak = std::max(W * overlayFraction(peakDB_), 2.0);
    // Drawn over the RMS bar from the same left edge. It turns red strictly above -1 dB: -0.5 is
    // red, -1.0 is still the accent.
    capsule(p, QRectF(0, 0, peak, H),
            withAlpha(peakDB_ > -1.0 ? theme.red() : theme.accent(), 0.9));
}

SpectrumStripItem::SpectrumStripItem(QQuickItem* parent)
    : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    followTheme(this);
}

void SpectrumStripItem::setLevels(const QList<float>& levels) {
    if (levels == levels_)
        return;
    levels_ = levels;
    Q_EMIT changed();
    update();
}

void SpectrumStripItem::paint(QPainter* painter) {
    QPainter& p = *painter;
    p.setRenderHint(QPainter::Antialiasing);
    const auto& theme = design::DesignTheme::instance();
    QPainterPath background;
    background.addRoundedRect(boundingRect(), 6, 6);
    p.fillPath(background, withAlpha(theme.primary(), 0.06));
    const auto n = levels_.size();
    // Leaves the empty strip's background standing and keeps the division below from a zero count.
    if (n == 0)
        return;
    const double pitch = width() / static_cast<double>(n);
    // Leaves a gap of 1 between bars: a pitch of 5 gives bars of 4. Below a pitch of 2 the bar
    // stays 1 wide and the gap shrinks instead.
    const double barWidth = std::max(pitch - 1, 1.0);
    QPainterPath bars;
    for (qsizetype i = 0; i < n; ++i) {
        const double h = std::max(static_cast<double>(levels_[i]) * height(), 1.0);
        bars.addRect(QRectF(static_cast<double>(i) * pitch, height() - h, barWidth, h));
    }
    p.fillPath(bars, withAlpha(theme.accent(), 0.75));
}

} // namespace tavrin::pages::analysis

#include "moc_AnalysisItems.cpp"
