#include "design/ClickFocus.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickWindow>

namespace tavrin::design {
namespace {

bool isWithin(const QQuickItem* item, const QQuickItem* ancestor) {
    for (const QQuickItem* p = item; p; p = p->parentItem()) {
        if (p == ancestor)
            return true;
    }
    return false;
}

// The item a grabber acts for: an item itself, or the item a pointer handler sits in.
QQuickItem* itemOf(QObject* grabber) {
    if (auto* item = qobject_cast<QQuickItem*>(grabber))
        return item;
    return grabber ? qobject_cast<QQuickItem*>(grabber->parent()) : nullptr;
}

} // namespace

void ClickFocus::install() {
    static const bool installed = [] {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app)
            return false;
        app->installEventFilter(new ClickFocus(app));
        return true;
    }();
    Q_UNUSED(installed);
}

QQuickItem* ClickFocus::controlFor(QQuickItem* pressed) {
    for (QQuickItem* p = pressed; p; p = p->parentItem()) {
        if (p->activeFocusOnTab() && p->isEnabled() && p->isVisible())
            return p;
    }
    return nullptr;
}

bool ClickFocus::eventFilter(QObject* watched, QEvent* event) {
    // At the release the press's takers are still known: the item or handler that took
    // it, else those that watched it (a tap handler only watches until it decides).
    if (event->type() != QEvent::MouseButtonRelease)
        return false;
    auto* window = qobject_cast<QQuickWindow*>(watched);
    auto* release = static_cast<QMouseEvent*>(event);
    if (!window || release->button() != Qt::LeftButton || release->pointCount() < 1)
        return false;
    const QEventPoint& point = release->point(0);
    QQuickItem* control = controlFor(itemOf(release->exclusiveGrabber(point)));
    if (!control) {
        for (const auto& watcher : release->passiveGrabbers(point)) {
            if ((control = controlFor(itemOf(watcher.data()))))
                break;
        }
    }
    // Focus already inside the control (its own field, say) stays where it is.
    if (control && control->window() == window && !isWithin(window->activeFocusItem(), control))
        control->forceActiveFocus(Qt::MouseFocusReason);
    return false;
}

} // namespace tavrin::design
