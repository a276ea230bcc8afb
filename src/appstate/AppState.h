#pragma once

#include "appstate/CommandResult.h"
#include "appstate/EffectsController.h"
#include "appstate/EqualizerController.h"
#include "appstate/MixerController.h"
#include "appstate/ObservedSetter.h"
#include "appstate/OutputController.h"
#include "appstate/PreferencesController.h"
#include "appstate/PresetsController.h"
#include "appstate/RecordingController.h"
#include "appstate/RoutingController.h"
#include "appstate/RulesController.h"
#include "appstate/ShellHost.h"
#include "appstate/StorageNotices.h"
#include "features/measurement/MicCalibration.h"
#include "features/measurement/RoomFit.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/log/Log.h"
#include "platform/undo/UndoManager.h"
#include "state/AppSection.h"
#include "state/ConvolutionImpulseInfo.h"
#include "state/CrossfeedProfile.h"
#include "state/ParametricEQCurve.h"
#include "state/PersistedState.h"
#include "state/UndoSnapshotCoalescer.h"
#include "state/autoeq/HeadphoneEntry.h"
#include "state/filtertext/ParametricTextIO.h"
#include "state/presets/Preset.h"
#include "state/presets/PresetImportSummary.h"
#include "support/DiagnosticsService.h"
#include "support/DiagnosticsStore.h"
#include "support/ProblemReport.h"
#include "support/UpdaterFrameworkBridge.h"

#include <QDate>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace tavrin {

class AppAudioCapture;
class AUHost;
class AppMixerSendMutes;
class EngineInputSource;
class AudioEngine;
class AudioSourcesCapture;
class DeviceManager;
class MeasurementHost;
class MeasurementSession;
class Persistence;
class PresetStore;
class DeviceChangePublisher;
class HotkeyCenter;
class VolumeKeyTap;
struct VolumeKeyPress;
namespace platform::input {
class HotkeyBackend;
class VolumeKeySource;
} // namespace platform::input
class RoutingEngine;
class AnalysisEngine;
class AnalysisHub;
class AnalysisOverlayPresenter;
class RuleEngine;
class AppStateRuleHost;
class AppStateIntentHost;
class IntentHost;
namespace platform::workspace {
class Workspace;
} // namespace platform::workspace
class RecordingEngine;
struct RecordingResult;
class Telemetry;
class Updater;
class UpdateChecking;
class DriverInstaller;
namespace platform::login {
class LoginItem;
}

using AnalysisOverlayFactory = std::function<std::unique_ptr<AnalysisOverlayPresenter>()>;
using WorkspaceFactory = std::function<std::unique_ptr<platform::workspace::Workspace>()>;
using OptionalUuid = std::optional<QUuid>;
using OptionalText = std::optional<QString>;

/// The application's state and the owner of its services. It builds, owns and wires
/// the services and the domain controllers (equalizer(), effects(), mixer(), routing(),
/// recording(), output(), rules(), presets(), preferences()), loads and saves, and runs
/// the launch steps; what crosses domains (hotkeys and volume keys, the shell's requests,
/// compare) still lives here. Every persisted section is
/// an observed member written through one setter: a real change notifies once, and
/// the section's change handler then pushes the value into the engine or the service
/// that owns it and schedules the debounced save, so that a command only assigns.
/// Controllers reach back only through ControllerHost.
///
/// Construction loads state.json (a missing or undecodable file gives the defaults in
/// memory and stays untouched), creates the services, installs the callbacks that reach
/// back into the state (each holds it weakly) and pushes the saved sections into the
/// engine before returning.
///
/// Saving: each request snapshots every section and restarts a 0.4 s wait on the main
/// queue's continuous clock; the newest snapshot is then handed to the persistence's
/// serial writer, so the write runs off the main thread and a newer snapshot wins.
/// flushOnTerminate() cancels the wait and writes through the same writer, waiting for
/// it, so no older write can land after it.
///
/// Threading: [main thread] everything, including the change handlers and the timers.
class AppState final : public QObject, public ControllerHost {
    Q_OBJECT
    Q_PROPERTY(bool isEnabled READ isEnabled WRITE setEnabled NOTIFY isEnabledChanged)
    Q_PROPERTY(bool hasCompletedOnboarding READ hasCompletedOnboarding WRITE
                   setHasCompletedOnboarding NOTIFY hasCompletedOnboardingChanged)
    Q_PROPERTY(bool isComparing READ isComparing NOTIFY isComparingChanged)
    Q_PROPERTY(bool isApplyingExternalState READ isApplyingExternalState NOTIFY
                   isApplyingExternalStateChanged)
    Q_PROPERTY(bool hasPendingSave READ hasPendingSave NOTIFY saveTaskChanged)
    Q_PROPERTY(int menuBarIconPulseToken READ menuBarIconPulseToken WRITE setMenuBarIconPulseToken
                   NOTIFY menuBarIconPulseTokenChanged)

