#pragma once

#include <QPoint>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace tavrin::pages::analysis {

/// The background of a frameless window: a left-button drag on it moves the window.
/// The window manager moves it where it offers that (QWindow::startSystemMove); where it
/// refuses (no window manager, one without _NET_WM_MOVERESIZE) the area follows the
/// pointer itself. Controls above the area take their own presses first.
///
/// Threading: [main thread].
class WindowDragArea : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit WindowDragArea(QQuickItem* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseUngrabEvent() override;

private:
    bool following_ = false;
    /// Where the pointer holds the window, from its top-left corner.
    QPoint grip_;
};

} // namespace tavrin::pages::analysis
