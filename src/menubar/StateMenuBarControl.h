/*
 * Declares the tray panel's control as an implementation of MenuBarControl on top of AppState,
 * together with the shell functions it needs for windows and quitting. Reading goes through
 * snapshot() and live(), and the other overrides are actions that return nothing, so their effect
 * is seen by reading again after changed().
 */
#pragma once

#include "menubar/MenuBarControl.h"

#include <functional>

namespace tavrin {
// A forward declaration is enough, since the class holds only a reference.
class AppState;
}

namespace tavrin::menubar {

/// What the tray panel asks of the application shell: the windows it opens and the
/// application's end. A missing function does nothing.
struct MenuBarShell {
    std::function<void()> openMainWindow;
    std::function<void()> openSettings;
    std::function<void()> openOnboarding;
    // The flag is passed on unchanged from StateMenuBarControl::openDriverInstall().
    std::function<void(bool update)> openDriverInstall;
    std::function<void()> quit;
};

/// The tray panel's control over the state's controllers and services. `state`
/// outlives it. [main thread]
class StateMenuBarControl final : public MenuBarControl {
    Q_OBJECT

public:
    StateMenuBarControl(AppState& state, MenuBarShell shell, QObject* parent = nullptr);

    MenuBarSnapshot snapshot() const override;
    MenuBarLive live() const override;

    void setEnabled(bool on) override;
    void setComparing(bool on) override;
    void setEQBypassed(bool bypassed) override;
    void startRecording() override;
    void stopRecordingAndReveal() override;
    void setOverlayVisible(bool visible) override;
    void setAudioSourceSystem() override;
    // Has no effect without a file player.
    void toggleFilePlayback() override;
    void refreshFileTransport() override;
    void refreshApps() override;
    void setAppMuted(const QString& key, bool muted) override;
    void setAppVolume(const QString& key, double volume) override;
    void sendApp(const QString& key, const QString& appName, const QString& outputUID) override;
    void stopSendingApp(const QString& key) override;
    void selectOutput(const QString& uid) override;
    void setDeviceMuted(const QString& uid, bool muted) override;
    void setDeviceVolume(const QString& uid, double volume) override;
    void setDeviceBalance(const QString& uid, double balance) override;
    // Rates within half a hertz of the current one are not written.
    void setSampleRate(const QString& uid, double hz) override;
    // An ID the store does not hold is ignored.
    void applyPreset(const QUuid& id) override;
    void checkForUpdates() override;
    void openMainWindow() override;
    void openSettings() override;
    void openOnboarding() override;
    void openDriverInstall(bool update) override;
    void quit() override;

private:
    // Being a reference, it still gives the const methods access to non-const controllers.
    AppState& state_;
    MenuBarShell shell_;
};

} // namespace tavrin::menubar
