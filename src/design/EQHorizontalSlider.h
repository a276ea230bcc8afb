#pragma once

#include "design/EQValueItem.h"

#include <QColor>
#include <QtQml/qqmlregistration.h>
#include <optional>

namespace tavrin::design {

/// A small horizontal slider (QML type `EQHorizontalSlider`): a thin track filled from
/// the lower bound in the tint (the accent when none) and the kit's round thumb. A press
/// within knobD/2 + 4 of the thumb keeps it under the pointer; elsewhere the thumb jumps
/// to it. Arrow keys step `keyStep`, accessibility actions twice that; with `snapStep` a
/// drag lands on multiples of it from `from`. Disabled, it dims and takes no input.
///
/// Threading: main thread.
class EQHorizontalSlider : public tavrin::design::EQValueItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor tint READ tint WRITE setTint NOTIFY styleChanged)
    Q_PROPERTY(double knobD READ knobD WRITE setKnobD NOTIFY styleChanged)
    Q_PROPERTY(double keyStep READ keyStep WRITE setKeyStep NOTIFY styleChanged)
    Q_PROPERTY(double snapStep READ snapStep WRITE setSnapStep NOTIFY styleChanged)

public:
    explicit EQHorizontalSlider(QQuickItem* parent = nullptr);

    QColor tint() const { return tint_; }
    void setTint(const QColor& value);
    double knobD() const { return knobD_; }
    void setKnobD(double value);
    double keyStep() const { return keyStep_; }
    void setKeyStep(double value);
    double snapStep() const { return snapStep_; }
    void setSnapStep(double value);

    /// x of a value in the current width.
    double xOf(double v) const;
    void accessibilityStep(bool up) override;
    void paint(QPainter* painter) override;

Q_SIGNALS:
    void styleChanged();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseUngrabEvent() override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    double pad() const { return knobD_ / 2 + 2; }
    double travel() const;
    void dragTo(double x);

    QColor tint_;
    double knobD_ = 14;
    double keyStep_ = 0.05;
    double snapStep_ = 0;
    std::optional<double> grabOffset_;
};

} // namespace tavrin::design
