#include "pages/measurement/RoomCurveChart.h"

#include "pages/measurement/MeasurementTexts.h"

#include <QPainter>
#include <QPainterPath>

namespace tavrin::pages::measurement {

namespace {

QColor faded(QColor color, double opacity) {
    color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return color;
}

} // namespace

RoomCurveChart::RoomCurveChart(QQuickItem* parent)
    : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    connect(this, &RoomCurveChart::inputsChanged, this, [this] { update(); });
}

void RoomCurveChart::paint(QPainter* painter) {
    const double w = width();
    const double h = height();
    painter->setRenderHint(QPainter::Antialiasing);
    QPainterPath frame;
    frame.addRoundedRect(QRectF(0, 0, w, h), 8, 8);
    painter->fillPath(frame, faded(primary_, 0.06));

    painter->setPen(QPen(faded(primary_, 0.18), 1));
    painter->drawLine(QPointF(0, h / 2), QPointF(w, h / 2));

    const auto draw = [&](const QList<double>& curve, const QPen& pen) {
        if (curve.size() != 240)
            return;
        QPainterPath path;
        for (int i = 0; i < curve.size(); ++i) {
            const QPointF p = chartPoint(i, curve[i], w, h);
            if (i == 0)
                path.moveTo(p);
            else
                path.lineTo(p);
        }
        painter->setPen(pen);
        painter->setBrush(Qt::NoBrush);
        painter->drawPath(path);
    };
    QPen dashed(faded(secondary_, 0.55), 1.5);
    dashed.setDashPattern({4.0 / 1.5, 3.0 / 1.5});
    dashed.setMiterLimit(10);
    draw(target_, dashed);
    draw(measured_, QPen(faded(primary_, 0.45), 1.5));
    draw(corrected_, QPen(accent_, 2));
}

} // namespace tavrin::pages::measurement

#include "moc_RoomCurveChart.cpp"