    // [launch] Engine settings, login item, diagnostics and launch: properties
    Q_PROPERTY(bool isExportingDiagnostics READ isExportingDiagnostics NOTIFY
                   isExportingDiagnosticsChanged)

    // [shell] Main window requests: properties
    Q_PROPERTY(QString requestedSectionID READ requestedSectionID NOTIFY requestedSectionChanged)
    Q_PROPERTY(bool isCommandPalettePresented READ isCommandPalettePresented WRITE
                   setCommandPalettePresented NOTIFY isCommandPalettePresentedChanged)
    Q_PROPERTY(bool isEQImportPresented READ isEQImportPresented WRITE setEQImportPresented NOTIFY
                   isEQImportPresentedChanged)
    Q_PROPERTY(QString eqImportPrefill READ eqImportPrefill WRITE setEQImportPrefill NOTIFY
                   eqImportPrefillChanged)

public:
    static constexpr platform::dispatch::Seconds kSaveDelay{0.4};

    /// `persistence` and `presetStore` outlive the state. `diagnosticsStore` is where the
    /// reliability counters live; empty: the default folder, read now (so a private home
    /// set before is honoured). `impulsesDirectory` empty: the "Tavrin/impulses" folder of
    /// the application support folder (not created here).
    AppState(Persistence& persistence, PresetStore& presetStore,
             std::optional<DiagnosticsStore> diagnosticsStore = std::nullopt,
             std::optional<QString> impulsesDirectory = std::nullopt, QObject* parent = nullptr);
    ~AppState() override;
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    /// The state constructed last while it lives, else null.
    static AppState* current();
    /// The "state" logger.
    static const platform::log::Logger& log();

    // --- Persisted sections ------------------------------------------------------------
    bool isEnabled() const { return isEnabled_; }
    void setEnabled(bool value);
    /// The user's power switch, wherever it is pressed (toolbar, menu, tray, hot key):
    /// until first-run setup has finished, turning on is refused with the sentence the
    /// command-line actions answer, and the setup window is asked for. Off always works.
    /// First-run setup itself turns processing on through `setEnabled`.
    CommandResult switchProcessing(bool on);
    bool hasCompletedOnboarding() const { return hasCompletedOnboarding_; }
    void setHasCompletedOnboarding(bool value);

    // --- Transient observed members ----------------------------------------------------
    bool isComparing() const override { return isComparing_; }
    bool isApplyingExternalState() const override { return isApplyingExternalState_; }
    void setApplyingExternalState(bool applying);
    int menuBarIconPulseToken() const { return menuBarIconPulseToken_; }
    /// Every write notifies, so the same token twice pulses twice.
    void setMenuBarIconPulseToken(int token);

    // --- Command families ----------------------------------------------------------------

    // [presets] Presets, correction and compare: commands and accessors
    /// The engine and compare switch as a measurement reaches them.
    MeasurementHost& measurementHost() const { return *measurementHost_; }
    /// While a measurement plays its sweep, the engine's input.
    const std::shared_ptr<EngineInputSource>& measurementPlaybackSource() const {
        return measurementPlaybackSource_;
    }
    void setMeasurementPlaybackSource(std::shared_ptr<EngineInputSource> source);

