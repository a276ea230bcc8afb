#pragma once

#include "appstate/ShellHost.h"
#include "state/AppSettingsState.h"
#include "state/HotkeyAction.h"
#include "state/HotkeyBinding.h"
#include "support/UpdateState.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

namespace tavrin::pages::settings {

/// What the settings tabs read of the application and the commands they give: the
/// narrow face of the preferences controller, the engine, the driver installer, the
/// updater, the diagnostics and the hotkeys. `changed` follows every value read here
/// that can move while a tab is open. [main thread]
class SettingsControl : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    enum class EngineState { stopped, running, failed };
    enum class VolumeKeyStatus { off, capturing, needsPermission, failed };
    enum class CaptureLeg { sharedMemory, processTap, driverLoopback, otherSource };
    enum class DriverStatus { notInstalled, needsApproval, reloadPending, installed, failed };

    // --- General ----------------------------------------------------------------------
    virtual const AppSettingsState& settings() const = 0;
    virtual bool launchAtLogin() const = 0;
    virtual void setLaunchAtLogin(bool on) = 0;
    virtual bool showInDock() const = 0;
    virtual void setShowInDock(bool on) = 0;
    virtual void setLowLatencyMode(bool on) = 0;
    virtual void setTruePeakLimiter(bool on) = 0;
    virtual void setExclusiveAccess(bool on) = 0;
    /// Whether the output can be held exclusively at all (PipeWire never allows it).
    virtual bool exclusiveAccessOffered() const { return true; }
    virtual void setVolumeKeyCapture(bool on) = 0;
    virtual VolumeKeyStatus volumeKeyStatus() const = 0;
    virtual QString volumeKeyFailure() const = 0;
    /// Whether the desktop's keyboard settings, where a grant for the volume keys is given,
    /// can be opened here; and opening them.
    virtual bool hasKeyboardSettings() const { return false; }
    virtual void openKeyboardSettings() {}
    virtual EngineState engineState() const = 0;
    /// Asks the shell for the customization page; nothing without a shell.
    virtual void openCustomization() = 0;

    // --- Capture mode -----------------------------------------------------------------
    virtual void setCaptureMode(CaptureMode mode) = 0;
    /// None while the engine is not running.
    virtual std::optional<CaptureLeg> activeCaptureLeg() const = 0;
    virtual QString captureLegExplanation(CaptureLeg leg) const = 0;
    /// Whether the plug-in's device answers its shared-memory handshake now.
    virtual bool audiophileLegAvailable() const = 0;
    virtual void restartToRechooseCaptureLeg() = 0;

    // --- Driver -----------------------------------------------------------------------
    /// What plays the audio: "PipeWire 0.3.65", "simulated machine".
    virtual QString audioServerName() const = 0;
    /// Whether Tavrin's devices come from a driver to install; false where Tavrin makes
    /// them itself (PipeWire) and there is nothing to install or remove.
    virtual bool driverNeeded() const = 0;
    virtual DriverStatus driverStatus() const = 0;
    virtual QString driverFailure() const = 0;
    virtual QString driverLastMessage() const = 0;
    virtual bool driverIsOutdated() const = 0;
    virtual bool captureUsesDriver() const = 0;
    virtual void refreshDriverStatus() = 0;
    /// Installs (or reinstalls) the shipped plug-in; `done` runs when it ends, also on
    /// failure, and not when the installer is gone first.
    virtual void installDriver(std::function<void()> done) = 0;
    /// The shell's guided installation window for `reason`; `onInstalled` runs once after a
    /// successful installation. False where no window can be shown.
    virtual bool presentDriverInstall(RoutingInstallReason reason,
                                      std::function<void()> onInstalled) {
        (void)reason;
        (void)onInstalled;
        return false;
    }
    virtual void uninstallDriver(std::function<void()> done) = 0;

    // --- Updates ----------------------------------------------------------------------
    virtual QString currentShortVersion() const = 0;
    virtual const UpdateState& updateState() const = 0;
    virtual void setUpdateChannel(UpdateChannel channel) = 0;
    virtual void setAutomaticUpdateChecks(bool on) = 0;
    virtual void checkForUpdates() = 0;
    virtual bool hasUpdateFramework() const = 0;

    // --- Help -------------------------------------------------------------------------
    virtual QString engineHealthText() const = 0;
    /// The running engine's latency line, empty while it is not running.
    virtual QString latencyText() const = 0;
    virtual QString metricsSummary() const = 0;
    virtual void setDiagnosticsSharing(bool on) = 0;
    virtual void setCrashReportsEnabled(bool on) = 0;
    struct AuditResult {
        bool heldBitPerfect = false;
        QString summary;
    };
    /// Calls `done` once, on the main thread; none when the audit could not run.
    virtual void runTransparencyAudit(double seconds,
                                      std::function<void(std::optional<AuditResult>)> done) = 0;
    /// Calls `done` with the bundle's path, or none when the export failed or was refused.
    virtual void exportDiagnostics(std::function<void(std::optional<QString>)> done) = 0;
    virtual void reportProblem() = 0;
    virtual void revealFile(const QString& path) = 0;
    /// Opens a web page or a local file with the user's default program.
    virtual void openURL(const QUrl& url) = 0;
    /// The MP3 encoder's licence text shipped with the application, if any.
    virtual std::optional<QString> encoderLicensePath() const = 0;

    // --- Shortcuts --------------------------------------------------------------------
    virtual void setHotkeysEnabled(bool on) = 0;
    /// Stores the binding (none removes it); the other action that already holds it.
    virtual std::optional<HotkeyAction> setHotkey(const std::optional<HotkeyBinding>& binding,
                                                  HotkeyAction action) = 0;
    /// The system's refusal of the action's registration, if any.
    virtual std::optional<QString> registrationFailure(HotkeyAction action) const = 0;
    /// While a shortcut is being recorded the global grabs are let go, so the keys
    /// reach the recorder.
    virtual void setRecordingShortcut(bool recording) = 0;

Q_SIGNALS:
    void changed();
};

} // namespace tavrin::pages::settings
