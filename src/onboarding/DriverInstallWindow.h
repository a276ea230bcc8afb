#pragma once

#include "onboarding/DriverInstallModel.h"

#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <functional>
#include <memory>
#include <vector>

class QQmlEngine;

namespace tavrin {

class DriverInstaller;

/// The stand-alone plug-in installation window and its owner: at most one is open; a
/// second request only brings it to the front (the open window keeps its reason and
/// its callback). Nothing is installed before the user presses the page's button.
/// Closing the window stops the approval poll but not a running attempt: that attempt
/// ends by itself and its success still calls the opener back.
///
/// Threading: main thread.
class DriverInstallWindow : public QObject {
    Q_OBJECT
public:
    using HostFactory = std::function<DriverInstallHost()>;

    DriverInstallWindow(HostFactory hostFactory, QQmlEngine& engine, QObject* parent = nullptr);
    DriverInstallWindow(DriverInstaller& installer, QQmlEngine& engine, QObject* parent = nullptr);
    ~DriverInstallWindow() override;

    /// Opens the window for `reason`, or raises the open one. False: the window could
    /// not be made, and the request is dropped.
    bool present(DriverInstallReason reason, std::function<void()> onInstalled = {});
    /// Closes the open window, if any (the page's Cancel and Done).
    void close();

    bool isOpen() const { return window_ != nullptr; }
    DriverInstallModel* model() const { return model_.get(); }
    QQuickWindow* window() const { return window_; }

Q_SIGNALS:
    void closed();
    /// Quit was asked for from the window (its Ctrl+Q).
    void quitRequested();

private:
    void tearDown();
    static void bringToFront(QQuickWindow* window);

    HostFactory hostFactory_;
    QQmlEngine& engine_;
    std::unique_ptr<DriverInstallModel> model_;
    /// Models whose window closed while their attempt ran; each goes once it ends.
    std::vector<std::unique_ptr<DriverInstallModel>> finishing_;
    QPointer<QQuickWindow> window_;
};

} // namespace tavrin
