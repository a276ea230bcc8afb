#pragma once

#include "design/EQValueItem.h"

#include <QPointF>
#include <QtQml/qqmlregistration.h>
#include <optional>

namespace tavrin::design {

/// A rotary gain knob's dial (QML type `EQKnobDial`; the caption and read-out pill are
/// QML around it). Vertical drags turn it through its whole range in 300 pt, whatever
/// the range, landing on multiples of 0.5; with Shift held ten times finer, on
/// multiples of 0.1. Keys step 0.5, accessibility 1 dB unsnapped. `disabled` stops all
/// input and dims the dial.
///
/// Threading: main thread.
class EQKnobDial : public tavrin::design::EQValueItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double range READ range WRITE setRange NOTIFY styleChanged)
    Q_PROPERTY(double sweep READ sweep WRITE setSweep NOTIFY styleChanged)
    Q_PROPERTY(bool disabled READ disabled WRITE setDisabled NOTIFY styleChanged)

public:
    explicit EQKnobDial(QQuickItem* parent = nullptr);

    double range() const { return range_; }
    void setRange(double value);
    double sweep() const { return sweep_; }
    void setSweep(double value);
    bool disabled() const { return disabled_; }
    void setDisabled(bool value);

    /// Pointer angle in degrees (0 at the top, clockwise).
    double angle() const { return value() / range_ * sweep_; }
    static double snapHalf(double v);
    static double snapTenth(double v);
    /// Vertical drag that turns the knob from one end to the other, and with Shift.
    static constexpr double fullRangePixels = 300;
    static constexpr double fullRangeFinePixels = 3000;
    bool adjustable() const override { return !disabled_; }
    void accessibilityStep(bool up) override;
    QString defaultAccessibleValue() const override;
    void paint(QPainter* painter) override;

Q_SIGNALS:
    void styleChanged();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseUngrabEvent() override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    double range_ = 12;
    double sweep_ = 135;
    bool disabled_ = false;
    std::optional<double> dragStart_;
    QPointF pressPoint_;
    QPointF lastPoint_;
    bool fineDrag_ = false;
};

} // namespace tavrin::design