    // [output] Output device, volume, volume keys and hotkeys: commands and accessors
    /// Refused (the lists are only refreshed) for a device that is gone, has no output,
    /// is virtual or is the plug-in's own. Running: the engine moves to it. Stopped: it
    /// becomes the preferred and the system default output, takes its remembered
    /// settings, and the change is published.
    void selectOutputDevice(const QString& uid);
    void setVolumeKeyCapture(bool capture);
    /// One volume key: a step of 1/16 (1/64 fine) on the active output, or its mute.
    void applyVolumeKey(const VolumeKeyPress& press);
    /// Arms the volume keys only where the system's own volume control cannot work: the
    /// engine captures through the system tap onto an output without hardware volume,
    /// and the user asked for it. Nothing until launch has armed them once.
    void updateVolumeKeyTap();
    bool volumeKeysArmedFromLaunch() const { return volumeKeysArmedFromLaunch_; }
    void setVolumeKeysArmedFromLaunch(bool armed) { volumeKeysArmedFromLaunch_ = armed; }

    void onOutputDeviceChanged(const QString& uid);
    void onChainRateChanged();

    /// Refuses an unusable binding (absent result) and one that another action holds
    /// (that action, the first in action order); otherwise stores and re-registers.
    std::optional<HotkeyAction> setHotkey(const std::optional<HotkeyBinding>& binding,
                                          HotkeyAction action);
    void setHotkeysEnabled(bool enabled);
    void performHotkeyAction(HotkeyAction action);
    /// Hands the hotkey centre's presses and releases to this state and registers the
    /// saved bindings.
    void installHotkeys();
    /// Makes handleVolumeKey() the volume-key tap's press handler.
    void installVolumeKeyHandler();
    void handleHotkeyPress(HotkeyAction action);
    void handleHotkeyRelease(HotkeyAction action);
    void handleVolumeKey(const VolumeKeyPress& press);
    /// A tap of the compare key latches comparing; holding it 0.35 s or more makes it
    /// momentary.
    void handleComparePress();
    void handleCompareRelease();
    static constexpr double kCompareHoldSeconds = 0.35;
    /// The next output device in the device manager's order, wrapping around; the uid
    /// chosen, none with fewer than two devices.
    std::optional<QString> cycleOutputDevice();
    /// Applies the preset `offset` places from the active one (+1 next, −1 previous),
    /// wrapping; without an active preset the last one going back, else the first.
    void cyclePreset(int offset);

    DeviceChangePublisher& deviceEvents() const { return *deviceEvents_; }
    HotkeyCenter& hotkeyCenter() const { return *hotkeyCenter_; }
    VolumeKeyTap& volumeKeyTap() const { return *volumeKeyTap_; }

    // [settings] The meter panel, the rule engine's host and the workspace
    /// Shows the meter panel (making its presenter on first use) or hides it, as the
    /// preferences say.
    void applyAnalysisOverlay();
    /// At launch: shows the panel when onboarding is done and it was left visible.
    void restoreAnalysisOverlay();
    /// Installed by the application shell; without one the panel is never made.
    void setAnalysisOverlayFactory(AnalysisOverlayFactory factory);
    AnalysisOverlayPresenter* analysisOverlay() const { return analysisOverlay_.get(); }

    /// Long-lived helpers a page family keeps with the state, by key: the plug-in editor
    /// windows, which stay open while the user moves between pages. They go before the
    /// state's services, or earlier through releaseAttachments(), which the owner of the
    /// QML engine whose windows they hold calls before the engine goes.
    QObject* attachment(const QString& key) const;
    QObject& attach(const QString& key, std::unique_ptr<QObject> object);
    void releaseAttachments();

    /// True when any character is below U+0020.
    static bool containsControlCharacters(const QString& text);

    /// The rule engine's host; the preset apply a winning rule asks for is installed here.
    AppStateRuleHost& ruleEngineHost() const { return *ruleEngineHost_; }
    AnalysisHub& analysisHub() const { return *analysisHub_; }
    platform::workspace::Workspace* workspace() const { return workspace_.get(); }
    /// Makes the workspace the rule engine watches; the system's by default. Tests put
    /// a simulated one here before building the state.
    static void setWorkspaceFactory(WorkspaceFactory factory);

    // [launch] Engine health, diagnostics and launch: commands and accessors
    /// Two lines of the running bridge's fill, clock and ring counters, or the stopped
    /// line. Computed on each read.
    QString engineHealthText() const;

