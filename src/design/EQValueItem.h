#pragma once

#include <QColor>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QPainter;
class QPainterPath;

namespace tavrin::design {

/// Base of the kit's value controls (slider, knob dial, level bar): a number between
/// `from` and `to` that only its owner writes. A user action proposes a value with
/// `moved(value)` and leaves `value` alone, so a page binds `value: model.x` and writes
/// `onMoved: v => model.x = v`; a refused or rounded value shows at once. Each control is one
/// accessibility element with a name, a spoken value and increment/decrement actions (see
/// DesignAccessibility).
///
/// Threading: main thread.
class EQValueItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("an interface the application implements")
    Q_PROPERTY(double value READ value WRITE setValue NOTIFY valueChanged)
    Q_PROPERTY(double from READ from WRITE setFrom NOTIFY rangeChanged)
    Q_PROPERTY(double to READ to WRITE setTo NOTIFY rangeChanged)
    Q_PROPERTY(
        QString accessibleName READ accessibleName WRITE setAccessibleName NOTIFY accessibleChanged)
    Q_PROPERTY(QString accessibleValue READ accessibleValue WRITE setAccessibleValue NOTIFY
                   accessibleChanged)
    Q_PROPERTY(bool visualFocus READ visualFocus NOTIFY visualFocusChanged)
    Q_PROPERTY(bool pressed READ pressed NOTIFY pressedChanged)

public:
    explicit EQValueItem(QQuickItem* parent = nullptr);

    double value() const { return value_; }
    void setValue(double value);
    double from() const { return from_; }
    void setFrom(double value);
    double to() const { return to_; }
    void setTo(double value);
    QString accessibleName() const { return accessibleName_; }
    void setAccessibleName(const QString& value);
    QString accessibleValue() const { return accessibleValue_; }
    void setAccessibleValue(const QString& value);
    /// Focus that came from the keyboard (Tab, Backtab, a shortcut): the focus ring shows.
    bool visualFocus() const { return visualFocus_; }
    /// A drag or press is under way.
    bool pressed() const { return pressed_; }

    /// Whether accessibility actions and keys act now.
    virtual bool adjustable() const { return isEnabled(); }
    /// One accessibility increment or decrement (ignored when not adjustable).
    virtual void accessibilityStep(bool up) = 0;
    /// The spoken value when the page set none.
    virtual QString defaultAccessibleValue() const;

Q_SIGNALS:
    void valueChanged();
    void rangeChanged();
    void accessibleChanged();
    void visualFocusChanged();
    void pressedChanged();
    /// The user asks for `value` (drag, click, key, accessibility action); the control's
    /// own `value` changes only when its owner writes it.
    void moved(double value);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    /// A drag started or ended on the control: while it lasts no scrolling view around
    /// the control may take the pointer away.
    void holdPointer(bool hold);
    /// The keyboard focus ring around `shape`, drawn before the shape itself.
    static void paintFocusRing(QPainter& painter, const QPainterPath& shape);
    /// Proposes a value from a user action when it differs from the current one.
    void userSetValue(double value);
    double clampToRange(double value) const;
    /// The kit's round white thumb: diameter d, hairline border, soft shadow.
    static void paintThumb(QPainter& painter, QPointF centre, double d, double opacity);

private:
    double value_ = 0;
    double from_ = 0;
    double to_ = 1;
    QString accessibleName_;
    QString accessibleValue_;
    bool visualFocus_ = false;
    bool pressed_ = false;
};

} // namespace tavrin::design
