/*
 * Maps a value to a place along a pill-shaped bar and back, so that it can be dragged, stepped and
 * painted. xOf gives the place of a value and dragTo inverts it; both rest on the same pad and
 * travel, and must stay inverse or the thumb would drift from the pointer. grabOffset_ carries a
 * drag from press to release or ungrab, and moves without it are ignored. The optional neutral and
 * boost points shape snapping, fill and colours.
 */
#include "design/EQLevelBar.h"

#include "design/DesignTheme.h"
#include "design/QmlValues.h"
#include "design/ValueStep.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace tavrin::design {
EQLevelBar::EQLevelBar(QQuickItem* parent)
    : EQValueItem(parent) {
    setImplicitHeight(barHeight());
}

QVariant EQLevelBar::neutralVariant() const {
    return variantFromOptional(neutral_);
}

void EQLevelBar::setNeutralVariant(const QVariant& value) {
    const auto v = optionalFromVariant<double>(value);
    if (neutral_ == v)
        return;
    neutral_ = v;
    update();
    Q_EMIT styleChanged();
}

void EQLevelBar::setFillsFromNeutral(bool value) {
    if (fillsFromNeutral_ == value)
        return;
    fillsFromNeutral_ = value;
    update();
    Q_EMIT styleChanged();
}

QVariant EQLevelBar::boostFromVariant() const {
    return variantFromOptional(boostFrom_);
}

void EQLevelBar::setBoostFromVariant(const QVariant& value) {
    const auto v = optionalFromVariant<double>(value);
    if (boostFrom_ == v)
        return;
    boostFrom_ = v;
    update();
    Q_EMIT styleChanged();
}

void EQLevelBar::setSnap(double value) {
    if (snap_ == value)
        return;
    snap_ = value;
    // No repaint here or in setKeyStep: paint reads neither value.
    Q_EMIT styleChanged();
}

void EQLevelBar::setDimmed(bool value) {
    if (dimmed_ == value)
        return;
    dimmed_ = value;
    update();
    Q_EMIT styleChanged();
}

void EQLevelBar::setKeyStep(double value) {
    if (keyStep_ == value)
        return;
    keyStep_ = value;
    Q_EMIT styleChanged();
}

void EQLevelBar::setCompact(bool value) {
    if (compact_ == value)
        return;
    compact_ = value;
    // The bar height depends on compact_, so the implicit height has to follow the flag, 14 when
    // compact and 20 otherwise.
    setImplicitHeight(barHeight());
    update();
    Q_EMIT styleChanged();
}

double EQLevelBar::xOf(double v) const {
    // The thumb's centre stays pad() away from both ends. At width 200 in the large size, pad is
    // 10 and travel 180, so the middle of the range lies at 100 and its ends at 10 and 190.
    return (v - from()) / span() * travel() + pad();
}

std::pair<double, double> EQLevelBar::fillSpan() const {
    const double o = fillsFromNeutral_ && neutral_ ? *neutral_ : from();
    double a = std::min(xOf(value()), xOf(o));
    double b = std::max(xOf(value()), xOf(o));
    // Without this test an empty fill at the lower bound would be stretched from the thumb's
    // centre to the bar's edge and show as a sliver. At width 200 a fill of 10 to 100 becomes 0 to
    // 100, while 10 to 10 stays empty.
    if (b - a > 0.5) {
        if (a <= xOf(from()) + 0.5)
            a = 0;
        if (b >= xOf(to()) - 0.5)
            b = width();
    }
    return {a, b};
}

void EQLevelBar::dragTo(double pointerX) {
    const double x = pointerX - grabOffset_.value_or(0);
    double v = clampToRange((x - pad()) / travel() * span() + from());
    if (neutral_ && snap_ > 0 && std::abs(v - *neutral_) < snap_) {
        v = *neutral_;
        // The old value must be checked before it is overwritten: only an arrival from elsewhere
        // signals, and further moves within the snap distance stay silent. With neutral 0.5 and
        // snap 0.03, a drag to 0.52 lands on 0.5.
        if (value() != *neutral_) {
            userSetValue(v);
            Q_EMIT snapped();
            return;
        }
    }
    userSetValue(v);
}

void EQLevelBar::mousePressEvent(QMouseEvent* event) {
    if (!isEnabled()) {
        event->ignore();
        return;
    }
    const double d = event->position().x() - xOf(value());
    // An offset of 0.0 is still a running drag, unlike an empty one. Within the tolerance, 12 in
    // the large size and 9.5 in the compact one, the offset cancels out in dragTo, so the press
    // alone does not shift the thumb; farther away the thumb centres on the pointer. It must be
    // set before dragTo reads it.
    grabOffset_ = std::abs(d) <= grabTolerance() ? d : 0.0;
    forceActiveFocus(Qt::MouseFocusReason);
    holdPointer(true);
    dragTo(event->position().x());
    event->accept();
}

