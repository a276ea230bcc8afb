#pragma once

#include "platform/dispatch/Dispatch.h"
#include "platform/log/Log.h"
#include "platform/undo/UndoManager.h"
#include "state/ConvolutionImpulseInfo.h"
#include "state/PersistedState.h"
#include "state/UndoSnapshotCoalescer.h"
#include "state/appstate/ObservedSetter.h"
#include "support/DiagnosticsService.h"
#include "support/ProblemReport.h"
#include "support/UpdaterFrameworkBridge.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QDateTime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace tavrin {

class AppAudioCapture;
class EngineInputSource;
class AudioEngine;
class AudioSourcesCapture;
class DeviceManager;
class Persistence;
class PresetStore;
class RecordingEngine;
struct RecordingResult;
class Telemetry;
class Updater;
class UpdateChecking;
class DriverInstaller;
namespace platform::login {
class LoginItem;
}

using PerDeviceSettingsMap = std::map<QString, PerDeviceSettings>;
using OptionalUuid = std::optional<QUuid>;
using OptionalText = std::optional<QString>;
using OptionalImpulseInfo = std::optional<ConvolutionImpulseInfo>;
using DeviceUIDSet = std::set<QString>;

/// The application's state and the owner of its services. Every persisted section is
/// an observed member written through one setter: a real change notifies once, and
/// the section's change handler then pushes the value into the engine or the service
/// that owns it and schedules the debounced save, so that a command only assigns.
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
class AppState final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isEnabled READ isEnabled WRITE setEnabled NOTIFY isEnabledChanged)
    Q_PROPERTY(bool launchAtLogin READ launchAtLogin WRITE setLaunchAtLogin NOTIFY launchAtLoginChanged)
    Q_PROPERTY(bool showInDock READ showInDock WRITE setShowInDock NOTIFY showInDockChanged)
    Q_PROPERTY(tavrin::AppAppearance appearance READ appearance WRITE setAppearance NOTIFY appearanceChanged)
    Q_PROPERTY(tavrin::PerDeviceSettingsMap perDeviceSettings READ perDeviceSettings WRITE setPerDeviceSettings NOTIFY perDeviceSettingsChanged)
    Q_PROPERTY(tavrin::EQState eq READ eq WRITE setEQ NOTIFY eqChanged)
    Q_PROPERTY(tavrin::CorrectionState correction READ correction WRITE setCorrection NOTIFY correctionChanged)
    Q_PROPERTY(tavrin::EQABState eqAB READ eqAB WRITE setEQAB NOTIFY eqABChanged)
    Q_PROPERTY(tavrin::OptionalUuid activePresetID READ activePresetID WRITE setActivePresetID NOTIFY activePresetIDChanged)
    Q_PROPERTY(bool hasCompletedOnboarding READ hasCompletedOnboarding WRITE setHasCompletedOnboarding NOTIFY hasCompletedOnboardingChanged)
    Q_PROPERTY(tavrin::SeparateLREQState separateLR READ separateLR WRITE setSeparateLR NOTIFY separateLRChanged)
    Q_PROPERTY(tavrin::SpatialState spatial READ spatial WRITE setSpatial NOTIFY spatialChanged)
    Q_PROPERTY(tavrin::StereoToolsState stereoTools READ stereoTools WRITE setStereoTools NOTIFY stereoToolsChanged)
    Q_PROPERTY(tavrin::DynamicsState dynamics READ dynamics WRITE setDynamics NOTIFY dynamicsChanged)
    Q_PROPERTY(tavrin::LoudnessState loudness READ loudness WRITE setLoudnessSection NOTIFY loudnessChanged)
    Q_PROPERTY(tavrin::CrossfeedState crossfeed READ crossfeed WRITE setCrossfeed NOTIFY crossfeedChanged)
    Q_PROPERTY(tavrin::SpeakerXTCState speakerXTC READ speakerXTC WRITE setSpeakerXTC NOTIFY speakerXTCChanged)
    Q_PROPERTY(tavrin::ConvolutionState convolution READ convolution WRITE setConvolution NOTIFY convolutionChanged)
    Q_PROPERTY(tavrin::AUChainState auChain READ auChain WRITE setAUChain NOTIFY auChainChanged)
    Q_PROPERTY(tavrin::AppMixerState appMixer READ appMixer WRITE setAppMixer NOTIFY appMixerChanged)
    Q_PROPERTY(tavrin::SuperPresetRulesState superPresets READ superPresets WRITE setSuperPresets NOTIFY superPresetsChanged)
    Q_PROPERTY(tavrin::RoutingState routing READ routing WRITE setRouting NOTIFY routingChanged)
    Q_PROPERTY(tavrin::AudioSourcesState audioSources READ audioSources WRITE setAudioSources NOTIFY audioSourcesChanged)
    Q_PROPERTY(tavrin::RecordingSettingsState recordingSettings READ recordingSettings WRITE setRecordingSettings NOTIFY recordingSettingsChanged)
    Q_PROPERTY(tavrin::MeasurementState measurement READ measurement WRITE setMeasurement NOTIFY measurementChanged)
    Q_PROPERTY(tavrin::AnalysisState analysis READ analysis WRITE setAnalysis NOTIFY analysisChanged)
    Q_PROPERTY(tavrin::UICustomizationState ui READ ui WRITE setUI NOTIFY uiChanged)
    Q_PROPERTY(tavrin::AppSettingsState settings READ settings WRITE setSettings NOTIFY settingsChanged)
    Q_PROPERTY(tavrin::DeviceUIDSet mutedDeviceUIDs READ mutedDeviceUIDs WRITE setMutedDeviceUIDs
                   NOTIFY mutedDeviceUIDsChanged)
    Q_PROPERTY(bool isComparing READ isComparing NOTIFY isComparingChanged)
    Q_PROPERTY(tavrin::OptionalText appliedHeadphoneID READ appliedHeadphoneID
                   NOTIFY appliedHeadphoneIDChanged)
    Q_PROPERTY(tavrin::OptionalImpulseInfo convolutionImpulseInfo READ convolutionImpulseInfo
                   NOTIFY convolutionImpulseInfoChanged)
    Q_PROPERTY(bool isApplyingExternalState READ isApplyingExternalState
                   NOTIFY isApplyingExternalStateChanged)
    Q_PROPERTY(bool isApplyingHeadphonePreset READ isApplyingHeadphonePreset
                   WRITE setApplyingHeadphonePreset NOTIFY isApplyingHeadphonePresetChanged)
    Q_PROPERTY(bool hasPendingSave READ hasPendingSave NOTIFY saveTaskChanged)
    Q_PROPERTY(int menuBarIconPulseToken READ menuBarIconPulseToken WRITE setMenuBarIconPulseToken
                   NOTIFY menuBarIconPulseTokenChanged)

    // [presets] Presets, correction, measurement and compare: properties

    // [effects] Per-channel, convolution, effect sections, linear phase and undo: properties

    // [routing] Routing and virtual outputs: properties

    // [output] Output device, volume, volume keys and hotkeys: properties

    // [settings] Super Presets, mixer, sources, interface, analysis and settings: properties

    // [launch] Engine settings, login item, recording, diagnostics and launch: properties
    Q_PROPERTY(tavrin::OptionalText recordingBlockedReason READ recordingBlockedReason
                   NOTIFY recordingBlockedReasonChanged)
    Q_PROPERTY(bool isExportingDiagnostics READ isExportingDiagnostics NOTIFY isExportingDiagnosticsChanged)

    // [shell] Main window requests: properties

