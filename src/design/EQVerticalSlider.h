#pragma once

#include "design/EQValueItem.h"

#include <QtQml/qqmlregistration.h>
#include <optional>

namespace tavrin::design {

/// A vertical capsule slider (QML type `EQVerticalSlider`). With `centerBiased` and a
/// range across zero the fill grows from 0 and double-click resets to 0 (else to the
/// lower bound). A press within knobD/2 + 4 of the knob keeps the knob under the
/// pointer; elsewhere the knob jumps to it. Arrow keys step 0.5, accessibility 1.
///
/// Threading: main thread.
class EQVerticalSlider : public tavrin::design::EQValueItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool centerBiased READ centerBiased WRITE setCenterBiased NOTIFY styleChanged)
    Q_PROPERTY(QColor tint READ tint WRITE setTint NOTIFY styleChanged)
    Q_PROPERTY(double trackW READ trackW WRITE setTrackW NOTIFY styleChanged)
    Q_PROPERTY(double knobD READ knobD WRITE setKnobD NOTIFY styleChanged)

public:
    explicit EQVerticalSlider(QQuickItem* parent = nullptr);

    bool centerBiased() const { return centerBiased_; }
    void setCenterBiased(bool value);
    QColor tint() const { return tint_; }
    void setTint(const QColor& value);
    double trackW() const { return trackW_; }
    void setTrackW(double value);
    double knobD() const { return knobD_; }
    void setKnobD(double value);

    /// y of a value in the current height.
    double yOf(double v) const;
    /// The fill's top and bottom (equal when nothing is filled).
    std::pair<double, double> fillSpan() const;
    double resetValue() const;
    void accessibilityStep(bool up) override;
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
    double pad() const { return knobD_ / 2 + 2; }
    double travel() const;
    double span() const;
    double origin() const;
    void dragTo(double y);

    bool centerBiased_ = false;
    QColor tint_;
    double trackW_ = 5;
    double knobD_ = 15;
    std::optional<double> grabOffset_;
};

} // namespace tavrin::design
