/*
 * Decides whether part of an item shows by cutting its rectangle down to the window and its
 * bounding ancestors, and keeps the answer current through signals instead of polling. rewire()
 * rebuilds the connections when the parent chain or window changes, then calls recompute(), which
 * notifies if the answer flipped.
 */
#include "design/InViewWatch.h"

#include <QQuickWindow>

namespace tavrin::design {

namespace {

// A flickable's content moves under its bounds whether it clips or not: its bounds are
// the view, as a clipping item's are.
bool boundsView(const QQuickItem* item) {
    return item->clip() || item->inherits("QQuickFlickable");
}

} // namespace

bool isItemInView(const QQuickItem* item) {
    if (!item || !item->isVisible() || item->width() <= 0 || item->height() <= 0)
        return false;
    const QQuickWindow* window = item->window();
    if (!window || !window->isVisible() || window->visibility() == QWindow::Minimized)
        return false;
    // Scene coordinates start at the window's top left, so the rectangles compare directly. A
    // rotated item counts by its bounding rectangle.
    QRectF seen = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    seen &= QRectF(0, 0, window->width(), window->height());
    // A card at y 700 to 900 in a window 800 high keeps 700 to 800; a flickable covering 0 to 600
    // then leaves nothing, so it is out of view.
    for (const QQuickItem* above = item->parentItem(); above && !seen.isEmpty();
         above = above->parentItem()) {
        if (boundsView(above))
            seen &= above->mapRectToScene(QRectF(0, 0, above->width(), above->height()));
    }
    return !seen.isEmpty();
}

InViewWatch::InViewWatch(QObject* parent)
    : QObject(parent) {}

void InViewWatch::setItem(QQuickItem* item) {
    if (item_ == item)
        return;
    item_ = item;
    rewire();
    Q_EMIT itemChanged();
}

void InViewWatch::rewire() {
    // Without this, former ancestors would keep triggering recomputes and each rewire would add
    // duplicates.
    for (const auto& connection : connections_)
        disconnect(connection);
    connections_.clear();
    const auto follow = [this](const auto* sender, auto signal, auto slot) {
        connections_.push_back(connect(sender, signal, this, slot));
    };
    // Scrolling is caught here too: a flickable moves its content item, which is one of these
    // ancestors.
    for (QQuickItem* at = item_; at; at = at->parentItem()) {
        for (auto signal : {&QQuickItem::xChanged, &QQuickItem::yChanged, &QQuickItem::widthChanged,
                            &QQuickItem::heightChanged, &QQuickItem::visibleChanged})
            follow(at, signal, &InViewWatch::recompute);
        follow(at, &QQuickItem::clipChanged, &InViewWatch::recompute);
        // A new parent brings other ancestors; a new window another screen.
        follow(at, &QQuickItem::parentChanged, &InViewWatch::rewire);
    }
    if (item_) {
        follow(item_.data(), &QQuickItem::windowChanged, &InViewWatch::rewire);
        // item_ is already null when destroyed is emitted, so rewire() drops the connections and
        // recompute() settles on false.
        follow(item_.data(), &QObject::destroyed, &InViewWatch::rewire);
        if (QQuickWindow* window = item_->window()) {
            for (auto signal : {&QWindow::widthChanged, &QWindow::heightChanged})
                follow(window, signal, &InViewWatch::recompute);
            follow(window, &QWindow::visibleChanged, &InViewWatch::recompute);
            follow(window, &QWindow::visibilityChanged, &InViewWatch::recompute);
        }
    }
    recompute();
}

void InViewWatch::recompute() {
    const bool now = isItemInView(item_);
    if (now == inView_)
        return;
    inView_ = now;
    Q_EMIT inViewChanged();
}

} // namespace tavrin::design

#include "moc_InViewWatch.cpp"
