#pragma once

#include <QObject>
#include <QPoint>
#include <QPointF>
#include <QPointer>
#include <QWindow>
#include <optional>
#include <vector>

namespace tavrin::app {

/// Keeps a flow window (a window whose steps change its size) centred on its screen
/// until the user moves it; from then on a resize keeps the window's centre where the
/// user left it, pushed back inside the screen's free area when it grows.
///
/// Window systems move windows asynchronously (X11 reports a move after the request
/// returns), so a move counts as the user's when the window stands anywhere but where
/// this placement last put it; a flag raised around the request would miss the late
/// report.
///
/// Threading: main thread; the delayed re-centres run on the main queue.
class CenteredFlowWindowPlacement : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~CenteredFlowWindowPlacement() override;

    /// Centres the window now and again 0, 0.05 and 0.25 s later (unless the user moved
    /// it by then), and follows its moves and resizes. A second attach without detach
    /// adds a second pair of observers.
    void attach(QWindow* window);
    /// Stops following, forgets the window, the anchor and the user's move.
    void detach();

    bool userMoved() const { return userMoved_; }
    std::optional<QPointF> anchor() const { return anchor_; }

    void handleMove();
    void handleResize();

private:
    void center();
    void reapplyAnchor();
    void moveTo(QPoint origin);
    QRect freeArea() const;

    QPointer<QWindow> window_;
    bool userMoved_ = false;
    std::optional<QPointF> anchor_;
    /// Where this placement last put the window.
    std::optional<QPoint> placedAt_;
    std::vector<QMetaObject::Connection> observers_;
};

} // namespace tavrin::app