void EQLevelBar::mouseMoveEvent(QMouseEvent* event) {
    if (grabOffset_)
        dragTo(event->position().x());
}

void EQLevelBar::mouseReleaseEvent(QMouseEvent*) {
    grabOffset_.reset();
    holdPointer(false);
}

void EQLevelBar::mouseUngrabEvent() {
    grabOffset_.reset();
    holdPointer(false);
}

void EQLevelBar::mouseDoubleClickEvent(QMouseEvent* event) {
    // The reset bypasses dragTo, so it does not emit snapped.
    if (neutral_)
        userSetValue(*neutral_);
    event->accept();
}

void EQLevelBar::keyPressEvent(QKeyEvent* event) {
    const int direction = arrowKeyDirection(event->key());
    if (direction == 0 || !isEnabled()) {
        event->ignore();
        return;
    }
    userSetValue(direction > 0 ? stepUp(value(), keyStep_, from(), to())
                               : stepDown(value(), keyStep_, from(), to()));
    event->accept();
}

void EQLevelBar::accessibilityStep(bool up) {
    if (!isEnabled())
        return;
    const double step = 2.5 * keyStep_;
    userSetValue(up ? stepUp(value(), step, from(), to()) : stepDown(value(), step, from(), to()));
}

void EQLevelBar::paint(QPainter* painter) {
    QPainter& p = *painter;
    p.setRenderHint(QPainter::Antialiasing);
    const DesignTheme& theme = DesignTheme::instance();
    const double W = width();
    const double bh = barHeight();
    const double top = (height() - bh) / 2;
    const QRectF bar(0, top, W, bh);
    QPainterPath pill;
    pill.addRoundedRect(bar, bh / 2, bh / 2);
    // Dimming alone changes only the look; input is refused on isEnabled, not on this flag.
    const double faded = dimmed_ || !isEnabled() ? 0.35 : 1.0;

    p.save();
    p.setClipPath(pill);
    p.fillRect(bar, theme.faintFill());
    const auto [a, b] = fillSpan();
    if (boostFrom_) {
        const double k = xOf(*boostFrom_);
        QColor zone = theme.orange();
        zone.setAlphaF(0.07f);
        // The zone is filled before the opacity drops, so it keeps its strength on a dimmed bar.
        // The fill is then split at k: over a range of 0 to 2 at width 200, value 1.5 with a boost
        // from 1 is accent up to 100 and orange from 100 to 145.
        p.fillRect(QRectF(k, top, std::max(W - k, 0.0), bh), zone);
        p.setOpacity(faded);
        p.fillRect(QRectF(a, top, std::max(std::min(b, k) - a, 0.0), bh), theme.accent());
        if (b > k)
            p.fillRect(QRectF(k, top, std::max(b - k, 0.0), bh), theme.orange());
    } else {
        p.setOpacity(faded);
        p.fillRect(QRectF(a, top, std::max(b - a, 0.0), bh), theme.accent());
    }
    // Ends both the pill clip and the fading, which would otherwise cut off and dim the thumb and
    // its focus ring.
    p.restore();
    QPainterPath border;
    border.addRoundedRect(bar.adjusted(0.25, 0.25, -0.25, -0.25), bh / 2 - 0.25, bh / 2 - 0.25);
    p.strokePath(border, QPen(theme.hairline(), 0.5));

    // A neutral point at either bound gets no tick.
    if (neutral_ && from() < *neutral_ && *neutral_ < to()) {
        QColor tick = theme.primary();
        tick.setAlphaF(0.35f);
        const double th = tickHeight();
        QPainterPath tickPath;
        tickPath.addRoundedRect(QRectF(xOf(*neutral_) - 1, top + (bh - th) / 2, 2, th), 1, 1);
        p.fillPath(tickPath, tick);
    }
    const QPointF thumb(xOf(value()), top + bh / 2);
    if (visualFocus()) {
        QPainterPath ring;
        ring.addEllipse(thumb, thumbDiameter() / 2, thumbDiameter() / 2);
        paintFocusRing(p, ring);
    }
    paintThumb(p, thumb, thumbDiameter(), dimmed_ || !isEnabled() ? 0.75 : 1.0);
}

} // namespace tavrin::design

#include "moc_EQLevelBar.cpp"
