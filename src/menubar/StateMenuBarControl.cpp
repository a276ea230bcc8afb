/*
 * Gives the tray panel a single object to read from and act through. The constructor relays the
 * change signals of AppState, its controllers and its services as changed(); whoever receives it
 * calls snapshot() again for a complete copy of the values. Actions travel the other way, to a
 * controller, to AppState, to a device or to a shell function, and no result is kept here. A new
 * value comes back through the followed signals, so a change made in the panel and one made
 * elsewhere arrive alike. The recorder's running figures are read through live() instead.
 */
#include "menubar/StateMenuBarControl.h"

#include "appstate/AppState.h"
#include "appstate/EqualizerController.h"
#include "appstate/MixerController.h"
#include "appstate/OutputController.h"
#include "appstate/PreferencesController.h"
#include "appstate/PresetsController.h"
#include "appstate/RecordingController.h"
#include "appstate/RoutingController.h"
#include "appstate/RulesController.h"
#include "audioengine/AudioEngine.h"
#include "capture/AppAudioCapture.h"
#include "devices/AudioProperties.h"
#include "devices/AudioSourcesCapture.h"
#include "devices/DeviceManager.h"
#include "devices/FilePlayerSource.h"
#include "features/recording/RecordingEngine.h"
#include "features/recording/RecordingWorker.h"
#include "features/rules/RuleEngine.h"
#include "installer/DriverInstaller.h"
#include "state/AppSection.h"
#include "state/HotkeyAction.h"
#include "state/presets/PresetStore.h"

#include <cmath>

