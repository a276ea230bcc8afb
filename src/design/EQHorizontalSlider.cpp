/*
 * Paints a horizontal slider and turns pointer, arrow-key and accessibility input into new values,
 * which all go out through `userSetValue`. `xOf` maps a value to the thumb's position and `dragTo`
 * maps a position back; both rest on `pad()` and `travel()` and have to change together.
 * `grabOffset_` is also the drag flag: a press sets it, a release or lost grab clears it, and
 * moves without it do nothing.
 */
#include "design/EQHorizontalSlider.h"

#include "design/DesignPalette.h"
#include "design/DesignTheme.h"
#include "design/ValueStep.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace tavrin::design {
namespace {

constexpr double kHorizontalTrackHeight = 4;

QPainterPath horizontalCapsule(const QRectF& r) {
    QPainterPath p;
    const double radius = std::min(r.width(), r.height()) / 2;
    p.addRoundedRect(r, radius, radius);
    return p;
}

} // namespace

EQHorizontalSlider::EQHorizontalSlider(QQuickItem* parent)
    : EQValueItem(parent) {
    setImplicitHeight(20);
    setImplicitWidth(150);
    setTo(1.0);
}

void EQHorizontalSlider::setTint(const QColor& value) {
    if (tint_ == value)
        return;
    tint_ = value;
    update();
    Q_EMIT styleChanged();
}

void EQHorizontalSlider::setKnobD(double value) {
    if (knobD_ == value)
        return;
    knobD_ = value;
    update();
    Q_EMIT styleChanged();
}

void EQHorizontalSlider::setKeyStep(double value) {
    // Written as a negated comparison so that NaN is refused along with zero and negative steps.
    if (keyStep_ == value || !(value > 0))
        return;
    keyStep_ = value;
    Q_EMIT styleChanged();
}

void EQHorizontalSlider::setSnapStep(double value) {
    // Zero, negative and NaN inputs all mean "no snapping".
    const double step = value > 0 ? value : 0;
    if (snapStep_ == step)
        return;
    snapStep_ = step;
    Q_EMIT styleChanged();
}

double EQHorizontalSlider::travel() const {
    // At least 1, so `dragTo` never divides by zero in an item narrower than its padding.
    return std::max(width() - 2 * pad(), 1.0);
}

double EQHorizontalSlider::xOf(double v) const {
    // The floor keeps an empty range from dividing by zero; the thumb then rests at the left end.
    const double span = std::max(to() - from(), 1e-9);
    return pad() + (std::clamp(v, from(), to()) - from()) / span * travel();
}

void EQHorizontalSlider::dragTo(double pointerX) {
    const double x = pointerX - grabOffset_.value_or(0);
    double v = (x - pad()) / travel() * (to() - from()) + from();
    // Steps count from `from()`, not from zero: with a start of -12 and a step of 0.5, -3.3
    // becomes -3.5. Rounding can overshoot the end of the range, so clamping comes after it.
    if (snapStep_ > 0)
        v = from() + std::round((v - from()) / snapStep_) * snapStep_;
    userSetValue(clampToRange(v));
}

void EQHorizontalSlider::mousePressEvent(QMouseEvent* event) {
    if (!isEnabled()) {
        event->ignore();
        return;
    }
    const double d = event->position().x() - xOf(value());
    // A press within 4 points of the thumb's edge keeps its distance from the centre, so the thumb
    // does not jump. Elsewhere the offset is 0 and the thumb comes to the pointer.
    grabOffset_ = std::abs(d) <= knobD_ / 2 + 4 ? d : 0.0;
    forceActiveFocus(Qt::MouseFocusReason);
    holdPointer(true);
    dragTo(event->position().x());
    event->accept();
}

void EQHorizontalSlider::mouseMoveEvent(QMouseEvent* event) {
    if (grabOffset_)
        dragTo(event->position().x());
}

void EQHorizontalSlider::mouseReleaseEvent(QMouseEvent*) {
    grabOffset_.reset();
    holdPointer(false);
}

void EQHorizontalSlider::mouseUngrabEvent() {
    grabOffset_.reset();
    holdPointer(false);
}

void EQHorizontalSlider::keyPressEvent(QKeyEvent* event) {
    const int direction = arrowKeyDirection(event->key());
    if (direction == 0 || !adjustable()) {
        // Lets the parent items handle keys the slider has no use for.
        event->ignore();
        return;
    }
    userSetValue(direction > 0 ? stepUp(value(), keyStep_, from(), to())
                               : stepDown(value(), keyStep_, from(), to()));
    event->accept();
}

void EQHorizontalSlider::accessibilityStep(bool up) {
    if (!adjustable())
        return;
    // One accessibility step equals two key steps.
    const double step = 2 * keyStep_;
    userSetValue(up ? stepUp(value(), step, from(), to()) : stepDown(value(), step, from(), to()));
}

void EQHorizontalSlider::paint(QPainter* painter) {
    QPainter& p = *painter;
    p.setRenderHint(QPainter::Antialiasing);
    const DesignTheme& theme = DesignTheme::instance();
    const double cy = height() / 2;
    // Reaches 2 points past the travel on both sides, so the thumb's end positions sit at the
    // centres of the rounded caps.
    const QRectF track(pad() - kHorizontalTrackHeight / 2, cy - kHorizontalTrackHeight / 2,
                       travel() + kHorizontalTrackHeight, kHorizontalTrackHeight);
    p.fillPath(horizontalCapsule(track), theme.faintFill());
    // Inset by half the pen width, which keeps the outline inside the track.
    p.strokePath(horizontalCapsule(track.adjusted(0.25, 0.25, -0.25, -0.25)),
                 QPen(theme.hairline(), 0.5));
    const double x = xOf(value());
    if (x - track.left() > 0.5) {
        const QColor fill = tint_.isValid() ? tint_ : theme.accent();
        p.fillPath(horizontalCapsule(
                       QRectF(track.left(), track.top(), x - track.left(), kHorizontalTrackHeight)),
                   withAlpha(fill, isEnabled() ? 1.0 : 0.35));
    }
    const QPointF thumb(x, cy);
    if (visualFocus()) {
        QPainterPath ring;
        ring.addEllipse(thumb, knobD_ / 2, knobD_ / 2);
        paintFocusRing(p, ring);
    }
    paintThumb(p, thumb, knobD_, isEnabled() ? 1.0 : 0.6);
}

} // namespace tavrin::design

#include "moc_EQHorizontalSlider.cpp"
