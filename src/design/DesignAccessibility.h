#pragma once

#include <QAccessibleInterface>
#include <QAccessibleObject>

namespace tavrin::design {

class EQValueItem;
class EQGraphView;

/// Installs the accessibility factory of the kit's custom controls: each value control
/// is one element with a name, a spoken value and increment/decrement actions; the EQ
/// graph is a container "Frequency response" whose children are its band handles.
/// Idempotent. [main thread]
void installDesignAccessibility();

/// A value control (slider, knob dial, level bar) as one accessibility element.
class AccessibleValueControl : public QAccessibleObject, public QAccessibleActionInterface {
public:
    explicit AccessibleValueControl(EQValueItem* item);

    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override;
    QAccessible::Role role() const override { return QAccessible::Slider; }
    QAccessible::State state() const override;
    QRect rect() const override;
    QWindow* window() const override;
    void* interface_cast(QAccessible::InterfaceType type) override;

    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    EQValueItem* item() const;
};

/// The EQ graph: a grouping labelled "Frequency response" whose children are handles.
class AccessibleGraph : public QAccessibleObject {
public:
    explicit AccessibleGraph(EQGraphView* view);
    ~AccessibleGraph() override;

    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int index) const override;
    int childCount() const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QString text(QAccessible::Text t) const override;
    QAccessible::Role role() const override { return QAccessible::Grouping; }
    QAccessible::State state() const override { return {}; }
    QRect rect() const override;
    QWindow* window() const override;

    EQGraphView* view() const;

private:
    mutable std::vector<QAccessible::Id> children_;
};

} // namespace tavrin::design
