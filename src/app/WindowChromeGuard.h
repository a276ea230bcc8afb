#pragma once

#include "platform/dispatch/Dispatch.h"

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <optional>

namespace tavrin::app {

/// What the guard reads from the main window.
struct ChromeMeasurements {
    bool visible = false;
    bool fullScreen = false;
    bool toolbarVisible = false;
    /// Height of the window's content (H), the room the toolbar keeps at its top (T) and
    /// the tallest child of the content as laid out (M), in points.
    double contentHeight = 0;
    double topInset = 0;
    double tallestChild = 0;
};

/// Watches the main window's chrome: while the window shows with its toolbar, the
/// content has lost the toolbar's room at its top or asks for more height than the
/// window gives it. Writes one fault per broken episode to the "window-chrome" log; it
/// never changes the window.
///
/// Threading: main thread; checks run on the main queue.
class WindowChromeGuard : public QObject {
    Q_OBJECT

public:
    static constexpr double kSecondCheckSeconds = 0.35;

    explicit WindowChromeGuard(QObject* parent = nullptr);

    /// The window and the two items it measures: the toolbar and the content below it.
    void attach(QQuickWindow* window, QQuickItem* toolbar, QQuickItem* content);

    /// A changed token schedules checks; the same token again does nothing.
    void setRecheckToken(int token);
    /// One check on the next turn and one 0.35 s later.
    void scheduleChecks();
    /// One check of these measurements; whether a fault was written.
    bool check(const ChromeMeasurements& measured);
    ChromeMeasurements measure() const;
    bool hasReported() const { return hasReported_; }

private:
    QPointer<QQuickWindow> window_;
    QPointer<QQuickItem> toolbar_;
    QPointer<QQuickItem> content_;
    std::optional<int> lastToken_;
    bool hasReported_ = false;
};

} // namespace tavrin::app
