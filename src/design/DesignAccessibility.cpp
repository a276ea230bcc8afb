/*
 * Presents custom Qt Quick controls to assistive technology. A factory, asked for an interface per
 * object, picks one by C++ type or by the properties and signals a QML item declares. The
 * interfaces read their item on each query instead of keeping copies of names, values or states,
 * and actions travel back to the item as steps, clicks or toggles. The graph builds its handle
 * interfaces on demand; a handle reaches the view only through the graph, which also ends its
 * lifetime.
 */
#include "design/DesignAccessibility.h"

#include "design/EQGraphView.h"
#include "design/EQValueItem.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickWindow>

namespace tavrin::design {
namespace {

// Only the corner is mapped to the screen; the size is taken over unchanged. Rounding goes
// outwards so that the result covers the whole item: a left edge at 10.4 with width 20.2 spans 10
// to 31, giving width 21. An item outside a window has no screen position and yields an empty
// rectangle.
QRect screenRect(const QQuickItem* item, const QRectF& local) {
    if (!item || !item->window())
        return {};
    const QPointF topLeft = item->mapToGlobal(local.topLeft());
    return QRectF(topLeft, local.size()).toAlignedRect();
}

// Walks up the visual tree, not the QObject tree. The window answers only for an item without a
// parent item, which links the top of the item tree to the window's own interface.
QAccessibleInterface* parentOf(const QQuickItem* item) {
    if (!item)
        return nullptr;
    if (item->parentItem())
        return QAccessible::queryAccessibleInterface(item->parentItem());
    return item->window() ? QAccessible::queryAccessibleInterface(item->window()) : nullptr;
}

/// One band handle of the graph; lives as long as its graph's interface.
class AccessibleGraphHandle : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    // The graph pointer is not owned and must outlive the handle; `index` is the position in the
    // view's handle list and never changes.
    AccessibleGraphHandle(AccessibleGraph* graph, int index)
        : graph_(graph)
        , index_(index) {}

    // A handle stays registered when the view loses bands, so validity is tested against the
    // current count: with 3 handles left, index 3 is invalid, and it becomes valid again once a
    // fourth returns.
    bool isValid() const override { return graph_->view() && index_ < graph_->childCount(); }
    // No QObject stands behind a single handle, so Qt cannot find this interface through the
    // factory; the graph has to register it by hand.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return graph_->window(); }
    QAccessibleInterface* parent() const override { return graph_; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override {
        EQGraphView* v = graph_->view();
        if (!v)
            return {};
        if (t == QAccessible::Name)
            return v->handleLabel(index_);
        if (t == QAccessible::Value)
            return v->handleValueText(index_);
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        EQGraphView* v = graph_->view();
        return v ? screenRect(v, v->handleRect(index_)) : QRect();
    }
    QAccessible::Role role() const override { return QAccessible::Slider; }
    QAccessible::State state() const override {
        QAccessible::State s;
        EQGraphView* v = graph_->view();
        s.selectable = true;
        s.selected = v && v->handleSelected(index_);
        return s;
    }
    // Qt asks here for the action interface. Without this cast the action methods below would
    // exist but never be offered to assistive tools.
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }
    QStringList actionNames() const override { return {increaseAction(), decreaseAction()}; }
    // Action names other than the two offered are ignored, as is a call after the view has gone.
    void doAction(const QString& name) override {
        EQGraphView* v = graph_->view();
        if (!v)
            return;
        if (name == increaseAction())
            v->stepHandle(index_, true);
        else if (name == decreaseAction())
            v->stepHandle(index_, false);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    AccessibleGraph* graph_;
    int index_;
};

/// A leaf control of a QML page whose value the item itself declares (`accessibleValue`);
/// name and description come from its `Accessible` attached properties.
class AccessibleQmlLeaf : public QAccessibleObject, public QAccessibleActionInterface {
public:
    explicit AccessibleQmlLeaf(QQuickItem* item)
        : QAccessibleObject(item) {}

