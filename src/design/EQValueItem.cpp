/*
 * Holds the state shared by value controls and keeps two write paths apart. setValue() stores what
 * the owner writes, repaints and informs accessibility; userSetValue() stores nothing and just
 * emits moved(), so the display follows once the owner writes back. Focus and press flags notify
 * on real changes, and two static helpers draw the focus ring and thumb for subclasses.
 */
#include "design/EQValueItem.h"

#include "design/DesignTheme.h"
#include "design/ValueFormat.h"

#include <QAccessible>
#include <QFocusEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace tavrin::design {

EQValueItem::EQValueItem(QQuickItem* parent)
    : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    setAcceptedMouseButtons(Qt::LeftButton);
    setActiveFocusOnTab(true);
    connect(&DesignTheme::instance(), &DesignTheme::changed, this, [this] { update(); });
    connect(this, &QQuickItem::enabledChanged, this, [this] { update(); });
}

// The value is stored as given, not clamped, so an owner may write value, from and to in whatever
// order its bindings run.
void EQValueItem::setValue(double value) {
    if (value_ == value)
        return;
    value_ = value;
    update();
    Q_EMIT valueChanged();
    // Assistive technology does not listen to the Qt signal; it learns of the new value from this
    // event.
    QAccessibleValueChangeEvent event(this, value_);
    QAccessible::updateAccessibility(&event);
}

void EQValueItem::setFrom(double value) {
    if (from_ == value)
        return;
    from_ = value;
    update();
    Q_EMIT rangeChanged();
}

void EQValueItem::setTo(double value) {
    if (to_ == value)
        return;
    to_ = value;
    update();
    Q_EMIT rangeChanged();
}

void EQValueItem::setAccessibleName(const QString& value) {
    if (accessibleName_ == value)
        return;
    accessibleName_ = value;
    Q_EMIT accessibleChanged();
}

void EQValueItem::setAccessibleValue(const QString& value) {
    if (accessibleValue_ == value)
        return;
    accessibleValue_ = value;
    Q_EMIT accessibleChanged();
}

void EQValueItem::focusInEvent(QFocusEvent* event) {
    QQuickPaintedItem::focusInEvent(event);
    const Qt::FocusReason r = event->reason();
    const bool keyboard =
        r == Qt::TabFocusReason || r == Qt::BacktabFocusReason || r == Qt::ShortcutFocusReason;
    // Compared both ways, so focus arriving by mouse also clears a ring left from the keyboard.
    if (visualFocus_ != keyboard) {
        visualFocus_ = keyboard;
        update();
        Q_EMIT visualFocusChanged();
    }
}

void EQValueItem::focusOutEvent(QFocusEvent* event) {
    QQuickPaintedItem::focusOutEvent(event);
    if (visualFocus_) {
        visualFocus_ = false;
        update();
        Q_EMIT visualFocusChanged();
    }
}

void EQValueItem::paintFocusRing(QPainter& painter, const QPainterPath& shape) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // 3.5 pt outside the shape; the inner half lies under the shape drawn next. A gap
    // in the background colour parts it from an accent fill.
    const DesignTheme& theme = DesignTheme::instance();
    // Both pens straddle the outline: 9 wide reaches 4.5 outside it, then 3 wide covers the
    // nearest 1.5, leaving a visible band 3 wide. Swapping the strokes would bury the gap.
    painter.strokePath(shape, QPen(theme.focusRing(), 9));
    painter.strokePath(shape, QPen(theme.textBackground(), 3));
    painter.restore();
}

QString EQValueItem::defaultAccessibleValue() const {
    return formatGeneral(value_);
}

// An equal proposal is dropped, so dragging on past the end of the range stays silent once the
// owner has taken the end value.
void EQValueItem::userSetValue(double value) {
    if (value_ == value)
        return;
    Q_EMIT moved(value);
}

void EQValueItem::holdPointer(bool hold) {
    // Set before the early return, so the grab flag is right even when the pressed state is
    // unchanged. Release and ungrab may both pass false; pressedChanged goes out once.
    setKeepMouseGrab(hold);
    if (pressed_ == hold)
        return;
    pressed_ = hold;
    Q_EMIT pressedChanged();
}

double EQValueItem::clampToRange(double value) const {
    // With from above to, the outer min wins and the result is to, whereas std::clamp would be
    // undefined.
    return std::min(std::max(value, from_), to_);
}

void EQValueItem::paintThumb(QPainter& painter, QPointF c, double d, double opacity) {
    painter.save();
    // Opacity applies to each ellipse on its own, so below 1 the shadow and track show through the
    // white disc.
    painter.setOpacity(opacity);
    painter.setPen(Qt::NoPen);
    // Shadow: black 25 %, radius 1.5, offset (0, 0.5), as two soft rings.
    painter.setBrush(QColor(0, 0, 0, 32));
    painter.drawEllipse(QPointF(c.x(), c.y() + 0.5), d / 2 + 1.5, d / 2 + 1.5);
    painter.setBrush(QColor(0, 0, 0, 40));
    painter.drawEllipse(QPointF(c.x(), c.y() + 0.5), d / 2 + 0.75, d / 2 + 0.75);
    painter.setBrush(Qt::white);
    painter.drawEllipse(c, d / 2, d / 2);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(0, 0, 0, 31), 0.5));
    painter.drawEllipse(c, d / 2 - 0.25, d / 2 - 0.25);
    painter.restore();
}

} // namespace tavrin::design

#include "moc_EQValueItem.cpp"
