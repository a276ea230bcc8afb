#pragma once

#include "platform/dispatch/Dispatch.h"
#include "platform/log/Log.h"
#include "platform/undo/UndoManager.h"
#include "state/AppSection.h"
#include "state/ConvolutionImpulseInfo.h"
#include "state/PersistedState.h"
#include "state/UndoSnapshotCoalescer.h"
#include "state/presets/Preset.h"
#include "state/appstate/ObservedSetter.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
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
class AnalysisEngine;
class AnalysisHub;
class AnalysisOverlayPresenter;
class DeviceChangePublisher;
class RuleEngine;
class AppStateRuleHost;
namespace platform::workspace {
class Workspace;
}

using AnalysisOverlayFactory = std::function<std::unique_ptr<AnalysisOverlayPresenter>()>;
using WorkspaceFactory = std::function<std::unique_ptr<platform::workspace::Workspace>()>;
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

    // [shell] Main window requests: properties
    Q_PROPERTY(QString requestedSectionID READ requestedSectionID NOTIFY requestedSectionChanged)
    Q_PROPERTY(bool isCommandPalettePresented READ isCommandPalettePresented
                   WRITE setCommandPalettePresented NOTIFY isCommandPalettePresentedChanged)
    Q_PROPERTY(bool isEQImportPresented READ isEQImportPresented WRITE setEQImportPresented
                   NOTIFY isEQImportPresentedChanged)
    Q_PROPERTY(QString eqImportPrefill READ eqImportPrefill WRITE setEQImportPrefill
                   NOTIFY eqImportPrefillChanged)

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
    // Super Presets. Each edit builds the whole new section and stores it only when it
    // differs; a stored change makes the rule engine evaluate again after its debounce.
    /// Points the device's pin at the preset (a new pin goes last); an empty uid or a
    /// preset the store does not hold changes nothing.
    void pinDevice(const QString& uid, const QString& displayName, const QUuid& presetID);
    /// The preset the device is pinned to, enabled or not; none when it has no pin or the
    /// preset is gone.
    std::optional<Preset> pinnedPreset(const QString& deviceUID) const;
    /// A pin that is disabled, or enabled while Super Presets are off; false without a pin.
    bool isDevicePinPaused(const QString& uid) const;
    /// Removes every pin of the device; rules on the same device stay.
    void unpinDevice(const QString& uid);
    void removeRule(const QUuid& id);
    void moveRules(const std::set<int>& fromOffsets, int toOffset);
    void setRuleEnabled(bool enabled, const QUuid& id);
    /// Turning it off also clears the rule engine's last activation.
    void setNotifyOnSwitch(bool notify);
    /// Replaces the rule with the same id; an id not in the list changes nothing.
    void saveRule(const SuperPresetRule& rule);

    // App mixer. An application without an entry starts from the default level.
    /// 0…1 (non-finite ignored); a volume above 0 lifts a mute.
    void setAppVolume(const QString& bundleID, double volume);
    void setAppMuted(const QString& bundleID, bool muted);
    void resetAppLevels();
    /// Band 0…9 (others ignored); −24…+24 dB, non-finite ignored.
    void setAppEQGain(double gainDB, int index, const QString& bundleID);
    /// Ten gains (normalised) and a preamp of −12…+12 dB; volume and mute kept.
    void setAppEQ(const std::vector<double>& gainsDB, const QString& bundleID, double preampDB);

    // Audio sources. Each compares its one field first.
    void setAudioSourceKind(AudioSourceKind kind);
    /// A path also goes first in the recent files; clearing keeps them.
    void setAudioSourceFilePath(const std::optional<QString>& path);
    void setAudioSourceFileLoops(bool loops);
    void setAudioSourceInputDeviceUID(const std::optional<QString>& uid);
    void setAudioSourceInputChannelMode(InputChannelMode mode);
    /// Chooses the file when it still exists, else drops it from the recent files.
    void openRecentAudioSourceFile(const QString& path);

    // Interface. `ui` is stored only when the record differs.
    /// The fixed sections cannot be hidden: nothing changes for them.
    void setModule(AppSection section, bool visible);
    /// Positions in the full module list.
    void moveModules(const std::set<int>& fromOffsets, int toOffset);
    /// Positions in the visible module list (the sidebar's drag).
    void moveSidebarModules(const std::set<int>& fromOffsets, int toOffset);
    /// Shows every module in the default order; the theme stays.
    void resetModuleCustomization();
    /// Colour components are limited to 0…1; a colour with a non-finite component is
    /// dropped. The preset id is kept as given (the design layer resolves it).
    void setTheme(Theme theme);

    // Analysis.
    void setOverlayVisible(bool visible);
    void setOverlayShowsSpectrum(bool shows);
    /// The meter panel's top-left corner; non-finite coordinates are ignored.
    void saveAnalysisOverlayOrigin(double x, double y);
    void setMeterStyle(MeterStyle style);
    /// Shows the meter panel (making its presenter on first use) or hides it.
    void applyAnalysisOverlay();
    /// At launch: shows the panel when onboarding is done and it was left visible.
    void restoreAnalysisOverlay();
    /// Installed by the application shell; without one the panel is never made.
    void setAnalysisOverlayFactory(AnalysisOverlayFactory factory);
    AnalysisOverlayPresenter* analysisOverlay() const { return analysisOverlay_.get(); }

    // Settings.
    void setUpdateChannel(UpdateChannel channel);
    void setAutomaticUpdateChecks(bool on);
    /// Also marks the consent as reviewed.
    void setDiagnosticsSharing(bool on);
    /// Also marks the consent as reviewed; starts or stops crash reporting.
    void setCrashReportsEnabled(bool on);

    /// True when any character is below U+0020.
    static bool containsControlCharacters(const QString& text);

    RuleEngine& ruleEngine() const { return *ruleEngine_; }
    /// The rule engine's host; the preset apply a winning rule asks for is installed here.
    AppStateRuleHost& ruleEngineHost() const { return *ruleEngineHost_; }
    AnalysisHub& analysisHub() const { return *analysisHub_; }
    DeviceChangePublisher& deviceEvents() const { return *deviceEvents_; }
    platform::workspace::Workspace* workspace() const { return workspace_.get(); }
    /// Makes the workspace the rule engine watches; the system's by default. Tests put
    /// a simulated one here before building the state.
    static void setWorkspaceFactory(WorkspaceFactory factory);

    // [launch] Engine settings, login item, recording, diagnostics and launch: commands and accessors

    // [shell] Main window requests: commands and accessors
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
    /// Brings the main window forward, at a section when one is given. Installed by the
    /// application shell; empty until then (callers check).
    std::function<void(std::optional<AppSection>)> openMainWindow;
    /// Prefills the equalizer import, moves a basic equalizer to the advanced mode, shows
    /// the equalizer section and presents the import sheet.
    void openEQImport(const QString& prefill);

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

    // [shell] Main window requests: signals
    void requestedSectionChanged();
    void isCommandPalettePresentedChanged();
    void isEQImportPresentedChanged();
    void eqImportPrefillChanged();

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
    /// Stores the rules when they differ from the stored section.
    void commitSuperPresets(SuperPresetRulesState edited);
    void commitUI(UICustomizationState edited);
    /// Writes one application's level when the section then differs.
    template <class Edit>
    void editAppLevel(const QString& bundleID, Edit&& edit);
    /// Stores the section with one field changed, when that field differs.
    template <class Section, class Field>
    void storeSectionField(Section AppState::*section, void (AppState::*store)(Section),
                           Field Section::*field, Field value);

    // [launch] Engine settings, login item, recording, diagnostics and launch: private helpers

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
    // Destroyed in reverse: the rule engine before its host, the hub before the engine
    // view it holds weakly.
    std::shared_ptr<AnalysisEngine> analysisEngine_;
    std::unique_ptr<AnalysisHub> analysisHub_;
    std::unique_ptr<DeviceChangePublisher> deviceEvents_;
    std::unique_ptr<platform::workspace::Workspace> workspace_;
    std::unique_ptr<AppStateRuleHost> ruleEngineHost_;
    std::unique_ptr<RuleEngine> ruleEngine_;
    AnalysisOverlayFactory analysisOverlayFactory_;
    std::unique_ptr<AnalysisOverlayPresenter> analysisOverlay_;

    // [launch] Engine settings, login item, recording, diagnostics and launch: members and services

    // [shell] Main window requests: members and services
    std::optional<AppSection> requestedSection_;
    bool isCommandPalettePresented_ = false;
    bool isEQImportPresented_ = false;
    QString eqImportPrefill_;
};

} // namespace tavrin