public:
    static constexpr platform::dispatch::Seconds kSaveDelay{0.4};
    static constexpr platform::dispatch::Seconds kEQUndoQuietPeriod{0.7};

    /// `persistence` and `presetStore` outlive the state. `impulsesDirectory` empty: the
    /// "Tavrin/impulses" folder of the application support folder (not created here).
    AppState(Persistence& persistence, PresetStore& presetStore,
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
    bool launchAtLogin() const { return launchAtLogin_; }
    void setLaunchAtLogin(bool value);
    bool showInDock() const { return showInDock_; }
    void setShowInDock(bool value);
    const AppAppearance& appearance() const { return appearance_; }
    void setAppearance(AppAppearance value);
    const PerDeviceSettingsMap& perDeviceSettings() const { return perDeviceSettings_; }
    void setPerDeviceSettings(PerDeviceSettingsMap value);
    const EQState& eq() const { return eq_; }
    void setEQ(EQState value);
    const CorrectionState& correction() const { return correction_; }
    void setCorrection(CorrectionState value);
    const EQABState& eqAB() const { return eqAB_; }
    void setEQAB(EQABState value);
    const OptionalUuid& activePresetID() const { return activePresetID_; }
    void setActivePresetID(OptionalUuid value);
    bool hasCompletedOnboarding() const { return hasCompletedOnboarding_; }
    void setHasCompletedOnboarding(bool value);
    const SeparateLREQState& separateLR() const { return separateLR_; }
    void setSeparateLR(SeparateLREQState value);
    const SpatialState& spatial() const { return spatial_; }
    void setSpatial(SpatialState value);
    const StereoToolsState& stereoTools() const { return stereoTools_; }
    void setStereoTools(StereoToolsState value);
    const DynamicsState& dynamics() const { return dynamics_; }
    void setDynamics(DynamicsState value);
    const LoudnessState& loudness() const { return loudness_; }
    void setLoudnessSection(LoudnessState value);
    const CrossfeedState& crossfeed() const { return crossfeed_; }
    void setCrossfeed(CrossfeedState value);
    const SpeakerXTCState& speakerXTC() const { return speakerXTC_; }
    void setSpeakerXTC(SpeakerXTCState value);
    const ConvolutionState& convolution() const { return convolution_; }
    void setConvolution(ConvolutionState value);
    const AUChainState& auChain() const { return auChain_; }
    void setAUChain(AUChainState value);
    const AppMixerState& appMixer() const { return appMixer_; }
    void setAppMixer(AppMixerState value);
    const SuperPresetRulesState& superPresets() const { return superPresets_; }
    void setSuperPresets(SuperPresetRulesState value);
    const RoutingState& routing() const { return routing_; }
    void setRouting(RoutingState value);
    const AudioSourcesState& audioSources() const { return audioSources_; }
    void setAudioSources(AudioSourcesState value);
    const RecordingSettingsState& recordingSettings() const { return recordingSettings_; }
    void setRecordingSettings(RecordingSettingsState value);
    const MeasurementState& measurement() const { return measurement_; }
    void setMeasurement(MeasurementState value);
    const AnalysisState& analysis() const { return analysis_; }
    void setAnalysis(AnalysisState value);
    const UICustomizationState& ui() const { return ui_; }
    void setUI(UICustomizationState value);
    const AppSettingsState& settings() const { return settings_; }
    void setSettings(AppSettingsState value);

    // --- Transient observed members ----------------------------------------------------
    const DeviceUIDSet& mutedDeviceUIDs() const { return mutedDeviceUIDs_; }
    void setMutedDeviceUIDs(DeviceUIDSet uids);
    bool isComparing() const { return isComparing_; }
    const OptionalText& appliedHeadphoneID() const { return appliedHeadphoneID_; }
    void setAppliedHeadphoneID(OptionalText id);
    const OptionalImpulseInfo& convolutionImpulseInfo() const { return convolutionImpulseInfo_; }
    bool isApplyingExternalState() const { return isApplyingExternalState_; }
    void setApplyingExternalState(bool applying);
    bool isApplyingHeadphonePreset() const { return isApplyingHeadphonePreset_; }
    void setApplyingHeadphonePreset(bool applying);
    int menuBarIconPulseToken() const { return menuBarIconPulseToken_; }
    /// Every write notifies, so the same token twice pulses twice.
    void setMenuBarIconPulseToken(int token);
    const std::optional<QString>& loadedImpulseFileName() const { return loadedImpulseFileName_; }
    double loadedImpulseNormalizeTrimDB() const { return loadedImpulseNormalizeTrimDB_; }
    const QString& impulsesDirectory() const { return impulsesDirectory_; }

    // --- Command families ----------------------------------------------------------------

    // [presets] Presets, correction, measurement and compare: commands and accessors

    // [effects] Per-channel, convolution, effect sections, linear phase and undo: commands and accessors

    // [routing] Routing and virtual outputs: commands and accessors

    // [output] Output device, volume, volume keys and hotkeys: commands and accessors

    // [settings] Super Presets, mixer, sources, interface, analysis and settings: commands and accessors

    // [launch] Engine settings, login item, recording, diagnostics and launch: commands and accessors
    // Engine settings. Each stores into `settings` (saved by its handler) only on a real
    // change, then tells the engine.
    void setCaptureMode(CaptureMode mode);
    void setLowLatencyMode(bool on);
    void setTruePeakLimiter(bool on);
    void setExclusiveAccess(bool on);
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

    // Login item, appearance, Dock policy, updates and onboarding milestones.
    /// Registers or unregisters the login item; a failure puts the system's answer back.
    void applyLaunchAtLogin(bool enable);
    /// Brings `launchAtLogin` into line with the login item without registering.
    void syncLaunchAtLoginStatus(bool previous);
    /// Hands `appearance` and `showInDock` to the shell's hooks (when installed).
    void applyAppearanceAndDockPolicy();
    /// Installed by the application shell (QtGui lives there): applies the appearance,
    /// and decides from showInDock whether the main window keeps a taskbar entry (there
    /// is no Dock here). Empty: nothing to apply.
    std::function<void(AppAppearance)> appearanceHook;
    std::function<void(bool showInDock)> dockPolicyHook;
    platform::login::LoginItem& loginItem() const { return *loginItem_; }
    void checkForUpdates();
    void recordOnboardingMilestone(const QString& milestone);
    void completeOnboarding(bool viaRecovery);

    // Recording files.
    /// The chosen folder when it exists, else "Music/Tavrin Recordings" in the home
    /// folder (created on demand; its path even when that fails).
    QString recordingsDirectory() const;
    void setRecordingDestination(const std::optional<QString>& folder);
    /// None while recording or while the engine runs, else "Turn Tavrin on to record".
    OptionalText recordingBlockedReason() const;
    /// Starts a recording with a generated, unused name in recordingsDirectory().
    /// Returns why it did not start, or nothing when it runs.
    OptionalText startRecording();
    /// Starts a recording into `path` in `format` (remembered as the next format).
    OptionalText startRecording(const QString& path, RecordingFormat format);
    /// Stops the running recording; the finished file joins the recent list and, with
    /// `reveal`, is shown in the file manager.
    void stopRecording(bool reveal);
    /// The completion handed to the recording engine's stop.
    void finishRecording(const RecordingResult& result, bool reveal);
    /// Adds a usable result to the front of the recent list, in the format it was
    /// recorded in.
    void addRecentRecording(const RecordingResult& result);
    void pruneMissingRecordings();
    /// "Tavrin <date and time>" with ":" as "." and "/" as "-", for `when`.
    static QString recordingBaseName(const QDateTime& when);
    RecordingEngine& recording() const { return *recording_; }
    /// Shows a file in the file manager; replaceable by tests.
    std::function<bool(const QString& path)> revealFile;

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
    /// Starts mail and file-manager programs; replaceable by tests.
    ProcessLauncher processLauncher;

    // Launch.
    void startBackgroundServices();
    void resumeEngineAtLaunch();
    /// Closes a shared-memory export an earlier run left open.
    static void clearStandingDriverExportIfPending();
    /// Makes the update framework's updater; empty (this platform): no framework, the
    /// built-in updater serves alone.
    std::function<std::unique_ptr<UpdateFramework>()> makeUpdateFramework;
    /// Shows the offer after an unclean exit (a modal alert in the shell) and returns
    /// the user's answer. Empty: no offer is shown.
    std::function<ProblemReport::UncleanExitAnswer(const ProblemReport::UncleanExitOffer&)> presentUncleanExitOffer;
    Telemetry& telemetry() const { return *telemetry_; }
    Updater& updater() const { return *updater_; }
    /// Replaces the built-in updater's checker (tests; a check under way is dropped).
    void setUpdateChecker(std::shared_ptr<UpdateChecking> checker);
    UpdaterFrameworkBridge* updaterBridge() const { return updaterBridge_.get(); }
    DriverInstaller& driverInstaller() const { return *driverInstaller_; }

    // [shell] Main window requests: commands and accessors

    // --- Services ----------------------------------------------------------------------
    AudioEngine& engine() const { return *engine_; }
    DeviceManager& deviceManager() const { return *deviceManager_; }
    AudioSourcesCapture& audioSourcesCapture() const { return *audioSourcesCapture_; }
    AppAudioCapture& appMixerCapture() const { return *appMixerCapture_; }
    PresetStore& presetStore() const { return presetStore_; }
    Persistence& persistence() const { return persistence_; }

    /// The main window's undo manager (held weakly); none: no undo steps are recorded.
    void setUndoManager(platform::undo::UndoManager* manager) { undoManager_ = manager; }
    platform::undo::UndoManager* undoManager() const { return undoManager_.data(); }
    const UndoSnapshotCoalescer<EQState>& eqUndoCoalescer() const { return eqUndoCoalescer_; }

    // --- Saving ------------------------------------------------------------------------
    /// Every section as saved; the app mixer without its levels unless they are to be
    /// remembered.
    PersistedState makePersistedState() const;
    AppMixerState appMixerForSaving() const;
    /// Snapshots now and writes 0.4 s after the last request.
    void scheduleSave();
    bool hasPendingSave() const;
    /// Cancels the pending save and writes the current state, waiting for the write.
    void flushOnTerminate();

    // --- Appliers ----------------------------------------------------------------------
    void applyEQ();
    void applyCorrection();
    void applySeparateLR();
    void applyLoudness();
    void applyConvolution();
    void applyAppMixer(bool enabledChanged);
    void applyAudioSources(const AudioSourcesState& previous);

    /// Sets compare against the unprocessed sound; every processing section counts as
    /// off while it is on.
    void setComparing(bool comparing);

    /// The curve of the current equalizer mode, in dB over frequency in Hz.
    std::function<double(double)> eqModeResponse(double sampleRate) const;
    /// The correction layer (when on) plus the current mode's curve (unless bypassed).
    std::function<double(double)> combinedResponse(double sampleRate) const;
    double correctionResponseDB(double frequency, double sampleRate) const;
    /// The trim that keeps the mean power of the heard curve at unity, −12…+12 dB; 0
    /// while match loudness is off.
    double matchLoudnessTrimDB() const;
    /// The highest gain of the heard curve plus the tilt shelves; 0 when not finite.
    double peakGainDB() const;
    /// The equalizer stage's output trim: the match trim, held under the peak while the
    /// headroom guard is on.
    double equalizerOutputTrimDB() const;

    /// For the active output: −20·log10(volume / reference) capped at 40 dB; 0 at or
    /// above the reference.
    double loudnessAttenuationDB() const;
    /// The engine's output device while it runs, else the system default output.
    std::optional<QString> activeOutputUID() const;

    /// The library file for an impulse name, or nothing when the name could leave the
    /// library folder.
    std::optional<QString> impulseFileURL(const QString& name) const;

    // --- Equalizer commands ---------------------------------------------------------------
    // Each builds the whole new equalizer and stores it through setEQ(); a non-finite
    // number or a negative band index is ignored, other numbers are clamped.
    void setEQBypassed(bool bypassed);
    void setEQMode(EQMode mode);
    void setEQPhaseMode(EQPhaseMode mode);
    void setMatchLoudness(bool on);
    void setHeadroomGuard(bool on);
    /// Band 0 bass, 1 mids, 2 and above treble; −24…+24 dB.
    void setBasicGain(double gainDB, int band);
    /// Bands 0…9; −24…+24 dB.
    void setAdvancedGain(double gainDB, int index);
    void setAdvancedPreamp(double preampDB);
    void setExpertPreamp(double preampDB);
    /// −6…+6 dB each; keeps the applied headphone correction's mark.
    void setPreferenceTilt(double bassDB, double trebleDB);
    /// At most 24 bands, each clamped; the stored preamp is kept (clamped).
    void setExpertBands(std::vector<ParametricBand> bands);
    void updateExpertBand(const ParametricBand& band);
    void removeExpertBand(const QUuid& id);
    void setExpertBandEnabled(bool enabled, const QUuid& id);
    void setExpertBandSoloed(bool soloed, const QUuid& id);
    void setExpertBandDynamic(bool dynamic, const QUuid& id);
    void setExpertBandDynamicThreshold(double thresholdDB, const QUuid& id);
    /// Resets the current mode's curve.
    void resetEQ();
    void resetAdvancedEQ();
    void resetExpertEQ();
    /// Switches to the advanced mode with these gains (ten, clamped) and preamp (the
    /// stored one when absent).
    void applyAdvancedCurve(const std::vector<double>& gainsDB, std::optional<double> preampDB);
    void selectABSlot(EQABState::Slot slot);
    void copyEQToOtherSlot();
    /// The correction layer plus the live equalizer at one frequency, in dB.
    double eqResponseDB(double frequency, double sampleRate) const;

    /// Restores an equalizer undo step and registers its redo.
    void restoreEQ(const EQState& snapshot);
    /// Restores an A/B record and registers its redo.
    void restoreEQAB(const EQABState& snapshot);

Q_SIGNALS:
    void isEnabledChanged();
    void launchAtLoginChanged();
    void showInDockChanged();
    void appearanceChanged();
    void perDeviceSettingsChanged();
    void eqChanged();
    void correctionChanged();
    void eqABChanged();
    void activePresetIDChanged();
    void hasCompletedOnboardingChanged();
    void separateLRChanged();
    void spatialChanged();
    void stereoToolsChanged();
    void dynamicsChanged();
    void loudnessChanged();
    void crossfeedChanged();
    void speakerXTCChanged();
    void convolutionChanged();
    void auChainChanged();
    void appMixerChanged();
    void superPresetsChanged();
    void routingChanged();
    void audioSourcesChanged();
    void recordingSettingsChanged();
    void measurementChanged();
    void analysisChanged();
    void uiChanged();
    void settingsChanged();
    void mutedDeviceUIDsChanged();
    void isComparingChanged();
    void appliedHeadphoneIDChanged();
    void convolutionImpulseInfoChanged();
    void isApplyingExternalStateChanged();
    void isApplyingHeadphonePresetChanged();
    void saveTaskChanged();
    void menuBarIconPulseTokenChanged();

    // [presets] Presets, correction, measurement and compare: signals

    // [effects] Per-channel, convolution, effect sections, linear phase and undo: signals

    // [routing] Routing and virtual outputs: signals

    // [output] Output device, volume, volume keys and hotkeys: signals

    // [settings] Super Presets, mixer, sources, interface, analysis and settings: signals

    // [launch] Engine settings, login item, recording, diagnostics and launch: signals
    void recordingBlockedReasonChanged();
    void isExportingDiagnosticsChanged();

    // [shell] Main window requests: signals

private:
    template <class T>
    void setSection(T AppState::*member, T value, void (AppState::*changed)(),
                    void (AppState::*handler)(const T&)) {
        assignObserved<SetterKind::section>(
            this->*member, std::move(value), [&] { Q_EMIT(this->*changed)(); },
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
    void onLaunchAtLoginChanged(const bool& previous);
    void onShowInDockChanged(const bool& previous);
    void onAppearanceChanged(const AppAppearance& previous);
    void onPerDeviceSettingsChanged(const PerDeviceSettingsMap& previous);
    void onEqChanged(const EQState& previous);
    void onCorrectionChanged(const CorrectionState& previous);
    void onEqABChanged(const EQABState& previous);
    void onActivePresetIDChanged(const OptionalUuid& previous);
    void onHasCompletedOnboardingChanged(const bool& previous);
    void onSeparateLRChanged(const SeparateLREQState& previous);
    void onSpatialChanged(const SpatialState& previous);
    void onStereoToolsChanged(const StereoToolsState& previous);
    void onDynamicsChanged(const DynamicsState& previous);
    void onLoudnessChanged(const LoudnessState& previous);
    void onCrossfeedChanged(const CrossfeedState& previous);
    void onSpeakerXTCChanged(const SpeakerXTCState& previous);
    void onConvolutionChanged(const ConvolutionState& previous);
    void onAuChainChanged(const AUChainState& previous);
    void onAppMixerChanged(const AppMixerState& previous);
    void onSuperPresetsChanged(const SuperPresetRulesState& previous);
    void onRoutingChanged(const RoutingState& previous);
    void onAudioSourcesChanged(const AudioSourcesState& previous);
    void onRecordingSettingsChanged(const RecordingSettingsState& previous);
    void onMeasurementChanged(const MeasurementState& previous);
    void onAnalysisChanged(const AnalysisState& previous);
    void onUiChanged(const UICustomizationState& previous);
    void onSettingsChanged(const AppSettingsState& previous);


    void loadSavedState();
    void createServices();
    void installCallbacks();
    void pushSectionsAtLaunch();
    void registerEQUndo(const EQState& previous);
    void applyEQOutputTrim();
    /// Registers an "Equalizer Change" undo step when an undo manager is set.
    void registerEQUndoStep(std::function<void(AppState&)> restore);
    /// Stores one field of the equalizer when it differs.
    template <class Field>
    void setEQField(Field EQState::*field, Field value);
    template <class Edit>
    void editExpertBand(const QUuid& id, Edit&& edit);
    void setConvolutionImpulseInfo(OptionalImpulseInfo info);
    std::shared_ptr<EngineInputSource> chooseInput();

    // [presets] Presets, correction, measurement and compare: private helpers

    // [effects] Per-channel, convolution, effect sections, linear phase and undo: private helpers

    // [routing] Routing and virtual outputs: private helpers

    // [output] Output device, volume, volume keys and hotkeys: private helpers

    // [settings] Super Presets, mixer, sources, interface, analysis and settings: private helpers

    // [launch] Engine settings, login item, recording, diagnostics and launch: private helpers
    void createLaunchServices();
    void installLaunchCallbacks();
    void setExportingDiagnostics(bool exporting);
    /// Stores one field of `settings` when it differs; whether it did.
    template <class Field>
    bool setSettingsField(Field AppSettingsState::*field, Field value) {
        if (settings_.*field == value)
            return false;
        AppSettingsState next = settings_;
        next.*field = std::move(value);
        setSettings(std::move(next));
        return true;
    }
    FeedParameters updateFeedParametersNow() const;
    void offerProblemReport(bool crashReportsWereOn);

    // [shell] Main window requests: private helpers

    Persistence& persistence_;
    PresetStore& presetStore_;
    QString impulsesDirectory_;

    bool isEnabled_{};
    bool launchAtLogin_{};
    bool showInDock_{};
    AppAppearance appearance_{};
    PerDeviceSettingsMap perDeviceSettings_{};
    EQState eq_{};
    CorrectionState correction_{};
    EQABState eqAB_{};
    OptionalUuid activePresetID_{};
    bool hasCompletedOnboarding_{};
    SeparateLREQState separateLR_{};
    SpatialState spatial_{};
    StereoToolsState stereoTools_{};
    DynamicsState dynamics_{};
    LoudnessState loudness_{};
    CrossfeedState crossfeed_{};
    SpeakerXTCState speakerXTC_{};
    ConvolutionState convolution_{};
    AUChainState auChain_{};
    AppMixerState appMixer_{};
    SuperPresetRulesState superPresets_{};
    RoutingState routing_{};
    AudioSourcesState audioSources_{};
    RecordingSettingsState recordingSettings_{};
    MeasurementState measurement_{};
    AnalysisState analysis_{};
    UICustomizationState ui_{};
    AppSettingsState settings_{};

    DeviceUIDSet mutedDeviceUIDs_;
    bool isComparing_ = false;
    OptionalText appliedHeadphoneID_;
    OptionalImpulseInfo convolutionImpulseInfo_;
    bool isApplyingExternalState_ = false;
    bool isApplyingHeadphonePreset_ = false;
    bool isAdjustingEQPreference_ = false;
    bool isRestoringEQUndo_ = false;
    int menuBarIconPulseToken_ = 0;
    std::optional<QString> loadedImpulseFileName_;
    double loadedImpulseNormalizeTrimDB_ = 0.0;

    std::optional<platform::dispatch::CancelHandle> saveTask_;
    double saveDueAt_ = 0.0;
    QPointer<platform::undo::UndoManager> undoManager_;
    UndoSnapshotCoalescer<EQState> eqUndoCoalescer_{kEQUndoQuietPeriod};

    // Created in this order by the constructor and destroyed in the reverse one.
    std::unique_ptr<AudioEngine> engine_;
    std::unique_ptr<DeviceManager> deviceManager_;
    std::unique_ptr<AudioSourcesCapture> audioSourcesCapture_;
    std::unique_ptr<AppAudioCapture> appMixerCapture_;

    // [presets] Presets, correction, measurement and compare: members and services

    // [effects] Per-channel, convolution, effect sections, linear phase and undo: members and services

    // [routing] Routing and virtual outputs: members and services

    // [output] Output device, volume, volume keys and hotkeys: members and services

    // [settings] Super Presets, mixer, sources, interface, analysis and settings: members and services

    // [launch] Engine settings, login item, recording, diagnostics and launch: members and services
    std::unique_ptr<platform::login::LoginItem> loginItem_;
    std::unique_ptr<RecordingEngine> recording_;
    std::unique_ptr<Telemetry> telemetry_;
    std::unique_ptr<Updater> updater_;
    std::unique_ptr<DriverInstaller> driverInstaller_;
    std::unique_ptr<UpdaterFrameworkBridge> updaterBridge_;
    bool isExportingDiagnostics_ = false;
    // Last: joined first at teardown, so no worker outlives what it was handed.
    std::unique_ptr<platform::dispatch::SerialQueue> diagnosticsQueue_;

    // [shell] Main window requests: members and services
};

} // namespace tavrin
