#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>
#include <vector>

namespace tavrin::design {

/// Whether any part of an item can be seen: it is visible, its window is shown and not
/// minimised, and some of it lies inside the window and inside every clipping or
/// scrolling ancestor (a card scrolled out of its page's view is not in view). Live
/// views hold their analyser and ask for frames only while this holds.
bool isItemInView(const QQuickItem* item);

/// Follows isItemInView() for one item as it scrolls, resizes, shows, hides or moves
/// between windows: `inView` changes (and notifies) only when the answer does. In
/// QML: `InViewWatch { id: seen; item: card }` then `seen.inView`.
///
/// Threading: [main thread].
class InViewWatch : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem* item READ item WRITE setItem NOTIFY itemChanged)
    Q_PROPERTY(bool inView READ inView NOTIFY inViewChanged)

public:
    explicit InViewWatch(QObject* parent = nullptr);

    QQuickItem* item() const { return item_; }
    void setItem(QQuickItem* item);
    bool inView() const { return inView_; }

Q_SIGNALS:
    void itemChanged();
    void inViewChanged();

private:
    /// Follows the item, its ancestors and its window afresh (after a reparenting).
    void rewire();
    void recompute();

    QPointer<QQuickItem> item_;
    bool inView_ = false;
    std::vector<QMetaObject::Connection> connections_;
};

} // namespace tavrin::design