    /// What a transparency audit saw.
    struct TransparencyAuditResult {
        bool heldBitPerfect = false;
        int samples = 0;
        int bitPerfectSamples = 0;
        std::vector<QString> stagesSeen; ///< sorted, each once
        bool lockHeld = true;
        /// The path's latency at the end (AudioEngine::latencyFigure).
        QString latency;
        QString summary;
        bool operator==(const TransparencyAuditResult&) const = default;
    };
    using TransparencyAuditCompletion = std::function<void(std::optional<TransparencyAuditResult>)>;
    /// A running audit; cancel() ends it at once with no result.
    class TransparencyAudit;
    /// Samples the engine 4 times a second for `seconds` (at least 4 samples, at most
    /// kMaxAuditSamples) without blocking, then calls `done` on the main thread: no
    /// result when the engine is not running at the start, when the audit is cancelled
    /// or when the state goes away first.
    std::shared_ptr<TransparencyAudit> runTransparencyAudit(double seconds,
                                                            TransparencyAuditCompletion done);
    static constexpr int kMaxAuditSamples = 4 * 3600;
    /// The sample count for an audit of `seconds`: 4 per second rounded half away from
    /// zero, at least 4, at most kMaxAuditSamples (a non-finite count gives 4).
    static int transparencyAuditSampleCount(double seconds);

    // Updates and onboarding milestones.
    platform::login::LoginItem& loginItem() const { return *loginItem_; }
    void checkForUpdates();
    void recordOnboardingMilestone(const QString& milestone);
    void completeOnboarding(bool viaRecovery);

    // Diagnostics and the problem report.
    QString diagnosticsSummary() const;
    using ExportCompletion = std::function<void(std::optional<QString> bundle)>;
    /// Writes the diagnostic bundle (under `folder`, else the export folder) on a
    /// worker and calls `done` with its path on the main thread. Refused (false, `done`
    /// not called) while another export runs.
    bool exportDiagnostics(const std::optional<QString>& folder, ExportCompletion done);
    bool isExportingDiagnostics() const { return isExportingDiagnostics_; }
    /// Gathers the logs, the bundle and the readable report off the main thread, then
    /// opens a mail to support with them (or shows the report and opens the support
    /// address). Returns at once.
    void reportProblem();

    // Launch.
    void startBackgroundServices();
    void resumeEngineAtLaunch();
    /// Closes a shared-memory export an earlier run left open.
    static void clearStandingDriverExportIfPending();
    Telemetry& telemetry() const { return *telemetry_; }
    Updater& updater() const { return *updater_; }
    /// Replaces the built-in updater's checker (tests; a check under way is dropped).
    void setUpdateChecker(std::shared_ptr<UpdateChecking> checker);
    UpdaterFrameworkBridge* updaterBridge() const { return updaterBridge_.get(); }
    DriverInstaller& driverInstaller() const { return *driverInstaller_; }

    // [shell] Main window requests: commands and accessors
    /// The state as the intents, the actions on the bus and the volume keys use it.
    IntentHost& intentHost() const;
    /// The section the main window is asked to show; it clears the request once taken.
    const std::optional<AppSection>& requestedSection() const { return requestedSection_; }
    void setRequestedSection(std::optional<AppSection> section);
    /// The raw value of the request, empty for none.
    QString requestedSectionID() const;
    bool isCommandPalettePresented() const { return isCommandPalettePresented_; }
    void setCommandPalettePresented(bool presented);
    bool isEQImportPresented() const { return isEQImportPresented_; }
    void setEQImportPresented(bool presented);
    const QString& eqImportPrefill() const { return eqImportPrefill_; }
    void setEQImportPrefill(QString text);
    /// The application shell; a default one (showing nothing) until one is installed.
    /// The shell outlives the state or uninstalls itself (null) first.
    void setShellHost(ShellHost* shell);
    ShellHost& shell() const override { return shell_ ? *shell_ : *defaultShell_; }
    /// Prefills the equalizer import, moves a basic equalizer to the advanced mode, shows
    /// the equalizer section and presents the import sheet.
    void openEQImport(const QString& prefill);

    // --- Services ----------------------------------------------------------------------
    AudioEngine& engine() const { return *engine_; }
    DeviceManager& deviceManager() const { return *deviceManager_; }
    PresetStore& presetStore() const { return presetStore_; }
    Persistence& persistence() const { return persistence_; }