    // Null once the item is destroyed, while the interface may still be queried; hence the null
    // test in the methods that use it.
    QQuickItem* item() const { return static_cast<QQuickItem*>(object()); }
    QAccessibleInterface* parent() const override { return parentOf(item()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override {
        QQuickItem* i = item();
        if (!i)
            return {};
        switch (t) {
        case QAccessible::Name:
            return attached(i, "Accessible.name").toString();
        case QAccessible::Description:
            return attached(i, "Accessible.description").toString();
        case QAccessible::Value:
            return i->property("accessibleValue").toString();
        default:
            return {};
        }
    }
    // A destroyed item reports itself as invisible and disabled instead of as a usable control.
    QAccessible::State state() const override {
        QAccessible::State s;
        const QQuickItem* i = item();
        s.focusable = true;
        s.focused = i && i->hasActiveFocus();
        s.invisible = !i || !i->isVisible();
        s.disabled = !i || !i->isEnabled();
        return s;
    }
    QRect rect() const override {
        const QQuickItem* i = item();
        return i ? screenRect(i, QRectF(0, 0, i->width(), i->height())) : QRect();
    }
    QWindow* window() const override { return item() ? item()->window() : nullptr; }
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

protected:
    // Attached properties are not plain properties of the item, so `property()` would not find
    // them. The item's QML context is passed because the name `Accessible` is resolved through its
    // imports. An unresolved name gives an invalid variant, which the callers turn into an empty
    // string or 0.
    static QVariant attached(QQuickItem* i, const char* name) {
        return QQmlProperty::read(i, QString::fromLatin1(name), qmlContext(i));
    }
};

/// A read-out that turns into a field on click (numeric cell, value field): a button
/// whose value is the shown number.
class AccessibleReadout : public AccessibleQmlLeaf {
public:
    using AccessibleQmlLeaf::AccessibleQmlLeaf;

    QAccessible::Role role() const override { return QAccessible::Button; }
    QStringList actionNames() const override { return {pressAction()}; }
    // Emits the item's own `clicked` signal by name, so the QML handlers run as for a pointer
    // click. The factory has already checked that this signal exists without arguments; the
    // enabled test is needed because emitting a signal bypasses input handling.
    void doAction(const QString& name) override {
        if (name == pressAction() && item() && item()->isEnabled())
            QMetaObject::invokeMethod(item(), "clicked");
    }
};

/// A switch that names its state in words ("Shown", "Hidden"); its role comes from its
/// `Accessible` attached properties, the checked state from the control.
class AccessibleToggle : public AccessibleQmlLeaf {
public:
    using AccessibleQmlLeaf::AccessibleQmlLeaf;

    // An unset role reads as 0, and the control then counts as a check box.
    QAccessible::Role role() const override {
        QQuickItem* i = item();
        const int role = i ? attached(i, "Accessible.role").toInt() : 0;
        return role > 0 ? static_cast<QAccessible::Role>(role) : QAccessible::CheckBox;
    }
    QAccessible::State state() const override {
        QAccessible::State s = AccessibleQmlLeaf::state();
        const QQuickItem* i = item();
        s.checkable = true;
        s.checked = i && i->property("checked").toBool();
        return s;
    }
    QStringList actionNames() const override { return {toggleAction()}; }
    void doAction(const QString& name) override {
        QQuickItem* i = item();
        if (name != toggleAction() || !i || !i->isEnabled())
            return;
        // As a click does: the state flips, then the handlers hear of it.
        QMetaObject::invokeMethod(i, "toggle");
        QMetaObject::invokeMethod(i, "toggled");
    }
};

// Order matters: an item with `accessibleValue`, `checked`, `toggled()` and also `clicked()`
// satisfies both QML tests, and must meet the toggle test first or it would lose its checked
// state. A null result leaves the object to Qt's other factories. Qt takes ownership of the
// interface returned.
QAccessibleInterface* designFactory(const QString&, QObject* object) {
    if (auto* graph = qobject_cast<EQGraphView*>(object))
        return new AccessibleGraph(graph);
    if (auto* item = qobject_cast<EQValueItem*>(object))
        return new AccessibleValueControl(item);
    auto* item = qobject_cast<QQuickItem*>(object);
    if (item && item->metaObject()->indexOfProperty("accessibleValue") >= 0 &&
        item->metaObject()->indexOfProperty("checked") >= 0 &&
        item->metaObject()->indexOfSignal("toggled()") >= 0)
        return new AccessibleToggle(item);
    if (item && item->metaObject()->indexOfProperty("accessibleValue") >= 0 &&
        item->metaObject()->indexOfSignal("clicked()") >= 0)
        return new AccessibleReadout(item);
    return nullptr;
}

} // namespace

// The static's initialiser runs at the first call only, so later calls install nothing.
void installDesignAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(designFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

// ---- AccessibleValueControl

AccessibleValueControl::AccessibleValueControl(EQValueItem* item)
    : QAccessibleObject(item) {}

EQValueItem* AccessibleValueControl::item() const {
    return static_cast<EQValueItem*>(object());
}

QAccessibleInterface* AccessibleValueControl::parent() const {
    return parentOf(item());
}

QString AccessibleValueControl::text(QAccessible::Text t) const {
    const EQValueItem* i = item();
    if (!i)
        return {};
    if (t == QAccessible::Name)
        return i->accessibleName();
    // An explicitly set spoken value wins; an empty one falls back to the text the control derives
    // itself.
    if (t == QAccessible::Value)
        return i->accessibleValue().isEmpty() ? i->defaultAccessibleValue() : i->accessibleValue();
    return {};
}

QAccessible::State AccessibleValueControl::state() const {
    QAccessible::State s;
    const EQValueItem* i = item();
    if (!i)
        return s;
    // Uses the same test as `doAction`, so a control announced as disabled also refuses steps.
    s.disabled = !i->adjustable();
    s.focusable = i->activeFocusOnTab();
    s.focused = i->hasActiveFocus();
    s.invisible = !i->isVisible();
    return s;
}

QRect AccessibleValueControl::rect() const {
    const EQValueItem* i = item();
    return i ? screenRect(i, QRectF(0, 0, i->width(), i->height())) : QRect();
}

QWindow* AccessibleValueControl::window() const {
    return item() ? item()->window() : nullptr;
}

void* AccessibleValueControl::interface_cast(QAccessible::InterfaceType type) {
    return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                : nullptr;
}

QStringList AccessibleValueControl::actionNames() const {
    return {increaseAction(), decreaseAction()};
}

void AccessibleValueControl::doAction(const QString& actionName) {
    EQValueItem* i = item();
    if (!i || !i->adjustable())
        return;
    if (actionName == increaseAction())
        i->accessibilityStep(true);
    else if (actionName == decreaseAction())
        i->accessibilityStep(false);
}

// ---- AccessibleGraph

AccessibleGraph::AccessibleGraph(EQGraphView* view)
    : QAccessibleObject(view) {}

// The handles hold a raw pointer to this graph and are registered under their own ids, so they
// must be deleted here; left behind, they would call into a destroyed graph.
AccessibleGraph::~AccessibleGraph() {
    for (QAccessible::Id id : children_)
        QAccessible::deleteAccessibleInterface(id);
}

EQGraphView* AccessibleGraph::view() const {
    return static_cast<EQGraphView*>(object());
}

QAccessibleInterface* AccessibleGraph::parent() const {
    return parentOf(view());
}

// Follows the view's present handle list, not the number of interfaces built so far, and drops to
// 0 when the view is gone.
int AccessibleGraph::childCount() const {
    return view() ? int(view()->handles().size()) : 0;
}

// Builds interfaces lazily and without gaps, so that position i in `children_` always stands for
// handle i. With one built, asking for index 3 creates 1, 2 and 3. The list never shrinks: a band
// that disappears and returns gets its former interface back. An index out of range creates
// nothing.
QAccessibleInterface* AccessibleGraph::child(int index) const {
    if (index < 0 || index >= childCount())
        return nullptr;
    while (int(children_.size()) <= index) {
        auto* handle =
            new AccessibleGraphHandle(const_cast<AccessibleGraph*>(this), int(children_.size()));
        // Registration hands the handle to Qt's cache; only the id is kept, and the destructor
        // uses it for deletion.
        children_.push_back(QAccessible::registerAccessibleInterface(handle));
    }
    return QAccessible::accessibleInterface(children_[std::size_t(index)]);
}

// Compares with the interfaces already built and creates none. A handle beyond the current count
// is no longer a child: with 5 built and 3 in the view, the one at index 4 gives -1.
int AccessibleGraph::indexOfChild(const QAccessibleInterface* child) const {
    for (std::size_t i = 0; i < children_.size(); ++i)
        if (QAccessible::accessibleInterface(children_[i]) == child)
            return int(i) < childCount() ? int(i) : -1;
    return -1;
}

QString AccessibleGraph::text(QAccessible::Text t) const {
    return t == QAccessible::Name ? QObject::tr("Frequency response") : QString();
}

QRect AccessibleGraph::rect() const {
    const EQGraphView* v = view();
    return v ? screenRect(v, QRectF(0, 0, v->width(), v->height())) : QRect();
}

QWindow* AccessibleGraph::window() const {
    return view() ? view()->window() : nullptr;
}

} // namespace tavrin::design
