#pragma once

#include "onboarding/OnboardingModel.h"

#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <functional>
#include <memory>
#include <optional>

class QQmlEngine;

namespace tavrin {

class AppState;
class OnboardingViewModel;

/// The onboarding window: made on request, with a new model at welcome each time it
/// opens; a second request brings the open one to the front. The model's finish closes
/// it; closing it otherwise asks the model (the menu-bar hint comes first while setup
/// is not done).
///
/// Threading: main thread.
class OnboardingWindow : public QObject {
    Q_OBJECT
public:
    using ShowMain = std::function<void(std::optional<QString> section)>;

    OnboardingWindow(AppState& state, QQmlEngine& engine, ShowMain showMain,
                     QObject* parent = nullptr);
    ~OnboardingWindow() override;

    /// Opens at welcome (or raises the open window).
    void open();
    /// Opens on the driver way at the install screen (repair or update of the driver).
    void openForDriverInstall();
    bool isOpen() const { return window_ != nullptr; }
    /// Whether the desktop shows the tray icon (the hint after "Not Now" depends on it).
    void setHasTray(bool hasTray) { hasTray_ = hasTray; }
    /// The open window's models; null while no window is open.
    OnboardingModel* model() const;
    OnboardingViewModel* viewModel() const;
    QQuickWindow* window() const { return window_; }

Q_SIGNALS:
    void closed();
    /// Quit was asked for from the window (its Ctrl+Q).
    void quitRequested();

private:
    bool make(bool driverWay);
    void close();

    AppState& state_;
    QQmlEngine& engine_;
    ShowMain showMain_;
    /// What one open window shows. It goes with the window, after the window's items,
    /// so that no binding of a closing window reads a model that is gone.
    struct Session;

    Session* session_ = nullptr;
    QPointer<QQuickWindow> window_;
    bool hasTray_ = true;
};

} // namespace tavrin
