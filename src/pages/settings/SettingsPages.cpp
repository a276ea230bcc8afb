// The settings family's page and the adapter that gives its tabs the preferences
// controller, the engine, the driver installer, the updater, the diagnostics and the
// hotkeys of the application state.
#include "appstate/AppState.h"
#include "appstate/PreferencesController.h"
#include "audioengine/AudioEngine.h"
#include "capture/DriverSharedMemoryLink.h"
#include "desktop/HotkeyCenter.h"
#include "desktop/VolumeKeyTap.h"
#include "installer/DriverInstaller.h"
#include "pages/PageRegistry.h"
#include "pages/settings/SettingsControl.h"
#include "pages/settings/SettingsViewModel.h"
#include "platform/audio/AudioServer.h"
#include "platform/workspace/PlatformWords.h"
#include "support/Telemetry.h"
#include "support/Updater.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>

namespace tavrin::pages::settings {

namespace {

// Adapter that holds no settings data of its own: reads are answered at call time from the
// application state and the parts it owns, and commands are forwarded to them. The view model
// therefore sees a change only by reading again after `changed`. Its own state is the handle of
// the last audit and whether a shortcut is being recorded. Values the sources express in their own
// enums are translated here, so the view model depends on SettingsControl alone.
class AppSettingsControl final : public SettingsControl {
public:
    // Borrows `state` and the parts reached through it as references, so all of them must outlive
    // the adapter.
    explicit AppSettingsControl(AppState& state)
        : state_(state)
        , preferences_(state.preferences())
        , engine_(state.engine())
        , installer_(state.driverInstaller())
        , updater_(state.updater()) {
        // One handler serves every source, because `changed` does not say what moved. A value
        // newly read by a tab needs its source's signal connected below, or the tab keeps showing
        // the old one.
        const auto notify = [this] {
            Q_EMIT changed();
        };
        // Passing `this` as the context object makes Qt drop the connection when the adapter is
        // destroyed, so a late signal cannot reach a dead one.
        connect(&preferences_, &PreferencesController::settingsChanged, this, notify);
        connect(&preferences_, &PreferencesController::launchAtLoginChanged, this, notify);
        connect(&preferences_, &PreferencesController::showInDockChanged, this, notify);
        connect(&engine_, &AudioEngine::statusChanged, this, notify);
        connect(&engine_, &AudioEngine::capturePostureChanged, this, notify);
        connect(&state_.volumeKeyTap(), &VolumeKeyTap::statusChanged, this, notify);
        connect(&installer_, &DriverInstaller::statusChanged, this, notify);
        connect(&installer_, &DriverInstaller::lastMessageChanged, this, notify);
        connect(&installer_, &DriverInstaller::installedDriverIsOutdatedChanged, this, notify);
        connect(&updater_, &Updater::stateChanged, this, notify);
        connect(&state_.hotkeyCenter(), &HotkeyCenter::registrationFailuresChanged, this, notify);
    }
    // When the page goes away in the middle of a recording, no further setRecordingShortcut(false)
    // can arrive, so the global shortcuts are given back here. Without it they would stay
    // suspended for the rest of the session.
    ~AppSettingsControl() override {
        if (recording_)
            state_.hotkeyCenter().setSuspended(false);
    }

    // General
    const AppSettingsState& settings() const override { return preferences_.settings(); }
    bool launchAtLogin() const override { return preferences_.launchAtLogin(); }
    void setLaunchAtLogin(bool on) override { preferences_.setLaunchAtLogin(on); }
    bool showInDock() const override { return preferences_.showInDock(); }
    void setShowInDock(bool on) override { preferences_.setShowInDock(on); }
    void setLowLatencyMode(bool on) override { preferences_.setLowLatencyMode(on); }
    void setTruePeakLimiter(bool on) override { preferences_.setTruePeakLimiter(on); }
    void setExclusiveAccess(bool on) override { preferences_.setExclusiveAccess(on); }
    bool exclusiveAccessOffered() const override { return engine_.exclusiveAccessOffered(); }
    void setVolumeKeyCapture(bool on) override { state_.setVolumeKeyCapture(on); }
    VolumeKeyStatus volumeKeyStatus() const override {
        // The switch has no default, so a compiler with switch warnings on points here when the
        // tap gains a new kind.
        switch (state_.volumeKeyTap().status().kind) {
        case VolumeKeyTap::Status::Kind::off:
            return VolumeKeyStatus::off;
        case VolumeKeyTap::Status::Kind::capturing:
            return VolumeKeyStatus::capturing;
        case VolumeKeyTap::Status::Kind::needsPermission:
            return VolumeKeyStatus::needsPermission;
        case VolumeKeyTap::Status::Kind::failed:
            return VolumeKeyStatus::failed;
        }
        // Reached only by a value outside the listed kinds; the function still has to return
        // something, and reads it as off.
        return VolumeKeyStatus::off;
    }
    QString volumeKeyFailure() const override { return state_.volumeKeyTap().status().message; }
    bool hasKeyboardSettings() const override {
        return platform::workspace::PlatformWords::keyboardSettingsTarget().has_value();
    }
    // Looks the target up again instead of relying on an earlier hasKeyboardSettings(), so a call
    // with no target does nothing.
    void openKeyboardSettings() override {
        if (const auto target = platform::workspace::PlatformWords::keyboardSettingsTarget())
            platform::workspace::PlatformWords::openSettingsTarget(*target);
    }
    EngineState engineState() const override {
        const auto& status = engine_.status();
        if (status.isRunning())
            return EngineState::running;
        // Whatever is neither running nor stopped counts as failed; a new engine status would land
        // there too unless it is handled here.
        return status.isStopped() ? EngineState::stopped : EngineState::failed;
    }
    void openCustomization() override { state_.shell().openMainWindow(AppSection::customization); }