    // --- Domain controllers ----------------------------------------------------------------
    // Each owns its persisted sections, their commands and observed state; a view model
    // that needs one domain depends on its controller only.
    /// The equalizer: its curve, A/B record, commands, undo and linear-phase filter.
    EqualizerController& equalizer() const { return *equalizer_; }
    /// Routing and the virtual outputs.
    RoutingController& routing() const { return *routing_; }
    /// Recording and the room measurement's settings and takes.
    RecordingController& recording() const { return *recording_; }
    /// The effect sections, the convolution library and the hosted plug-in chain.
    EffectsController& effects() const { return *effects_; }
    /// The app mixer and the audio sources, with the captures that play them.
    MixerController& mixer() const { return *mixer_; }
    /// The output device's remembered volume, balance and mute, and loudness compensation.
    OutputController& output() const { return *output_; }
    /// Super Presets and the rule engine that applies them.
    RulesController& rules() const { return *rules_; }
    /// The interface, the meter panel, engine settings, updates and consent, the login
    /// item, the appearance and the Dock.
    PreferencesController& preferences() const { return *preferences_; }
    /// The preset library, the active preset and the correction layer.
    PresetsController& presets() const { return *presets_; }

    // --- Saving ------------------------------------------------------------------------
    /// Every section as saved; the app mixer without its levels unless they are to be
    /// remembered.
    PersistedState makePersistedState() const;
    /// Snapshots now and writes 0.4 s after the last request.
    void scheduleSave() override;
    bool hasPendingSave() const;
    /// Cancels the pending save and writes the current state, waiting for the write.
    void flushOnTerminate();
    /// Failed saves and unreadable settings or presets, for the shell to show.
    StorageNotices& storageNotices() const { return *storageNotices_; }

    // --- Appliers ----------------------------------------------------------------------
    /// Sets compare against the unprocessed sound; every processing section counts as
    /// off while it is on.
    void setComparing(bool comparing);

Q_SIGNALS:
    void isEnabledChanged();
    void hasCompletedOnboardingChanged();
    /// Processing was asked for before setup finished: the shell shows the setup window.
    void setupRequested();
    void isComparingChanged();
    void isApplyingExternalStateChanged();
    void saveTaskChanged();
    void menuBarIconPulseTokenChanged();

    // [output] Output device, volume, volume keys and hotkeys: signals
    /// A hotkey or volume key did its action: the shell shows the hotkey HUD for it.
    void hotkeyHUDRequested(tavrin::HotkeyAction action);

    // [launch] Engine settings, login item, diagnostics and launch: signals
    void isExportingDiagnosticsChanged();

    // [shell] Main window requests: signals
    void requestedSectionChanged();
    void isCommandPalettePresentedChanged();
    void isEQImportPresentedChanged();
    void eqImportPrefillChanged();

private:
    template <class T>
    void setSection(T AppState::* member, T value, void (AppState::*changed)(),
                    void (AppState::*handler)(const T&)) {
        assignObserved<SetterKind::section>(
            this->*member, std::move(value), [&] { (this->*changed)(); },
            [&](const T& previous) { (this->*handler)(previous); });
    }
    /// The common steps of a change handler around the section's push.
    template <class T, class Push>
    void handleSectionChange(const T& previous, const T& current, Push&& push) {
        if (previous == current)
            return;
        if (!isApplyingExternalState_)
            push();
        if (!isApplyingExternalState_)
            scheduleSave();
    }

    void onIsEnabledChanged(const bool& previous);
    void onHasCompletedOnboardingChanged(const bool& previous);

    void loadSavedState();
    void createServices(const QString& impulsesDirectory,
                        std::optional<DiagnosticsStore> diagnosticsStore);
    void installCallbacks();
    void pushSectionsAtLaunch();
    std::shared_ptr<EngineInputSource> chooseInput();

    // [output] Output device, volume, volume keys and hotkeys: private helpers
    void applyHotkeysToCenter();

