// The output family's pages and the adapter that gives them the state's output, effects,
// routing and rules controllers, the engine, the device list and the analysis hub.
#include "pages/output/OutputPages.h"

#include "appstate/AppState.h"
#include "appstate/EffectsController.h"
#include "appstate/OutputController.h"
#include "appstate/RoutingController.h"
#include "appstate/RulesController.h"
#include "devices/AudioProperties.h"
#include "pages/PageRegistry.h"
#include "pages/output/DevicePickerViewModel.h"
#include "pages/output/OutputControl.h"
#include "pages/output/OutputMetersViewModel.h"
#include "platform/workspace/PlatformWords.h"
#include "state/presets/PresetStore.h"

#include <QPointer>
#include <cmath>

namespace tavrin::pages::output {

namespace {

// Keeps no copies of its own: a getter reads the state at the moment of the call, and a setter
// passes the value on without emitting anything itself. The page hears of its own write only when
// a controller's signal comes back through the constructor's connections, so a new getter also
// needs its source's signal wired there.
class StateOutputControl final : public OutputControl {
public:
    // Folds the controllers' signals into changed() and devicesChanged(), signal to signal. With
    // `this` as the receiver, Qt drops the connections when the adapter is destroyed, even though
    // the state lives on. Nothing is emitted at construction, so a listener must read the first
    // values by itself.
    explicit StateOutputControl(AppState& state)
        : state_(state) {
        OutputController* output = &state_.output();
        // A braced list of signals compiles only while they share one pointer-to-member type; a
        // signal with other parameters or of another class needs its own connect().
        for (auto signal :
             {&OutputController::perDeviceSettingsChanged, &OutputController::loudnessChanged,
              &OutputController::mutedDeviceUIDsChanged, &OutputController::activeOutputChanged,
              &OutputController::loudnessTextsChanged})
            connect(output, signal, this, &OutputControl::changed);
        connect(&state_.effects(), &EffectsController::dynamicsChanged, this,
                &OutputControl::changed);
        for (auto signal :
             {&RoutingController::routingChanged, &RoutingController::virtualOutputNoticeChanged})
            connect(&state_.routing(), signal, this, &OutputControl::changed);
        // The mode belongs to the routing engine, not to the routing controller, so routingMode()
        // needs this connection besides the two above.
        connect(&state_.routing().routingEngine(), &RoutingEngine::modeChanged, this,
                &OutputControl::changed);
        for (auto signal : {&AudioEngine::statusChanged, &AudioEngine::capturePostureChanged,
                            &AudioEngine::lastNotifiedChanged, &AudioEngine::formatChanged})
            connect(&state_.engine(), signal, this, &OutputControl::changed);
        connect(&state_.rules(), &RulesController::superPresetsChanged, this,
                &OutputControl::changed);
        connect(&state_.presetStore(), &PresetStore::presetsChanged, this, &OutputControl::changed);
        connect(&state_.presets(), &PresetsController::activePresetIDChanged, this,
                &OutputControl::changed);
        for (auto signal :
             {&PreferencesController::settingsChanged, &PreferencesController::analysisChanged})
            connect(&state_.preferences(), signal, this, &OutputControl::changed);
        connect(&state_.volumeKeyTap(), &VolumeKeyTap::statusChanged, this,
                &OutputControl::changed);
        // The device list has its own signal. A listener to changed() alone would miss this one,
        // so whoever shows the list connects to both.
        connect(&state_.deviceManager(), &DeviceManager::outputDevicesChanged, this,
                &OutputControl::devicesChanged);
    }