    // Capture mode
    void setCaptureMode(CaptureMode mode) override { preferences_.setCaptureMode(mode); }
    std::optional<CaptureLeg> activeCaptureLeg() const override {
        const auto leg = engine_.activeCaptureLeg();
        if (!leg)
            return std::nullopt;
        // The leg is carried over by number, not by name, so both enums must list their legs in
        // the same order: 0 is sharedMemory and 2 is driverLoopback. Reordering or inserting in
        // one of them alone would show the wrong leg without a compile error. The same holds for
        // the way back in captureLegExplanation().
        return static_cast<CaptureLeg>(static_cast<int>(*leg));
    }
    QString captureLegExplanation(CaptureLeg leg) const override {
        return QString::fromStdString(AudioEngine::captureLegExplanation(
            static_cast<AudioEngine::CaptureLeg>(static_cast<int>(leg))));
    }
    bool audiophileLegAvailable() const override {
        const auto device = AudioEngine::findProductDeviceID();
        // Two things are needed: the product's device exists, and its shared-memory state can be
        // read. The && also keeps the empty optional from being dereferenced when there is no
        // device.
        return device && DriverSharedMemoryLink::state(*device).has_value();
    }
    void restartToRechooseCaptureLeg() override { engine_.restartToRechooseCaptureLeg(); }

    // Driver
    DriverStatus driverStatus() const override {
        // Converted by number like the capture legs, so the installer's kinds must keep the order
        // of DriverStatus, from notInstalled at 0 to failed at 4.
        return static_cast<DriverStatus>(static_cast<int>(installer_.status().kind));
    }
    QString driverFailure() const override {
        return QString::fromStdString(installer_.status().message);
    }
    QString audioServerName() const override {
        return QString::fromStdString(platform::audio::AudioServer::current().kindName());
    }
    bool driverNeeded() const override {
        return platform::audio::AudioServer::current().devicesNeedDriver();
    }
    QString driverLastMessage() const override { return installer_.lastMessageText(); }
    bool driverIsOutdated() const override { return installer_.installedDriverIsOutdated(); }
    bool captureUsesDriver() const override {
        const auto leg = engine_.activeCaptureLeg();
        // The leg crosses to the installer as a plain number, or as none when no leg is active, so
        // the installer needs no engine type.
        return DriverInstaller::captureLegUsesDriver(
            leg ? std::optional<int>(static_cast<int>(*leg)) : std::nullopt, true);
    }
    void refreshDriverStatus() override { installer_.refreshStatus(); }
    void installDriver(std::function<void()> done) override { installer_.install(std::move(done)); }
    bool presentDriverInstall(RoutingInstallReason reason,
                              std::function<void()> onInstalled) override {
        return state_.shell().presentDriverInstall(reason, std::move(onInstalled));
    }
    void uninstallDriver(std::function<void()> done) override {
        // The callbacks handed to the installer hold the state weakly, since they may be called
        // after this function has returned. Once the state is gone, reads answer none or false and
        // writes do nothing.
        const QPointer<AppState> weak(&state_);
        DriverInstaller::AppStateAccess access;
        access.activeCaptureLeg = [weak]() -> std::optional<int> {
            if (!weak)
                return std::nullopt;
            // Read when the installer asks, not when the uninstall starts, so it sees the leg
            // active at that moment.
            const auto leg = weak->engine().activeCaptureLeg();
            return leg ? std::optional<int>(static_cast<int>(*leg)) : std::nullopt;
        };
        access.isEnabled = [weak] {
            return weak && weak->isEnabled();
        };
        access.setEnabled = [weak](bool on) {
            if (weak)
                weak->setEnabled(on);
        };
        access.setHasCompletedOnboarding = [weak](bool done) {
            if (weak)
                weak->setHasCompletedOnboarding(done);
        };
        installer_.uninstall(access, std::move(done));
    }

    // Updates
    QString currentShortVersion() const override { return updater_.currentShortVersion(); }
    const UpdateState& updateState() const override { return updater_.state(); }
    void setUpdateChannel(UpdateChannel channel) override {
        preferences_.setUpdateChannel(channel);
    }
    void setAutomaticUpdateChecks(bool on) override { preferences_.setAutomaticUpdateChecks(on); }
    void checkForUpdates() override { state_.checkForUpdates(); }
    bool hasUpdateFramework() const override { return state_.updaterBridge() != nullptr; }

