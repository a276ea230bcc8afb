/*
 * Maps a value range linearly onto a vertical track and back. yOf() and dragTo() are inverses
 * built on the same pad(), travel() and span(), so they must change together. Pointer, key and
 * accessibility input all end in userSetValue(), a proposal; the knob moves when the owner writes
 * the value. grabOffset_ is set by a press, marks the drag as running, and is cleared by release
 * or ungrab.
 */
#include "design/EQVerticalSlider.h"

#include "design/DesignPalette.h"
#include "design/DesignTheme.h"
#include "design/ValueFormat.h"
#include "design/ValueStep.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>
#include <cmath>

namespace tavrin::design {
namespace {

QPainterPath capsule(const QRectF& r) {
    QPainterPath p;
    const double radius = std::min(r.width(), r.height()) / 2;
    p.addRoundedRect(r, radius, radius);
    return p;
}

} // namespace

EQVerticalSlider::EQVerticalSlider(QQuickItem* parent)
    : EQValueItem(parent) {
    // Fits the default 15 pt knob plus its 1.5 pt shadow on either side.
    setImplicitWidth(18);
}

void EQVerticalSlider::setCenterBiased(bool value) {
    if (centerBiased_ == value)
        return;
    centerBiased_ = value;
    update();
    Q_EMIT styleChanged();
}

void EQVerticalSlider::setTint(const QColor& value) {
    if (tint_ == value)
        return;
    tint_ = value;
    update();
    Q_EMIT styleChanged();
}

void EQVerticalSlider::setTrackW(double value) {
    if (trackW_ == value)
        return;
    trackW_ = value;
    update();
    Q_EMIT styleChanged();
}

// The diameter also feeds pad(), so a change shifts where values lie on the track, not just the
// knob's size.
void EQVerticalSlider::setKnobD(double value) {
    if (knobD_ == value)
        return;
    knobD_ = value;
    update();
    Q_EMIT styleChanged();
}

double EQVerticalSlider::travel() const {
    // Height 200 and knob 15 give pad 9.5 and travel 181. The floor of 1 keeps dragTo() from
    // dividing by zero in an item with no height yet.
    return std::max(height() - 2 * pad(), 1.0);
}
double EQVerticalSlider::span() const {
    // The floor keeps yOf() finite when from equals to.
    return std::max(to() - from(), 1e-9);
}

double EQVerticalSlider::origin() const {
    return centerBiased_ && from() < 0 && 0 < to() ? 0.0 : from();
}

double EQVerticalSlider::yOf(double v) const {
    // For -12 to 12 at height 200 (travel 181, pad 9.5), 0 lies at y 100, 6 at 54.75 and 12 at
    // 9.5.
    return height() - ((v - from()) / span() * travel() + pad());
}

std::pair<double, double> EQVerticalSlider::fillSpan() const {
    const double o = origin();
    const double v = value();
    // The knob's centre stops pad() short of the track's ends, so at a bound the fill is extended
    // to the edge. For -12 to 12 at height 200, centre biased, value 6 fills 54.75 to 100 and
    // value 12 fills 0 to 100.
    const double top = (v >= to() - 1e-9 || o >= to() - 1e-9) ? 0.0 : std::min(yOf(v), yOf(o));
    const double bottom =
        (v <= from() + 1e-9 || o <= from() + 1e-9) ? height() : std::max(yOf(v), yOf(o));
    return {top, bottom};
}

// Same rule as origin(): a reset returns to where the fill starts.
double EQVerticalSlider::resetValue() const {
    return centerBiased_ && from() < 0 && 0 < to() ? 0.0 : from();
}

void EQVerticalSlider::dragTo(double pointerY) {
    const double y = pointerY - grabOffset_.value_or(0);
    // Inverse of yOf(), clamped because the pointer can leave the track during a drag.
    userSetValue(clampToRange((height() - y - pad()) / travel() * span() + from()));
}

void EQVerticalSlider::mousePressEvent(QMouseEvent* event) {
    const double d = event->position().y() - yOf(value());
    // With knob 15, a press within 11.5 of the centre keeps its distance, which dragTo()
    // subtracts, so the knob does not jump. It must be set before dragTo() runs.
    grabOffset_ = std::abs(d) <= knobD_ / 2 + 4 ? d : 0.0;
    // The mouse reason keeps visualFocus false, so a click shows no focus ring.
    forceActiveFocus(Qt::MouseFocusReason);
    holdPointer(true);
    dragTo(event->position().y());
    event->accept();
}

void EQVerticalSlider::mouseMoveEvent(QMouseEvent* event) {
    if (grabOffset_)
        dragTo(event->position().y());
}

void EQVerticalSlider::mouseReleaseEvent(QMouseEvent*) {
    grabOffset_.reset();
    holdPointer(false);
}

// The grab can be lost without a release; without this the control would stay pressed.
void EQVerticalSlider::mouseUngrabEvent() {
    grabOffset_.reset();
    holdPointer(false);
}

void EQVerticalSlider::mouseDoubleClickEvent(QMouseEvent* event) {
    userSetValue(resetValue());
    event->accept();
}

void EQVerticalSlider::keyPressEvent(QKeyEvent* event) {
    const int direction = arrowKeyDirection(event->key());
    if (direction == 0 || !adjustable()) {
        // Ignoring passes the key on to the parent item.
        event->ignore();
        return;
    }
    userSetValue(direction > 0 ? stepUp(value(), 0.5, from(), to())
                               : stepDown(value(), 0.5, from(), to()));
    event->accept();
}

void EQVerticalSlider::accessibilityStep(bool up) {
    if (!adjustable())
        return;
    userSetValue(up ? stepUp(value(), 1.0, from(), to()) : stepDown(value(), 1.0, from(), to()));
}

void EQVerticalSlider::paint(QPainter* painter) {
    QPainter& p = *painter;
    p.setRenderHint(QPainter::Antialiasing);
    const DesignTheme& theme = DesignTheme::instance();
    const double W = width();
    const double H = height();
    const QRectF track(W / 2 - trackW_ / 2, 0, trackW_, H);
    p.fillPath(capsule(track), theme.faintFill());
    p.strokePath(capsule(track.adjusted(0.25, 0.25, -0.25, -0.25)), QPen(theme.hairline(), 0.5));
    const auto [top, bottom] = fillSpan();
    // Skips an empty fill, such as a centre-biased slider at 0, where top equals bottom.
    if (bottom - top > 0.5) {
        const QColor fill = tint_.isValid() ? tint_ : theme.accent();
        p.fillPath(capsule(QRectF(W / 2 - trackW_ / 2, top, trackW_, bottom - top)),
                   withAlpha(fill, isEnabled() ? 1.0 : 0.35));
    }
    const QPointF thumb(W / 2, yOf(value()));
    // The ring goes before the thumb, which covers its inner half.
    if (visualFocus()) {
        QPainterPath ring;
        ring.addEllipse(thumb, knobD_ / 2, knobD_ / 2);
        paintFocusRing(p, ring);
    }
    paintThumb(p, thumb, knobD_, isEnabled() ? 1.0 : 0.75);
}

} // namespace tavrin::design

#include "moc_EQVerticalSlider.cpp"