    const std::vector<AudioOutputDevice>& outputDevices() const override {
        return state_.deviceManager().outputDevices();
    }
    std::optional<QString> activeOutputUID() const override {
        return state_.output().activeOutputUID();
    }
    void selectOutputDevice(const QString& uid) override { state_.selectOutputDevice(uid); }
    // Returns without touching anything when there is no active output or its UID resolves to no
    // device id, as with an output that has just gone.
    void setActiveOutputSampleRate(double hz) override {
        const auto uid = activeOutputUID();
        if (!uid)
            return;
        const auto id = deviceID(uid->toStdString());
        if (!id)
            return;
        const auto current = nominalSampleRate(*id);
        // Half a hertz of tolerance keeps a rate that differs only by measurement or rounding from
        // being set again: 44100.2 against 44100 is left alone, 48000 against 44100 is written. If
        // the current rate can't be read, the new one is written anyway.
        if (!current || std::abs(*current - hz) > 0.5)
            setNominalSampleRate(*id, hz);
        // Runs also when the rate already matched and nothing was written.
        state_.deviceManager().refresh();
    }

    bool isEngineRunning() const override { return state_.engine().isRunning(); }
    CapturePosture capturePosture() const override { return state_.engine().capturePosture(); }
    std::optional<AudioEngine::ConversionInfo> conversionInfo() const override {
        return state_.engine().conversionInfo();
    }
    std::optional<AudioEngine::ActiveStages> activeStages() const override {
        return state_.engine().activeStageNames();
    }
    std::optional<AudioEngine::LatencyBreakdown> latencyBreakdown() const override {
        return state_.engine().latencyBreakdown();
    }

    const PerDeviceSettings* deviceEntry(const QString& uid) const override {
        return state_.output().deviceEntry(uid);
    }
    // Only muted devices are in the set, so a UID it doesn't know reads as not muted.
    bool isMuted(const QString& uid) const override {
        return state_.output().mutedDeviceUIDs().count(uid) != 0;
    }
    void setVolume(double volume, const QString& uid) override {
        state_.output().setVolume(volume, uid);
    }
    void setBalance(double balance, const QString& uid) override {
        state_.output().setBalance(balance, uid);
    }
    void setMuted(bool muted, const QString& uid) override { state_.output().setMuted(muted, uid); }

    const LoudnessState& loudness() const override { return state_.output().loudness(); }
    double loudnessAttenuationDB() const override {
        return state_.output().loudnessAttenuationDB();
    }
    QString loudnessStatusText() const override { return state_.output().loudnessStatusText(); }
    void setLoudnessEnabled(bool enabled) override { state_.output().setLoudnessEnabled(enabled); }
    void setLoudnessStrength(double strength) override {
        state_.output().setLoudnessStrength(strength);
    }
    void setLoudnessReferenceToCurrentVolume() override {
        state_.output().setLoudnessReferenceToCurrentVolume();
    }
    void clearLoudnessReference() override { state_.output().resetLoudnessReference(); }
    const DynamicsState& dynamics() const override { return state_.effects().dynamics(); }
    void setDynamicsEnabled(bool enabled) override { state_.effects().setDynamicsEnabled(enabled); }
    void setDynamicsStrength(double strength) override {
        state_.effects().setDynamicsStrength(strength);
    }

    bool isVirtualOutputOn() const override { return state_.routing().isVirtualOutputOn(); }
    std::optional<QString> virtualOutputNotice() const override {
        return state_.routing().virtualOutputNotice();
    }
    RoutingEngine::Mode routingMode() const override {
        return state_.routing().routingEngine().mode();
    }
    void setVirtualOutputEnabled(bool on) override { state_.routing().setVirtualOutputEnabled(on); }
    void requestMicrophoneAccess() override {
        RoutingEngine& engine = state_.routing().routingEngine();
        // The request is a callable that the engine holds and that may be empty; then the call
        // ends here, without a notice to the page.
        if (!engine.requestMicrophoneAccess)
            return;
        // The answer is not used: the reconcile sets the routing's mode anew.
        engine.requestMicrophoneAccess([weak = QPointer<RoutingEngine>(&engine)](bool) {
            // The answer may come after the routing engine is gone. The QPointer then reads null
            // and the reconcile is skipped, where a captured reference would dangle.
            if (weak)
                weak->reconcile(false);
        });
    }
    void installDriver() override { state_.routing().installRoutingDriver(); }

