/*
 * Turns analyser levels into a filled spectrum with an optional line on top. For a frame, the
 * drawer picks its sources from the feed, eases them by frame time or copies them raw under
 * reduced motion, and passes them to paintSpectrum, which keeps no state. The easing objects do
 * remember levels and time between frames, so the times given to one drawer must come from one
 * clock.
 */
#include "design/SpectrumPainting.h"

#include "design/CurveStroke.h"
#include "design/DesignPalette.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace tavrin::design {
namespace {

constexpr double kTimeConstant = 0.045;
// Limits the jump after a pause: a 0.1 s step covers about 89% of the way to the target, while a
// 1/60 s frame covers about 31%.
constexpr double kLongestStep = 0.1;

} // namespace

const std::vector<float>& EasedLevels::update(const QList<float>& target, double now) {
    // After a reset the stored count is 0, so the next non-empty target lands here and is shown
    // without easing.
    if (levels_.size() != std::size_t(target.size())) {
        levels_.assign(target.begin(), target.end());
        lastTime_ = now;
        return levels_;
    }
    const double dt = now - lastTime_;
    lastTime_ = now;
    const double decay = std::exp(-std::min(dt, kLongestStep) / kTimeConstant);
    // A negative dt would make decay exceed 1 and push the levels away from the target, hence the
    // zero.
    const float alpha = dt > 0.0 ? float(1.0 - decay) : 0.0f;
    for (std::size_t i = 0; i < levels_.size(); ++i)
        levels_[i] += (target[qsizetype(i)] - levels_[i]) * alpha;
    return levels_;
}

void paintSpectrum(QPainter& painter, QSizeF size, const std::vector<float>& fill,
                   const std::vector<float>* line, const QColor& curve, double bottomInset,
                   double verticalInset) {
    if (fill.size() < 2)
        return;
    const double w = size.width();
    const double h = size.height();
    // With h = 100, bottomInset = 10 and verticalInset = 20, baseY is 90 and span 80, so level 0.5
    // is drawn at y = 50.
    const double baseY = h - bottomInset;
    const double span = h - verticalInset;
    // Needs n of at least 2, which the size checks on fill and line ensure. With 56 values, index
    // 0 gives 0 and index 55 gives w.
    const auto xOf = [w](std::size_t i, std::size_t n) {
        return double(i) / double(n - 1) * w;
    };

    QPainterPath area;
    area.moveTo(0, baseY);
    for (std::size_t i = 0; i < fill.size(); ++i)
        area.lineTo(xOf(i, fill.size()), baseY - fill[i] * span);
    area.lineTo(w, baseY);
    area.closeSubpath();
    QLinearGradient gradient(0, 0, 0, h);
    gradient.setColorAt(0, withAlpha(curve, 0.3));
    gradient.setColorAt(1, withAlpha(curve, 0.02));
    painter.fillPath(area, gradient);

    if (!line || line->size() < 2 ||
        std::none_of(line->begin(), line->end(), [](float v) { return v > 0.001f; }))
        return;
    QPolygonF polyline;
    polyline.reserve(qsizetype(line->size()));
    for (std::size_t i = 0; i < line->size(); ++i)
        polyline.append(QPointF(xOf(i, line->size()), baseY - (*line)[i] * span));
    strokeLeftToRight(
        painter, polyline,
        {QPen(withAlpha(curve, 0.75), 1.2, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin)});
}

} // namespace tavrin::design

#include "design/SpectrumFeed.h"

#include <QElapsedTimer>

namespace tavrin::design {

void SpectrumLayerDrawer::paint(QPainter& painter, QSizeF size, const SpectrumFeed& feed,
                                SpectrumTap tap, bool reduceMotion, const QColor& curve,
                                double bottomInset, double verticalInset, double now) {
    const QList<float>& fillSource = tap == SpectrumTap::preEQ ? feed.levels() : feed.postLevels();
    // Declared outside the branch because fill may point into it until paintSpectrum returns.
    std::vector<float> asRead;
    const std::vector<float>* fill = nullptr;
    if (reduceMotion) {
        asRead.assign(fillSource.begin(), fillSource.end());
        fill = &asRead;
    } else {
        fill = &eased_.update(fillSource, now);
    }
    if (fill->size() < 2)
        return;
    std::vector<float> lineRead;
    const std::vector<float>* line = nullptr;
    if (tap == SpectrumTap::preEQ) {
        if (reduceMotion) {
            lineRead.assign(feed.postLevels().begin(), feed.postLevels().end());
            line = &lineRead;
        } else {
            line = &easedPost_.update(feed.postLevels(), now);
        }
    }
    paintSpectrum(painter, size, *fill, line, curve, bottomInset, verticalInset);
}

void SpectrumLayerDrawer::reset() {
    eased_.reset();
    easedPost_.reset();
}

double monotonicSeconds() {
    // Started by the first call, so times count from there and mean something only as differences.
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return double(clock.nsecsElapsed()) * 1e-9;
}

} // namespace tavrin::design
