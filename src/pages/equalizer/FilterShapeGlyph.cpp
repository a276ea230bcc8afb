/*
 * Paints one band's response curve with a tinted fill, asking the model for the band again on each
 * paint and drawing nothing when there is no model, no such band or fewer than two curve points.
 */
#include "pages/equalizer/FilterShapeGlyph.h"

#include "pages/equalizer/ExpertEQViewModel.h"
#include "state/EQResponse.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace tavrin::pages::equalizer {

FilterShapeGlyph::FilterShapeGlyph(QQuickItem* parent)
    : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    connect(this, &FilterShapeGlyph::inputsChanged, this, [this] { update(); });
}

void FilterShapeGlyph::paint(QPainter* painter) {
    if (!model_)
        return;
    auto band = model_->band(QUuid(bandID_));
    if (!band)
        return;
    band->isEnabled = true;
    // The test is strict: a gain of -0.4 dB is drawn as a 7 dB boost, while -0.5 dB keeps its own
    // value.
    if (ExpertEQViewModel::hasGain(band->type) && std::abs(band->gainDB) < 0.5)
        band->gainDB = 7.0;
    const auto points = EQResponse::bandCurve(*band, 40, -13.0, 13.0, 20.0, 20000.0, 48000.0);
    if (points.size() < 2)
        return;
    const double w = width();
    const double h = height();
    QPainterPath curve;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const QPointF p(points[i].first * w, (1.0 - points[i].second) * h);
        if (i == 0)
            curve.moveTo(p);
        else
            curve.lineTo(p);
    }
    QPainterPath fill = curve;
    // The area closes along mid-height, which stands for 0 dB only while the range passed to
    // bandCurve stays symmetric.
    fill.lineTo(w, h / 2);
    fill.lineTo(0, h / 2);
    fill.closeSubpath();
    painter->setRenderHint(QPainter::Antialiasing);
    QColor tint = color_;
    tint.setAlphaF(0.18f);
    painter->fillPath(fill, tint);
    QPen pen(color_, 1.8);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter->strokePath(curve, pen);
}

} // namespace tavrin::pages::equalizer

#include "moc_FilterShapeGlyph.cpp"
