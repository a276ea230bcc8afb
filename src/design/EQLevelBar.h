#pragma once

#include "design/EQValueItem.h"

#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <optional>

namespace tavrin::design {

/// The horizontal pill slider of the pages (QML type `EQLevelBarTrack`; the scale row
/// is QML around it). It knows a neutral point (tick, magnetic snap with one feedback
/// per arrival, double-click reset, optional fill origin), a boost threshold above
/// which bar and fill turn orange, two sizes and a dimmed look. Keys step `keyStep`,
/// accessibility 2.5 x `keyStep`; a disabled bar ignores pointer, keys and
/// accessibility actions.
///
/// Threading: main thread.
class EQLevelBar : public tavrin::design::EQValueItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(EQLevelBarTrack)
    Q_PROPERTY(QVariant neutral READ neutralVariant WRITE setNeutralVariant NOTIFY styleChanged)
    Q_PROPERTY(
        bool fillsFromNeutral READ fillsFromNeutral WRITE setFillsFromNeutral NOTIFY styleChanged)
    Q_PROPERTY(
        QVariant boostFrom READ boostFromVariant WRITE setBoostFromVariant NOTIFY styleChanged)
    Q_PROPERTY(double snap READ snap WRITE setSnap NOTIFY styleChanged)
    Q_PROPERTY(bool dimmed READ dimmed WRITE setDimmed NOTIFY styleChanged)
    Q_PROPERTY(double keyStep READ keyStep WRITE setKeyStep NOTIFY styleChanged)
    Q_PROPERTY(bool compact READ compact WRITE setCompact NOTIFY styleChanged)
    Q_PROPERTY(double thumbDiameter READ thumbDiameter NOTIFY styleChanged)
    Q_PROPERTY(double barHeight READ barHeight NOTIFY styleChanged)

public:
    explicit EQLevelBar(QQuickItem* parent = nullptr);

    std::optional<double> neutral() const { return neutral_; }
    QVariant neutralVariant() const;
    void setNeutralVariant(const QVariant& value);
    bool fillsFromNeutral() const { return fillsFromNeutral_; }
    void setFillsFromNeutral(bool value);
    std::optional<double> boostFrom() const { return boostFrom_; }
    QVariant boostFromVariant() const;
    void setBoostFromVariant(const QVariant& value);
    double snap() const { return snap_; }
    void setSnap(double value);
    bool dimmed() const { return dimmed_; }
    void setDimmed(bool value);
    double keyStep() const { return keyStep_; }
    void setKeyStep(double value);
    bool compact() const { return compact_; }
    void setCompact(bool value);

    double thumbDiameter() const { return compact_ ? 11 : 16; }
    double barHeight() const { return compact_ ? 14 : 20; }
    double tickHeight() const { return compact_ ? 7 : 10; }
    double grabTolerance() const { return thumbDiameter() / 2 + 4; }

    /// x of a value in the current width.
    Q_INVOKABLE double xOf(double v) const;
    /// Fill start and end after the end rule (a fill touching an end runs to the edge).
    std::pair<double, double> fillSpan() const;
    bool adjustable() const override { return isEnabled(); }
    void accessibilityStep(bool up) override;
    void paint(QPainter* painter) override;

Q_SIGNALS:
    void styleChanged();
    /// The value arrived at the neutral point by a drag (the alignment feedback).
    void snapped();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseUngrabEvent() override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    double pad() const { return 2 + thumbDiameter() / 2; }
    double travel() const { return std::max(width() - 2 * pad(), 1.0); }
    double span() const { return std::max(to() - from(), 1e-9); }
    void dragTo(double x);

    std::optional<double> neutral_;
    bool fillsFromNeutral_ = false;
    std::optional<double> boostFrom_;
    double snap_ = 0;
    bool dimmed_ = false;
    double keyStep_ = 0.05;
    bool compact_ = false;
    std::optional<double> grabOffset_;
};

} // namespace tavrin::design