    // Copies each preset's id and name in the store's order, so the result stays valid when the
    // store changes later.
    std::vector<PresetRef> presets() const override {
        std::vector<PresetRef> refs;
        for (const auto& preset : state_.presetStore().presets())
            refs.push_back({preset.id, preset.name});
        return refs;
    }
    std::optional<PresetRef> activePreset() const override {
        const auto preset = state_.presets().activePreset();
        return preset ? std::optional(PresetRef{preset->id, preset->name}) : std::nullopt;
    }
    // Tells which preset is pinned, not whether the pin is in force; isDevicePinPaused() answers
    // that.
    std::optional<PresetRef> pinnedPreset(const QString& uid) const override {
        const auto preset = state_.rules().pinnedPreset(uid);
        return preset ? std::optional(PresetRef{preset->id, preset->name}) : std::nullopt;
    }
    bool isDevicePinPaused(const QString& uid) const override {
        return state_.rules().isDevicePinPaused(uid);
    }
    void pinDevice(const QString& uid, const QString& displayName, const QUuid& preset) override {
        state_.rules().pinDevice(uid, displayName, preset);
    }
    void unpinDevice(const QString& uid) override { state_.rules().unpinDevice(uid); }
    void requestSection(AppSection section) override {
        // A section that is already the requested one is not set a second time.
        if (state_.requestedSection() != section)
            state_.setRequestedSection(section);
    }

    VolumeKeyTap::Status volumeKeyStatus() const override { return state_.volumeKeyTap().status(); }
    bool volumeKeyCapture() const override {
        return state_.preferences().settings().volumeKeyCapture;
    }
    void setVolumeKeyCapture(bool capture) override { state_.setVolumeKeyCapture(capture); }
    bool hasKeyboardSettings() const override {
        return platform::workspace::PlatformWords::keyboardSettingsTarget().has_value();
    }
    // Looks the target up again instead of relying on an earlier hasKeyboardSettings(), so a call
    // on a desktop without one does nothing.
    void openKeyboardSettings() override {
        if (const auto target = platform::workspace::PlatformWords::keyboardSettingsTarget())
            platform::workspace::PlatformWords::openSettingsTarget(*target);
    }

    // The const covers the adapter only: the hub belongs to the state and can be changed through
    // the returned reference.
    AnalysisHub& analysisHub() const override { return state_.analysisHub(); }
    MeterStyle meterStyle() const override { return state_.preferences().analysis().meterStyle; }
    void setMeterStyle(MeterStyle style) override { state_.preferences().setMeterStyle(style); }

private:
    AppState& state_;
};

} // namespace

// The adapter comes without a QObject parent and belongs to the caller, who must keep it alive
// longer than any model built on it, since OutputMetersViewModel, for one, stores a bare
// reference. To give it a parent, release it from the unique_ptr first, as registerPages() does;
// otherwise it would have two owners.
std::unique_ptr<OutputControl> makeStateOutputControl(AppState& state) {
    return std::make_unique<StateOutputControl>(state);
}

// Adds the devices page. The factory captures nothing and works from the state it is handed, so
// each call makes a fresh adapter and model that share nothing but that state.
void registerPages(PageRegistry& registry) {
    registry.add({
        .section = AppSection::devices,
        .component = QUrl(QStringLiteral("qrc:/Tavrin/Pages/Output/OutputDevicePage.qml")),
        .makeViewModel = [](AppState& state) -> std::unique_ptr<QObject> {
            auto control = std::make_unique<StateOutputControl>(state);
            // The adapter has to exist first because the model takes a reference to it. As a child
            // it is deleted in the QObject base destructor, after the model's own members are
            // gone, so those can still reach it while they are torn down.
            auto model = std::make_unique<DevicePickerViewModel>(*control);
            // The model owns its adapter.
            control.release()->setParent(model.get());
            return model;
        },
        .shows = {},
        .watch = {},
        .name = QStringLiteral("OutputDevice"),
    });
}

} // namespace tavrin::pages::output