    // Help
    QString engineHealthText() const override { return state_.engineHealthText(); }
    QString latencyText() const override {
        const auto latency = engine_.latencyBreakdown();
        // No breakdown gives an empty string, which the tab takes as having no latency line to
        // show.
        return latency ? QString::fromStdString(AudioEngine::latencyDescription(*latency))
                       : QString();
    }
    QString metricsSummary() const override { return state_.telemetry().metricsSummary(); }
    void setDiagnosticsSharing(bool on) override { preferences_.setDiagnosticsSharing(on); }
    void setCrashReportsEnabled(bool on) override { preferences_.setCrashReportsEnabled(on); }
    void runTransparencyAudit(double seconds,
                              std::function<void(std::optional<AuditResult>)> done) override {
        // The returned handle is kept in `audit_` until the next audit replaces it or the adapter
        // is destroyed.
        audit_ = state_.runTransparencyAudit(
            seconds, [done = std::move(done)](std::optional<AppState::TransparencyAuditResult> r) {
                // An audit that could not run is passed on as none, so it stays distinct from one
                // that ran and did not hold bit-perfect.
                if (!r)
                    return done(std::nullopt);
                done(AuditResult{r->heldBitPerfect, r->summary});
            });
    }
    void exportDiagnostics(std::function<void(std::optional<QString>)> done) override {
        // A second press while one export runs waits for no answer of its own.
        state_.exportDiagnostics(std::nullopt, std::move(done));
    }
    void reportProblem() override { state_.reportProblem(); }
    void revealFile(const QString& path) override { state_.shell().revealFile(path); }
    void openURL(const QUrl& url) override {
        // A URL without a scheme, such as the bare path "/tmp/a.txt", fails this check too; local
        // files must come as file URLs.
        const QString scheme = url.scheme().toLower();
        // Only web pages and local files are handed to the desktop's opener.
        if (scheme != QLatin1String("http") && scheme != QLatin1String("https") &&
            scheme != QLatin1String("file"))
            return;
        // The fully encoded form keeps the address a single argument without spaces: "a b" travels
        // as "a%20b".
        state_.shell().launchProcess(QStringLiteral("xdg-open"),
                                     {url.toString(QUrl::FullyEncoded)});
    }
    std::optional<QString> encoderLicensePath() const override {
        const QDir here(QCoreApplication::applicationDirPath());
        // The folder of the executable is tried first, then the installed layout: a program in
        // /usr/bin finds the text in /usr/share/tavrin. The first regular file wins, and a
        // directory of that name is passed over.
        for (const QString& candidate :
             {here.filePath(QStringLiteral("LAME-LICENSE.txt")),
              here.filePath(QStringLiteral("../share/tavrin/LAME-LICENSE.txt"))}) {
            if (QFileInfo(candidate).isFile())
                return QFileInfo(candidate).absoluteFilePath();
        }
        return std::nullopt;
    }

    // Shortcuts
    void setHotkeysEnabled(bool on) override { state_.setHotkeysEnabled(on); }
    std::optional<HotkeyAction> setHotkey(const std::optional<HotkeyBinding>& binding,
                                          HotkeyAction action) override {
        return state_.setHotkey(binding, action);
    }
    std::optional<QString> registrationFailure(HotkeyAction action) const override {
        // Looked up with find() because most actions normally have no entry, and an absent one
        // means no refusal.
        const auto& failures = state_.hotkeyCenter().registrationFailures();
        const auto found = failures.find(action);
        if (found == failures.end())
            return std::nullopt;
        return found->second;
    }
    void setRecordingShortcut(bool recording) override {
        // Remembered so that the destructor knows whether the suspension is still to be lifted.
        recording_ = recording;
        state_.hotkeyCenter().setSuspended(recording);
    }

private:
    // Declared first because members are initialised in declaration order; the references below
    // are taken from the same state.
    AppState& state_;
    PreferencesController& preferences_;
    AudioEngine& engine_;
    DriverInstaller& installer_;
    Updater& updater_;
    std::shared_ptr<AppState::TransparencyAudit> audit_;
    bool recording_ = false;
};

} // namespace

// The adapter is built first because the model takes it by reference. Until the hand-over both are
// held by unique pointers, so an exception while building the model frees the adapter.
std::unique_ptr<QObject> makeSettingsViewModel(AppState& state) {
    auto control = std::make_unique<AppSettingsControl>(state);
    auto model = std::make_unique<SettingsViewModel>(*control);
    // The model owns its adapter.
    control.release()->setParent(model.get());
    return model;
}

// Only the factory function is handed over, so registering builds neither the view model nor its
// adapter.
void registerPages(PageRegistry& registry) {
    registry.add({
        .section = AppSection::settings,
        .component = QUrl(QStringLiteral("qrc:/Tavrin/Pages/Settings/SettingsPage.qml")),
        .makeViewModel = makeSettingsViewModel,
        .shows = {},
        .watch = {},
        .name = QStringLiteral("Settings"),
    });
}

} // namespace tavrin::pages::settings
