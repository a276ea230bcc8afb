/*
 * A left press first offers the drag to the window manager; if that is refused, following_ stays
 * set until release or ungrab, and pointer moves reposition the window.
 */
#include "pages/analysis/WindowDragArea.h"

#include <QMouseEvent>
#include <QQuickWindow>

namespace tavrin::pages::analysis {

WindowDragArea::WindowDragArea(QQuickItem* parent)
    : QQuickItem(parent) {
    setAcceptedMouseButtons(Qt::LeftButton);
}

void WindowDragArea::mousePressEvent(QMouseEvent* event) {
    QQuickWindow* panel = window();
    if (!panel || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    event->accept();
    following_ = false;
    if (panel->startSystemMove())
        return; // the window manager has the pointer until the button goes up
    following_ = true;
    // Both points are in screen coordinates: pointer (530, 310) and window (500, 300) give a grip
    // of (30, 10), so a move to (600, 400) puts the window at (570, 390).
    grip_ = event->globalPosition().toPoint() - panel->position();
}

void WindowDragArea::mouseMoveEvent(QMouseEvent* event) {
    if (!following_ || !window())
        return;
    window()->setPosition(event->globalPosition().toPoint() - grip_);
}

void WindowDragArea::mouseReleaseEvent(QMouseEvent*) {
    following_ = false;
}

// A lost grab may bring no release event, so the drag has to end here too.
void WindowDragArea::mouseUngrabEvent() {
    following_ = false;
}

} // namespace tavrin::pages::analysis

#include "moc_WindowDragArea.cpp"
