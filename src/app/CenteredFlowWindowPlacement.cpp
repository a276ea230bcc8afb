/*
 * Positions a window by its frame, decorations included, in one of two modes. Until a foreign move
 * is seen, size changes recompute the middle of the screen's free area; after one, they recompute
 * the position from the centre stored at that move. Every move made here goes through one function
 * that records its target first, and that record is what tells its own moves from the user's.
 * Detaching returns to the first mode.
 */
#include "app/CenteredFlowWindowPlacement.h"

#include "platform/dispatch/Dispatch.h"

#include <QScreen>
#include <algorithm>
#include <cmath>

namespace tavrin::app {

CenteredFlowWindowPlacement::~CenteredFlowWindowPlacement() {
    detach();
}

QRect CenteredFlowWindowPlacement::freeArea() const {
    QScreen* screen = window_ ? window_->screen() : nullptr;
    return screen ? screen->availableGeometry() : QRect();
}

void CenteredFlowWindowPlacement::moveTo(QPoint origin) {
    // Recorded before the request because the window may report the new position from within the
    // call; handleMove() would otherwise compare with the old target and take this move for the
    // user's.
    placedAt_ = origin;
    window_->setFramePosition(origin);
}

void CenteredFlowWindowPlacement::center() {
    if (!window_)
        return;
    const QRect area = freeArea();
    if (area.isEmpty())
        return;
    const QSize size = window_->frameGeometry().size();
    // In a free area of 1920 by 1040 at (0, 0), a frame of 800 by 600 goes to (560, 220).
    moveTo(QPoint(area.x() + (area.width() - size.width()) / 2,
                  area.y() + (area.height() - size.height()) / 2));
}

void CenteredFlowWindowPlacement::attach(QWindow* window) {
    window_ = window;
    center();
    observers_.push_back(
        connect(window, &QWindow::widthChanged, this, &CenteredFlowWindowPlacement::handleResize));
    observers_.push_back(
        connect(window, &QWindow::heightChanged, this, &CenteredFlowWindowPlacement::handleResize));
    observers_.push_back(
        connect(window, &QWindow::xChanged, this, &CenteredFlowWindowPlacement::handleMove));
    observers_.push_back(
        connect(window, &QWindow::yChanged, this, &CenteredFlowWindowPlacement::handleMove));
    // The content lays itself out over the first moments and changes the size.
    for (const double delay : {0.0, 0.05, 0.25}) {
        platform::dispatch::mainQueue().postAfter(
            platform::dispatch::Seconds(delay),
            [this] {
                // Tested when the delay ends, not when it is posted. After a detach the flag is
                // false again, but center() then finds no window and returns.
                if (!userMoved_)
                    center();
            },
            this);
    }
}

void CenteredFlowWindowPlacement::detach() {
    for (const auto& observer : observers_)
        disconnect(observer);
    observers_.clear();
    window_ = nullptr;
    anchor_.reset();
    placedAt_.reset();
    userMoved_ = false;
}

void CenteredFlowWindowPlacement::handleMove() {
    if (!window_)
        return;
    const QPoint now = window_->framePosition();
    if (placedAt_ && *placedAt_ == now)
        return;
    userMoved_ = true;
    // The floating-point rectangle gives the exact middle; QRect::center() works in whole pixels
    // and would be half a pixel off for even sizes.
    anchor_ = QRectF(window_->frameGeometry()).center();
}

void CenteredFlowWindowPlacement::handleResize() {
    if (!window_ || (window_->windowStates() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
        return;
    if (userMoved_)
        reapplyAnchor();
    else
        center();
}

void CenteredFlowWindowPlacement::reapplyAnchor() {
    if (!anchor_ || !window_)
        return;
    const QSizeF size = window_->frameGeometry().size();
    double x = anchor_->x() - size.width() / 2;
    double y = anchor_->y() - size.height() / 2;
    const QRect area = freeArea();
    if (!area.isEmpty()) {
        // A window larger than the free area sits at its top or left edge.
        x = std::min(std::max(x, double(area.left())),
                     std::max(area.left() + area.width() - size.width(), double(area.left())));
        y = std::min(std::max(y, double(area.top())),
                     std::max(area.top() + area.height() - size.height(), double(area.top())));
    }
    const QPoint current = window_->framePosition();
    // The anchor itself stays unclamped, so a window pushed inside while large returns to the
    // user's centre when it shrinks. Differences up to half a pixel cause no move.
    if (std::abs(x - current.x()) > 0.5 || std::abs(y - current.y()) > 0.5)
        moveTo(QPoint(int(std::lround(x)), int(std::lround(y))));
}

} // namespace tavrin::app

#include "moc_CenteredFlowWindowPlacement.cpp"