    // [launch] Engine settings, login item, diagnostics and launch: private helpers
    void createLaunchServices(std::optional<DiagnosticsStore> diagnosticsStore);
    void installLaunchCallbacks();
    void setExportingDiagnostics(bool exporting);
    FeedParameters updateFeedParametersNow() const;
    void offerProblemReport(bool crashReportsWereOn);

    Persistence& persistence_;
    PresetStore& presetStore_;

    bool isEnabled_{};
    bool hasCompletedOnboarding_{};

    bool isComparing_ = false;
    bool isApplyingExternalState_ = false;
    int menuBarIconPulseToken_ = 0;

    std::optional<platform::dispatch::CancelHandle> saveTask_;
    double saveDueAt_ = 0.0;

    // Created in this order by the constructor and destroyed in the reverse one.
    std::unique_ptr<AudioEngine> engine_;
    std::unique_ptr<DeviceManager> deviceManager_;
    // Before the equalizer, which reads the correction layer it owns.
    std::unique_ptr<PresetsController> presets_;
    // Domain controllers, after the engine they push into.
    std::unique_ptr<EqualizerController> equalizer_;
    std::unique_ptr<EffectsController> effects_;
    std::unique_ptr<MixerController> mixer_;
    std::unique_ptr<RoutingController> routing_;
    std::unique_ptr<RecordingController> recording_;
    std::unique_ptr<OutputController> output_;

    // [presets] Presets, correction and compare: members and services
    std::shared_ptr<EngineInputSource> measurementPlaybackSource_;
    std::unique_ptr<MeasurementHost> measurementHost_;

    // [output] Output device, volume, volume keys and hotkeys: members and services

    bool volumeKeysArmedFromLaunch_ = false;
    /// When the press that turned comparing on began (main-queue time).
    std::optional<double> comparePressBegan_;
    std::unique_ptr<DeviceChangePublisher> deviceEvents_;
    // The keyboard services outlive the centre and the tap built over them.
    std::shared_ptr<platform::input::HotkeyBackend> hotkeyBackend_;
    std::shared_ptr<platform::input::VolumeKeySource> volumeKeySource_;
    std::unique_ptr<HotkeyCenter> hotkeyCenter_;
    std::unique_ptr<VolumeKeyTap> volumeKeyTap_;

    // [settings] Interface, analysis and settings: members and services. Destroyed in
    // reverse: the rule engine (in its controller) before its host, the hub before the
    // engine view it holds weakly.
    std::shared_ptr<AnalysisEngine> analysisEngine_;
    std::unique_ptr<AnalysisHub> analysisHub_;
    std::unique_ptr<platform::workspace::Workspace> workspace_;
    std::unique_ptr<AppStateRuleHost> ruleEngineHost_;
    std::unique_ptr<RulesController> rules_;
    AnalysisOverlayFactory analysisOverlayFactory_;
    std::unique_ptr<AnalysisOverlayPresenter> analysisOverlay_;

    // [launch] Engine settings, login item, diagnostics and launch: members and services
    std::unique_ptr<platform::login::LoginItem> loginItem_;
    std::unique_ptr<Telemetry> telemetry_;
    std::unique_ptr<Updater> updater_;
    std::unique_ptr<DriverInstaller> driverInstaller_;
    std::unique_ptr<PreferencesController> preferences_;
    std::unique_ptr<UpdaterFrameworkBridge> updaterBridge_;
    bool isExportingDiagnostics_ = false;
    // Last: joined first at teardown, so no worker outlives what it was handed.
    std::unique_ptr<platform::dispatch::SerialQueue> diagnosticsQueue_;

    // [shell] Main window requests: members and services
    std::unique_ptr<ShellHost> defaultShell_;
    ShellHost* shell_ = nullptr;
    std::unique_ptr<AppStateIntentHost> intentHost_;
    std::optional<AppSection> requestedSection_;
    bool isCommandPalettePresented_ = false;
    bool isEQImportPresented_ = false;
    QString eqImportPrefill_;

    // [saving] What the user is told about the files behind the state
    std::unique_ptr<StorageNotices> storageNotices_;
    /// Tells the notices what became of the files read at launch.
    void noticeUnreadableFiles();

    // Last: released first, while the services the helpers use are still here.
    std::map<QString, std::unique_ptr<QObject>> attachments_;
};

} // namespace tavrin