namespace tavrin::menubar {

StateMenuBarControl::StateMenuBarControl(AppState& state, MenuBarShell shell, QObject* parent)
    : MenuBarControl(parent)
    , state_(state)
    , shell_(std::move(shell)) {
    // Qt lets a signal with arguments drive one that takes fewer, so this lambda serves signals of
    // differing signatures and drops what they carry. Qt removes a connection when either end is
    // destroyed.
    const auto follow = [this](auto* sender, auto signal) {
        connect(sender, signal, this, &MenuBarControl::changed);
    };
    // A value read by snapshot() needs its signal in this list; without it the panel would show
    // the old value until some other signal fired. The objects are looked up once, here, so it is
    // these instances that stay followed.
    follow(&state_, &AppState::isEnabledChanged);
    follow(&state_, &AppState::isComparingChanged);
    follow(&state_, &AppState::hasCompletedOnboardingChanged);
    // Any saved change may part the settings from the active preset's.
    follow(&state_, &AppState::saveTaskChanged);
    follow(&state_.equalizer(), &EqualizerController::eqChanged);
    follow(&state_.preferences(), &PreferencesController::analysisChanged);
    follow(&state_.preferences(), &PreferencesController::settingsChanged);
    follow(&state_.preferences(), &PreferencesController::uiChanged);
    follow(&state_.engine(), &AudioEngine::statusChanged);
    follow(&state_.engine(), &AudioEngine::routingChanged);
    follow(&state_.driverInstaller(), &DriverInstaller::statusChanged);
    follow(&state_.driverInstaller(), &DriverInstaller::installedDriverIsOutdatedChanged);
    follow(&state_.recording(), &RecordingController::recordingBlockedReasonChanged);
    follow(&state_.recording().engine(), &RecordingEngine::isRecordingChanged);
    follow(&state_.recording().engine(), &RecordingEngine::activeURLChanged);
    follow(&state_.mixer(), &MixerController::appMixerChanged);
    follow(&state_.mixer(), &MixerController::audioSourcesChanged);
    follow(&state_.mixer().appMixerCapture(), &AppAudioCapture::appsChanged);
    follow(&state_.mixer().appMixerCapture(), &AppAudioCapture::modeChanged);
    follow(&state_.mixer().audioSourcesCapture(), &AudioSourcesCapture::observedOutcomeChanged);
    follow(&state_.mixer().audioSourcesCapture(), &AudioSourcesCapture::observedTransportChanged);
    follow(&state_.deviceManager(), &DeviceManager::outputDevicesChanged);
    follow(&state_.deviceManager(), &DeviceManager::inputDevicesChanged);
    follow(&state_.deviceManager(), &DeviceManager::systemDefaultUIDChanged);
    follow(&state_.output(), &OutputController::perDeviceSettingsChanged);
    follow(&state_.output(), &OutputController::mutedDeviceUIDsChanged);
    follow(&state_.output(), &OutputController::activeOutputChanged);
    follow(&state_.routing(), &RoutingController::routingChanged);
    follow(&state_.presets(), &PresetsController::activePresetIDChanged);
    follow(&state_.presetStore(), &PresetStore::presetsChanged);
    follow(&state_.rules().ruleEngine(), &RuleEngine::lastActivationChanged);
}

// Builds a fresh copy on every call and caches nothing. Where a source is absent (no capture leg,
// no recording file, no file player, no active preset) the field is not assigned and keeps its
// default.
MenuBarSnapshot StateMenuBarControl::snapshot() const {
    MenuBarSnapshot s;
    s.isEnabled = state_.isEnabled();
    s.power = powerState(state_);
    s.isComparing = state_.isComparing();
    s.eqBypassed = state_.equalizer().eq().isBypassed;
    s.eqMode = state_.equalizer().eq().mode;
    s.overlayVisible = state_.preferences().analysis().overlayVisible;
    const HotkeysState& hotkeys = state_.preferences().settings().hotkeys;
    // With hotkeys switched off the map stays empty. An action without a binding gets no entry
    // either, so a reader must expect a missing key.
    if (hotkeys.isEnabled) {
        // The string is the key a reader has to use: the shortcut bound to HotkeyAction::compare
        // is found under "compare". Renaming an enumerator does not rename its key.
        const std::pair<HotkeyAction, const char*> hinted[] = {
            {HotkeyAction::toggleEngine, "toggleEngine"},
            {HotkeyAction::compare, "compare"},
            {HotkeyAction::toggleEQ, "toggleEQ"},
            {HotkeyAction::nextDevice, "nextDevice"},
            {HotkeyAction::nextPreset, "nextPreset"}};
        for (const auto& [action, raw] : hinted)
            if (const auto binding = hotkeys.binding(action))
                s.hotkeyHints[QString::fromLatin1(raw)] = binding->displayString();
    }
    s.hasCompletedOnboarding = state_.hasCompletedOnboarding();

    const AudioEngine& engine = state_.engine();
    const AudioEngine::Status& status = engine.status();
    // Running is asked first and failed second; whatever is neither counts as stopped.
    s.engine = status.isRunning()  ? MenuBarSnapshot::Engine::running
               : status.isFailed() ? MenuBarSnapshot::Engine::failed
                                   : MenuBarSnapshot::Engine::stopped;
    s.engineMessage = QString::fromStdString(status.message());
    // Two legs mean capture through the driver, any other active leg gives false.
    if (const auto leg = engine.activeCaptureLeg())
        s.captureThroughDriver = *leg == AudioEngine::CaptureLeg::sharedMemory ||
                                 *leg == AudioEngine::CaptureLeg::driverLoopback;
    const DriverInstaller& driver = state_.driverInstaller();
    // The cast carries the bare number across, so both enumerations must list their states in the
    // same order. A state added to one has to be added at the same place in the other.
    s.driver = static_cast<MenuBarSnapshot::Driver>(driver.status().kind);
    s.driverOutdated = driver.installedDriverIsOutdated();
    s.recordingBlockedReason = state_.recording().recordingBlockedReason();

    const RecordingEngine& recording = state_.recording().engine();
    s.isRecording = recording.isRecording();
    if (recording.activeURL())
        s.recordingPath = QString::fromStdString(recording.activeURL()->string());

    MixerController& mixer = state_.mixer();
    s.audioSources = mixer.audioSources();
    s.inputDevices = state_.deviceManager().inputDevices();
    // Needs s.audioSources from above: the message is worked out from that copy and so describes
    // the sources this snapshot carries.
    s.sourceStatus = mixer.audioSourcesCapture().statusMessage(s.audioSources, engine.isRunning());
    if (const auto& player = mixer.audioSourcesCapture().filePlayer()) {
        s.hasFilePlayer = true;
        s.filePlaying = player->transport().isPlaying;
    }
    s.appMixer = mixer.appMixer();
    s.apps = mixer.appMixerCapture().apps();
    s.captureMode = mixer.appMixerCapture().mode();
    // Runs over the copied apps, so s.apps must be filled first. An app without a quick send gets
    // no entry: a missing key means it is not sent anywhere on its own.
    for (const MixerApp& app : s.apps) {
        const QString key = QString::fromStdString(app.key);
        if (const auto uid = state_.routing().quickSendOutputUID(key))
            s.sentApps[key] = *uid;
    }

    s.activeOutputUID = state_.output().activeOutputUID();
    s.outputs = state_.deviceManager().outputDevices();
    s.perDevice = state_.output().perDeviceSettings();
    s.mutedDevices = state_.output().mutedDeviceUIDs();
    if (const auto stages = engine.activeStageNames())
        s.bitPerfect = stages->bitPerfect;

    s.presets = state_.presetStore().presets();
    s.activePresetID = state_.presets().activePresetID();
    if (const auto active = state_.presets().activePreset())
        // Only the modules the preset holds count: a preset of the equalizer alone is not
        // "edited" because the effects around it differ from nothing it stores.
        s.activePresetModified = state_.presets().differsFromLive(*active);
    // Comes from the rule engine's last activation and not from activePresetID; the two are read
    // independently.
    if (const auto& activation = state_.rules().ruleEngine().lastActivation())
        s.autoSwitchedPreset = activation->presetName;
    // Presence in the set means hidden, absence means shown.
    s.superPresetsHidden =
        state_.preferences().ui().hiddenModuleIDs.count(QStringLiteral("superPresets")) > 0;
    return s;
}

// Reads the recorder's figures only and copies none of the lists that snapshot() gathers. No
// signal for elapsed time, peak or clipping is followed in the constructor, so the caller has to
// ask repeatedly while it shows them.
MenuBarLive StateMenuBarControl::live() const {
    const RecordingEngine& recording = state_.recording().engine();
    MenuBarLive live;
    live.elapsedSeconds = recording.elapsedSeconds();
    // Without a worker the peak and the clipped count keep their defaults, while the elapsed time
    // is still filled in.
    if (const RecordingWorker* worker = recording.worker()) {
        live.peakLinear = worker->peakLinear();
        live.clippedSamples = worker->clippedSamples();
    }
    return live;
}

// Stores nothing: the snapshot takes the value from AppState, and isEnabledChanged tells the panel
// to read it again.
void StateMenuBarControl::setEnabled(bool on) {
    state_.switchProcessing(on);
}

void StateMenuBarControl::setComparing(bool on) {
    state_.setComparing(on);
}

void StateMenuBarControl::setEQBypassed(bool bypassed) {
    state_.equalizer().setEQBypassed(bypassed);
}

void StateMenuBarControl::startRecording() {
    // A refusal is already said by the row's tooltip (the blocked reason).
    (void)state_.recording().startRecording();
}

void StateMenuBarControl::stopRecordingAndReveal() {
    state_.recording().stopRecording(true);
}

void StateMenuBarControl::setOverlayVisible(bool visible) {
    state_.preferences().setOverlayVisible(visible);
}

void StateMenuBarControl::setAudioSourceSystem() {
    state_.mixer().setAudioSourceKind(AudioSourceKind::system);
}

// Does nothing, and emits nothing, when there is no file player.
void StateMenuBarControl::toggleFilePlayback() {
    AudioSourcesCapture& capture = state_.mixer().audioSourcesCapture();
    if (const auto& player = capture.filePlayer()) {
        player->playPause();
        // Has to follow playPause(), so that the observed state is taken after the toggle.
        capture.refreshObservedState();
        // The snapshot's filePlaying is read from the player's own transport, so the panel is told
        // here directly and does not depend on an observed-state signal.
        Q_EMIT changed();
    }
}

void StateMenuBarControl::refreshFileTransport() {
    // A change of the transport is followed (observedTransportChanged) into the snapshot.
    state_.mixer().audioSourcesCapture().refreshObservedState();
}

// A list that changes through this reaches the panel by appsChanged.
void StateMenuBarControl::refreshApps() {
    state_.mixer().appMixerCapture().refreshProcesses();
}

void StateMenuBarControl::setAppMuted(const QString& key, bool muted) {
    state_.mixer().setAppMuted(key, muted);
}

void StateMenuBarControl::setAppVolume(const QString& key, double volume) {
    state_.mixer().setAppVolume(key, volume);
}

void StateMenuBarControl::sendApp(const QString& key, const QString& appName,
                                  const QString& outputUID) {
    // The mixer page's send: the plug-in's extra devices are asked for there when missing.
    state_.routing().sendAppToOwnOutput(key, appName, outputUID);
}

void StateMenuBarControl::stopSendingApp(const QString& key) {
    state_.routing().stopSendingApp(key);
}

// Goes to AppState itself, whereas the mute, volume and balance calls below go to
// OutputController.
void StateMenuBarControl::selectOutput(const QString& uid) {
    state_.selectOutputDevice(uid);
}

// OutputController takes the value first and the device second, the reverse of this interface. The
// same holds for volume and balance below.
void StateMenuBarControl::setDeviceMuted(const QString& uid, bool muted) {
    state_.output().setMuted(muted, uid);
}

void StateMenuBarControl::setDeviceVolume(const QString& uid, double volume) {
    state_.output().setVolume(volume, uid);
}

void StateMenuBarControl::setDeviceBalance(const QString& uid, double balance) {
    state_.output().setBalance(balance, uid);
}

void StateMenuBarControl::setSampleRate(const QString& uid, double hz) {
    // An unknown UID ends the call before anything is written or refreshed.
    const auto id = deviceID(uid.toStdString());
    if (!id)
        return;
    // A device already within half a hertz is not written; a refused write is not
    // reported: the refreshed list shows the rate the device runs at.
    const auto current = nominalSampleRate(*id);
    // A rate that cannot be read is treated as different, so the write is still tried. A device at
    // 44100 asked for 44100.2 is left alone; asked for 48000 it differs by 3900 and is written.
    if (!current || std::abs(*current - hz) > 0.5)
        (void)setNominalSampleRate(*id, hz);
    // Runs whether or not a rate was written, so the list also corrects itself after a refused
    // write.
    state_.deviceManager().refresh();
}

// Looks the preset up by ID in the store's current list, so an ID deleted since the panel was
// drawn matches nothing and the call has no effect.
void StateMenuBarControl::applyPreset(const QUuid& id) {
    for (const Preset& preset : state_.presetStore().presets())
        if (preset.id == id) {
            state_.presets().applyPreset(preset);
            // Leaves at once, so the loop does not go on over the list after the preset was
            // applied.
            return;
        }
}

void StateMenuBarControl::checkForUpdates() {
    // Uses AppState's shell because it takes a section to open at; the panel's own openMainWindow
    // takes none. The window is requested before the check begins.
    state_.shell().openMainWindow(AppSection::settings);
    state_.checkForUpdates();
}

// Calling an empty std::function throws std::bad_function_call, hence the test here and in the
// four methods below.
void StateMenuBarControl::openMainWindow() {
    if (shell_.openMainWindow)
        shell_.openMainWindow();
}

void StateMenuBarControl::openSettings() {
    if (shell_.openSettings)
        shell_.openSettings();
}

void StateMenuBarControl::openOnboarding() {
    if (shell_.openOnboarding)
        shell_.openOnboarding();
}

void StateMenuBarControl::openDriverInstall(bool update) {
    if (shell_.openDriverInstall)
        shell_.openDriverInstall(update);
}

void StateMenuBarControl::quit() {
    if (shell_.quit)
        shell_.quit();
}

} // namespace tavrin::menubar

#include "moc_StateMenuBarControl.cpp"
