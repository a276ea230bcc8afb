#include "pages/analysis/AnalysisItems.h"

#include "analysis/StereoScope.h"
#include "design/DesignTheme.h"
#include "pages/analysis/AnalysisTexts.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace tavrin::pages::analysis {

namespace {

QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(static_cast<float>(color.alphaF() * alpha));
    return color;
}

void followTheme(QQuickPaintedItem* item) {
    QObject::connect(&design::DesignTheme::instance(), &design::DesignTheme::changed, item,
                     [item] { item->update(); });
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

void GoniometerItem::setScope(QObject* scope) {
    auto* typed = qobject_cast<StereoScope*>(scope);
    if (typed == scope_)
        return;
    if (scope_)
        disconnect(scope_, nullptr, this, nullptr);
    scope_ = typed;
    if (scope_)
        connect(scope_, &StereoScope::pointsChanged, this, [this] { update(); });
    Q_EMIT scopeChanged();
    update();
}

void GoniometerItem::paint(QPainter* painter) {
    QPainter& p = *painter;
    p.setRenderHint(QPainter::Antialiasing);
    const auto& theme = design::DesignTheme::instance();
    QPainterPath background;
    background.addRoundedRect(boundingRect(), 8, 8);
    p.fillPath(background, withAlpha(theme.primary(), 0.06));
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
    if (!scope_ || scope_->points().empty())
        return;
    // Round 1.6-point dots drawn as points with a round pen: one call for the whole
    // cloud, far cheaper than a path of two thousand ellipses.
    QList<QPointF> dots;
    dots.reserve(static_cast<qsizetype>(scope_->points().size()));
    for (const ScopePoint& point : scope_->points())
        dots.append(QPointF(cx + point.x * r, cy - point.y * r));
    p.setPen(QPen(withAlpha(theme.accent(), 0.55), 1.6, Qt::SolidLine, Qt::RoundCap));
    // Dots this small gain nothing from antialiasing but cost most of the frame with it.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.drawPoints(dots.constData(), static_cast<int>(dots.size()));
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
    if (hasSignal_) {
        const auto [x, w] = fill(width(), value_);
        p.fillRect(QRectF(x, 0, w, height()),
                   withAlpha(value_ < -0.1 ? theme.red() : theme.accent(), 0.6));
    }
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
    if (rms > 0)
        capsule(p, QRectF(0, 0, rms, H), withAlpha(theme.accent(), 0.45));
    const double peak = std::max(W * overlayFraction(peakDB_), 2.0);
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
    if (n == 0)
        return;
    const double pitch = width() / static_cast<double>(n);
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
