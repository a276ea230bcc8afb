/*
 * Carries edits of the app mixer and audio source sections to their captures, to a running engine
 * and to the saved state. A command builds an edited copy of a whole section and hands it to that
 * section's setter; the change hook behind the setter compares old and new, runs the matching
 * applier and asks the host to save. Edits that alter what the engine captures end in a reroute,
 * the others only update the capture in place. Solo takes a separate path: it is kept in the mixer
 * capture alone, so it never touches a section or a save.
 */
#include "appstate/MixerController.h"

#include "appstate/ObservedSetter.h"
#include "audioengine/AudioEngine.h"
#include "capture/AppAudioCapture.h"
#include "devices/AudioSourcesCapture.h"
#include "devices/FilePlayerSource.h"
#include "platform/permissions/Permissions.h"

#include <QFileInfo>
#include <QPointer>
#include <algorithm>
#include <cmath>

namespace tavrin {

MixerController::MixerController(AudioEngine& engine, ControllerHost& host, QObject* parent)
    : QObject(parent)
    , engine_(engine)
    , host_(host)
    , audioSourcesCapture_(std::make_unique<AudioSourcesCapture>(
          [](CapturePosture posture) { return AudioEngine::makeCaptureSource(posture); }))
    , appMixerCapture_(std::make_unique<AppAudioCapture>()) {
    // The provider reads the live section whenever it is called, so an edit needs no levels passed
    // along, only a call to applyLevels(). A null pointer yields a default state.
    const QPointer<MixerController> weak(this);
    appMixerCapture_->setLevelsProvider(
        [weak] { return weak ? weak->appMixer_ : AppMixerState{}; });
    // Without taps (no system-audio consent) the mixer falls back to the posture's own
    // capture leg, so the system's sound keeps playing instead of going silent.
    appMixerCapture_->setFallbackFactory(
        [](CapturePosture posture) { return AudioEngine::makeCaptureSource(posture); });
}

// Defined here because the header only forward-declares the two capture classes, and unique_ptr
// needs the complete types to destroy them.
MixerController::~MixerController() = default;

// Assigns the members directly, not through the setters, so neither the change signals nor the
// hooks run. The monitoring flag is still brought in line with the loaded section.
void MixerController::load(const PersistedState& saved) {
    appMixer_ = saved.appMixer;
    audioSources_ = saved.audioSources;
    appMixerCapture_->setMonitoring(appMixer_.isEnabled);
}

void MixerController::save(PersistedState& snapshot) const {
    snapshot.appMixer = appMixerForSaving();
    snapshot.audioSources = audioSources_;
}

// With remembering off, the levels are left out of the saved copy only; the live section keeps
// them for the session. The copy is built field by field, so a field added to AppMixerState must
// be carried over here or it is saved with its default.
AppMixerState MixerController::appMixerForSaving() const {
    if (appMixer_.rememberLevels)
        return appMixer_;
    AppMixerState forgetful;
    forgetful.schemaVersion = appMixer_.schemaVersion;
    forgetful.isEnabled = appMixer_.isEnabled;
    forgetful.rememberLevels = false;
    forgetful.levels.clear();
    return forgetful;
}

// --- Sections ------------------------------------------------------------------------------

void MixerController::setAppMixer(AppMixerState value) {
    assignObserved<SetterKind::section>(
        appMixer_, std::move(value), [this] { Q_EMIT appMixerChanged(); },
        [this](const AppMixerState& previous) { onAppMixerChanged(previous); });
}

void MixerController::setAudioSources(AudioSourcesState value) {
    assignObserved<SetterKind::section>(
        audioSources_, std::move(value), [this] { Q_EMIT audioSourcesChanged(); },
        [this](const AudioSourcesState& previous) { onAudioSourcesChanged(previous); });
}

void MixerController::onAppMixerChanged(const AppMixerState& previous) {
    if (previous == appMixer_)
        return;
    // A change stored while the host applies external state stops here: no applier runs and no
    // save is scheduled.
    if (!host_.isApplyingExternalState()) {
        // Only a flip of the mixer's on/off state asks for a reroute; a volume, mute or equalizer
        // edit passes false.
        applyAppMixer(previous.isEnabled != appMixer_.isEnabled);
        host_.scheduleSave();
    }
}

void MixerController::onAudioSourcesChanged(const AudioSourcesState& previous) {
    if (previous == audioSources_)
        return;
    if (!host_.isApplyingExternalState()) {
        applyAudioSources(previous);
        host_.scheduleSave();
    }
}

template <class Field>
void MixerController::storeSourcesField(Field AudioSourcesState::* field, Field value) {
    // Comparing the one field first spares a copy of the whole section, with its strings and
    // recent files.
    if (audioSources_.*field == value)
        return;
    AudioSourcesState edited = audioSources_;
    edited.*field = std::move(value);
    setAudioSources(std::move(edited));
}

// --- App mixer -----------------------------------------------------------------------------

template <class Edit>
void MixerController::editAppLevel(const QString& bundleID, Edit&& edit) {
    // An empty identifier would otherwise create an entry under an empty key.
    if (bundleID.isEmpty())
        return;
    AppMixerState edited = appMixer_;
    const auto it = edited.levels.find(bundleID);
    AppLevel level = it != edited.levels.end() ? it->second : AppLevel::defaultLevel();
    // The callback returns false to abandon the edit; since it works on a copy, no entry has been
    // added by then.
    if (!edit(level))
        return;
    edited.levels[bundleID] = std::move(level);
    if (edited == appMixer_)
        return;
    setAppMixer(std::move(edited));
}

void MixerController::setAppVolume(const QString& bundleID, double volume) {
    // std::clamp lets NaN through, so non-finite values have to be stopped before it.
    if (!std::isfinite(volume))
        return;
    editAppLevel(bundleID, [&](AppLevel& level) {
        // The mute test below uses the clamped value: 1.4 is stored as the maximum and lifts a
        // mute, while -0.2 becomes 0 and leaves it.
        level.volume = std::clamp(volume, AppLevel::minVolume, AppLevel::maxVolume);
        // Raising a volume lifts a mute; zero keeps whatever mute there was.
        if (level.volume > 0.0)
            level.isMuted = false;
        return true;
    });
}

void MixerController::setAppMuted(const QString& bundleID, bool muted) {
    editAppLevel(bundleID, [&](AppLevel& level) {
        if (level.isMuted == muted)
            return false;
        level.isMuted = muted;
        return true;
    });
}

void MixerController::resetAppLevels() {
    if (appMixer_.levels.empty())
        return;
    AppMixerState edited = appMixer_;
    edited.levels.clear();
    setAppMixer(std::move(edited));
}

void MixerController::setAppEQGain(double gainDB, int index, const QString& bundleID) {
    if (index < 0 || index >= static_cast<int>(AdvancedEQParams::bandCount) ||
        !std::isfinite(gainDB) || bundleID.isEmpty())
        return;
    const auto it = appMixer_.levels.find(bundleID);
    const AppLevel& level = it != appMixer_.levels.end() ? it->second : AppLevel::defaultLevel();
    // Normalizing first gives ten gains whatever length was stored, which keeps the checked index
    // within the vector.
    std::vector<double> gains = AdvancedEQParams::normalizedGains(level.eq.gainsDB);
    // Written as given; setAppEQ() normalizes the whole set again before storing it.
    gains[static_cast<std::size_t>(index)] = gainDB;
    setAppEQ(gains, bundleID, level.eq.preampDB);
}

void MixerController::setAppEQ(const std::vector<double>& gainsDB, const QString& bundleID,
                               double preampDB) {
    editAppLevel(bundleID, [&](AppLevel& level) {
        level.eq.gainsDB = AdvancedEQParams::normalizedGains(gainsDB);
        level.eq.preampDB = AdvancedEQParams::clampedPreampDB(preampDB);
        return true;
    });
}

void MixerController::setAppSoloed(const QString& bundleID, bool soloed) {
    // The current solo state is read back from the capture, so a repeated request emits no signal.
    if (bundleID.isEmpty() || isAppSoloed(bundleID) == soloed)
        return;
    appMixerCapture_->setSolo(bundleID.toStdString(), soloed);
    Q_EMIT appSoloChanged();
}

bool MixerController::isAppSoloed(const QString& bundleID) const {
    return appMixerCapture_->source().isLaneSoloed(bundleID.toStdString());
}

// --- Audio sources -------------------------------------------------------------------------

void MixerController::setAudioSourceKind(AudioSourceKind kind) {
    storeSourcesField(&AudioSourcesState::kind, kind);
}

void MixerController::setAudioSourceFileLoops(bool loops) {
    storeSourcesField(&AudioSourcesState::fileLoops, loops);
}

void MixerController::setAudioSourceInputDeviceUID(const std::optional<QString>& uid) {
    storeSourcesField(&AudioSourcesState::inputDeviceUID, uid);
}

void MixerController::setAudioSourceInputChannelMode(InputChannelMode mode) {
    storeSourcesField(&AudioSourcesState::inputChannelMode, mode);
}

void MixerController::setAudioSourceFilePath(const std::optional<QString>& path) {
    // Choosing the current file again ends here, so it does not move to the front of the recent
    // files.
    if (audioSources_.filePath == path)
        return;
    AudioSourcesState edited = audioSources_;
    edited.filePath = path;
    if (path)
        edited.pushRecentFilePath(*path);
    setAudioSources(std::move(edited));
}

void MixerController::openRecentAudioSourceFile(const QString& path) {
    // A directory counts as missing too, since isFile() rejects it.
    if (!path.isEmpty() && QFileInfo(path).isFile()) {
        setAudioSourceFilePath(path);
        return;
    }
    // Only the recent list changes; the chosen file stays, so applyAudioSources() sees the same
    // input and does not reroute.
    AudioSourcesState edited = audioSources_;
    std::erase(edited.recentFilePaths, path);
    setAudioSources(std::move(edited));
}

// --- Capture permission ---------------------------------------------------------------------

bool MixerController::canAskForAppCapture() const {
    namespace permissions = platform::permissions;
    return permissions::state(permissions::PermissionKind::systemAudioRecording) ==
           permissions::PermissionState::notDetermined;
}

void MixerController::askForAppCapture() {
    namespace permissions = platform::permissions;
    // The answer can arrive after the controller is gone, hence the weak pointer and the check in
    // the callback.
    QPointer<MixerController> self(this);
    permissions::request(permissions::PermissionKind::systemAudioRecording,
                         [self](permissions::PermissionState answer) {
                             if (!self)
                                 return;
                             // The taps that were refused are built again on the new answer.
                             if (answer == permissions::PermissionState::authorized &&
                                 self->engine_.isRunning() && self->engine_.ownsUserAudio())
                                 self->engine_.reroute(
                                     AudioEngine::RerouteReason::inputSourceChanged);
                             // Emitted for a refusal as well, so listeners can update on either
                             // answer.
                             Q_EMIT self->appCapturePermissionChanged();
                         });
}

// --- Appliers ------------------------------------------------------------------------------

void MixerController::applyAppMixer(bool enabledChanged) {
    appMixerCapture_->setMonitoring(appMixer_.isEnabled);
    appMixerCapture_->applyLevels();
    if (enabledChanged && engine_.isRunning() && engine_.ownsUserAudio())
        engine_.reroute(AudioEngine::RerouteReason::inputSourceChanged);
}

void MixerController::applyAudioSources(const AudioSourcesState& previous) {
    // The loop flag and the recent files are left out on purpose: a change in those alone keeps
    // the running input.
    const bool sameInput = previous.kind == audioSources_.kind &&
                           previous.inputDeviceUID == audioSources_.inputDeviceUID &&
                           previous.inputChannelMode == audioSources_.inputChannelMode &&
                           previous.filePath == audioSources_.filePath;
    if (sameInput) {
        // There may be no file player, for instance with another kind of source; the flag then
        // just stays in the section.
        if (const auto& player = audioSourcesCapture_->filePlayer())
            player->setLoops(audioSources_.fileLoops);
        return;
    }
    // With the engine stopped or not owning the user's audio, the new choice is only stored and
    // saved.
    if (engine_.isRunning() && engine_.ownsUserAudio())
        engine_.reroute(AudioEngine::RerouteReason::inputSourceChanged);
}

} // namespace tavrin

#include "moc_MixerController.cpp"
