/*
 * Turns vertical drags, arrow keys and accessibility steps into a gain between -range_ and range_,
 * and paints it as an arc with a pointer. Input handlers hand their result to userSetValue, while
 * paint reads the value back through angle(). A drag lives from press to release or ungrab:
 * dragStart_ holds the value it counts from and, by being empty, says that no drag runs. The
 * bounds of the base item mirror range_, so the two must change together.
 */
#include "design/EQKnobDial.h"

#include "design/DesignPalette.h"
#include "design/DesignTheme.h"
#include "design/ValueFormat.h"
#include "design/ValueStep.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>
#include <algorithm>
#include <cmath>

namespace tavrin::design {

EQKnobDial::EQKnobDial(QQuickItem* parent)
    : EQValueItem(parent) {
    setFrom(-range_);
    setTo(range_);
}

void EQKnobDial::setRange(double value) {
    if (range_ == value)
        return;
    range_ = value;
    setFrom(-value);
    setTo(value);
    update();
    Q_EMIT styleChanged();
}

void EQKnobDial::setSweep(double value) {
    if (sweep_ == value)
        return;
    sweep_ = value;
    update();
    Q_EMIT styleChanged();
}

void EQKnobDial::setDisabled(bool value) {
    if (disabled_ == value)
        return;
    disabled_ = value;
    // A disabled dial gives up focus and its place in the tab order, and a running drag ends here.
    // Enabling it again while the button is still down does not resume that drag, since moves need
    // dragStart_.
    if (value && hasActiveFocus())
        setFocus(false);
    setActiveFocusOnTab(!value);
    if (value)
        dragStart_.reset();
    update();
    Q_EMIT styleChanged();
}

double EQKnobDial::snapHalf(double v) {
    // Doubling, rounding and halving gives the nearest half: 1.3 becomes 2.6, then 3, then 1.5.
    return roundHalfAway(2 * v) / 2;
}

double EQKnobDial::snapTenth(double v) {
    return roundHalfAway(10 * v) / 10;
}

QString EQKnobDial::defaultAccessibleValue() const {
    return formatGain(value());
}

void EQKnobDial::mousePressEvent(QMouseEvent* event) {
    if (disabled_) {
        event->ignore();
        return;
    }
    // The drag is measured from this value and point rather than from move to move, so rounding to
    // the grid does not add up and slow moves are not lost.
    dragStart_ = value();
    pressPoint_ = event->position();
    lastPoint_ = pressPoint_;
    fineDrag_ = event->modifiers().testFlag(Qt::ShiftModifier);
    forceActiveFocus(Qt::MouseFocusReason);
    holdPointer(true);
    event->accept();
}

void EQKnobDial::mouseMoveEvent(QMouseEvent* event) {
    if (!dragStart_ || disabled_)
        return;
    const bool fine = event->modifiers().testFlag(Qt::ShiftModifier);
    if (fine != fineDrag_) {
        // Pressing or letting go of Shift mid-drag goes on from where the knob was at
        // the last move, so the knob never jumps.
        dragStart_ = value();
        pressPoint_ = lastPoint_;
        fineDrag_ = fine;
    }
    lastPoint_ = event->position();
    const double dy = event->position().y() - pressPoint_.y();
    const double perPixel = 2 * range_ / (fine ? fullRangeFinePixels : fullRangePixels);
    // Screen y grows downward, hence the minus: up raises the value. With range 12 a pixel is
    // worth 24 / 300 = 0.08, so 20 pixels up from 0 give 1.6, which lands on 1.5; with Shift they
    // give 0.16, which lands on 0.2.
    const double v = *dragStart_ - dy * perPixel;
    userSetValue(std::clamp(fine ? snapTenth(v) : snapHalf(v), -range_, range_));
}

void EQKnobDial::mouseReleaseEvent(QMouseEvent*) {
    dragStart_.reset();
    holdPointer(false);
}

void EQKnobDial::mouseUngrabEvent() {
    dragStart_.reset();
    holdPointer(false);
}

void EQKnobDial::mouseDoubleClickEvent(QMouseEvent* event) {
    if (disabled_)
        return;
    userSetValue(0.0);
    event->accept();
}

void EQKnobDial::keyPressEvent(QKeyEvent* event) {
    const int direction = arrowKeyDirection(event->key());
    if (direction == 0 || disabled_) {
        event->ignore();
        return;
    }
    // The sum is rounded, not the step, so a key press also brings an off-grid value back to
    // halves: from 1.3, Up gives 2.0 and Down gives 1.0.
    const double stepped = snapHalf(value() + 0.5 * direction);
    // Never lower on Up or raise on Down when the value lies beyond the range.
    userSetValue(direction > 0 ? std::max(value(), std::clamp(stepped, -range_, range_))
                               : std::min(value(), std::clamp(stepped, -range_, range_)));
    event->accept();
}

void EQKnobDial::accessibilityStep(bool up) {
    if (disabled_)
        return;
    userSetValue(up ? stepUp(value(), 1.0, -range_, range_)
                    : stepDown(value(), 1.0, -range_, range_));
}

void EQKnobDial::paint(QPainter* painter) {
    QPainter& p = *painter;
    p.setRenderHint(QPainter::Antialiasing);
    const DesignTheme& theme = DesignTheme::instance();
    p.setOpacity(disabled_ ? 0.5 : 1.0);
    const double w = width();
    const double cx = w / 2, cy = height() / 2;
    const double r = w / 2 - 3;
    const auto at = [&](double degrees, double radius) {
        const double a = qDegreesToRadians(degrees);
        // Sine for x and negated cosine for y put 0 degrees at the top and 90 at the right.
        return QPointF(cx + std::sin(a) * radius, cy - std::cos(a) * radius);
    };
    const auto arc = [&](double a0, double a1) {
        QPainterPath path(at(a0, r));
        for (int i = 1; i <= 48; ++i)
            path.lineTo(at(a0 + (a1 - a0) * i / 48.0, r));
        return path;
    };
    p.strokePath(arc(-sweep_, sweep_),
                 QPen(withAlpha(theme.primary(), 0.13), 3, Qt::SolidLine, Qt::RoundCap));
    const double theta = angle();
    // Near zero the arc is left out, as its round caps would still show as a dot.
    if (std::abs(theta) > 0.6)
        p.strokePath(
            theta >= 0 ? arc(0, theta) : arc(theta, 0),
            QPen(disabled_ ? theme.secondary() : theme.accent(), 3, Qt::SolidLine, Qt::RoundCap));
    const double rb = 0.32 * w;
    if (visualFocus()) {
        QPainterPath ring;
        ring.addEllipse(QPointF(cx, cy), rb, rb);
        paintFocusRing(p, ring);
    }
    p.setPen(Qt::NoPen);
    // The shade is one larger than the cap and half a point lower, so once the cap covers it a rim
    // of 0.5 shows above and 1.5 below.
    p.setBrush(QColor(0, 0, 0, 46));
    p.drawEllipse(QPointF(cx, cy + 0.5), rb + 1, rb + 1);
    p.setBrush(theme.controlBackground());
    p.drawEllipse(QPointF(cx, cy), rb, rb);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(theme.softHairline(), 0.5));
    p.drawEllipse(QPointF(cx, cy), rb, rb);
    p.setPen(QPen(theme.secondary(), 2.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(at(theta, 0.5 * rb), at(theta, 0.96 * rb));
}

} // namespace tavrin::design

#include "moc_EQKnobDial.cpp"
