/*
 * Keeps a remembered volume, balance and mute per output device and puts them onto the hardware,
 * the engine's volume stage and the plug-in's device. Commands change the memory first and push it
 * out when the device is the active output; system changes travel the other way, through
 * adoptHardwareVolume or the virtual-device hooks. While the engine is off, listeners let the
 * memory follow the hardware, and syncDeviceVolume hands it over once the engine takes that
 * output. isSyncingDeviceVolume_ stops a change from the plug-in's device being written back to
 * it. Loudness boosts derive from the remembered volume, so applyDeviceVolume recomputes them for
 * the active output.
 */
#include "appstate/OutputController.h"

#include "appstate/ObservedSetter.h"
#include "audioengine/AudioEngine.h"
#include "devices/AudioProperties.h"
#include "devices/AudioPropertyListener.h"
#include "devices/DeviceChangeEvent.h"
#include "devices/DeviceManager.h"
#include "engine/dsp/LoudnessCompensation.h"
#include "engine/effects/EQStage.h"
#include "engine/effects/LoudnessEffect.h"
#include "engine/effects/VolumeEffect.h"
#include "features/recording/RecordingEngine.h"

#include <QCoreApplication>
#include <QPointer>
#include <algorithm>
#include <cmath>
#include <utility>

namespace tavrin {

namespace {
// Below this on both bass and treble the status says nothing is added.
constexpr double kAudibleBoostDB = 0.05;

// Rounds to the nearest whole percent, halves away from zero: 0.125 gives 12.5 and reads "13%". A
// boosted value goes past one hundred, so 1.5 reads "150%".
QString percentText(double fraction) {
    return QString::number(std::lround(fraction * 100.0)) + QLatin1Char('%');
}

// A hardware or virtual-device volume at or above this counts as full scale.
constexpr double kFullScale = 0.9999;
// Wide enough to absorb float rounding (0.3 stored as a double and read back as a float differs by
// about 0.00000001), yet only a hundredth of a percent of full scale.
constexpr double kHardwareVolumeTolerance = 0.0001;

std::optional<AudioObjectID> device(const QString& uid) {
    return deviceID(uid.toStdString());
}
} // namespace

OutputController::OutputController(AudioEngine& engine, DeviceManager& devices,
                                   ControllerHost& host, QObject* parent)
    : QObject(parent)
    , engine_(engine)
    , deviceManager_(devices)
    , host_(host)
    , listenerQueue_(std::make_shared<platform::dispatch::SerialQueue>(
          "com.quarrowhill.tavrin.output-volume")) {
    // Connections die with the controller, so a late engine signal reaches nothing.
    connect(&engine_, &AudioEngine::tavrinVolumeScalarChanged, this,
            &OutputController::onVirtualDeviceVolumeChanged);
    connect(&engine_, &AudioEngine::tavrinMuteChanged, this,
            &OutputController::onVirtualDeviceMuteChanged);
    // These signals are forwarded without checking that the active output really differs, so slots
    // on activeOutputChanged must cope with repeats for the same device.
    for (const auto signal : {&AudioEngine::statusChanged, &AudioEngine::lastNotifiedChanged,
                              &AudioEngine::previousOutputsChanged})
        connect(&engine_, signal, this, &OutputController::activeOutputChanged);
    connect(&deviceManager_, &DeviceManager::systemDefaultUIDChanged, this,
            &OutputController::activeOutputChanged);
    // The loudness texts depend on which output is active, on its remembered volume and reference,
    // and on the loudness section; a change to one of these three refreshes them.
    for (const auto signal :
         {&OutputController::activeOutputChanged, &OutputController::perDeviceSettingsChanged,
          &OutputController::loudnessChanged})
        connect(this, signal, this, &OutputController::loudnessTextsChanged);
    connect(this, &OutputController::activeOutputChanged, this,
            &OutputController::followStoppedOutput);
    // The engine adopts an output picked in the system's settings together with the
    // output it gives back on disable.
    connect(&engine_, &AudioEngine::previousOutputsChanged, this,
            &OutputController::rememberChosenOutput);
}

// Member order would not do this: listenerQueue_ is declared after followedVolumeListeners_, so on
// its own the controller would drop its hold on the queue before destroying the listeners.
OutputController::~OutputController() {
    // Registrations go before the queue their notices run on.
    stopListeningToFollowedVolume();
}

// Writes the members directly instead of going through the section setters, so loading emits no
// change signals from here and schedules no save of what was just read.
void OutputController::load(const PersistedState& saved) {
    perDeviceSettings_ = saved.perDeviceSettings;
    loadedPerDeviceSettings_ = saved.perDeviceSettings;
    loadedPreferredOutputUID_ = saved.preferredOutputUID;
    loudness_ = saved.loudness;
    // Set before the engine is told, so that if the engine announces the preference,
    // rememberChosenOutput finds both sides equal and does not save.
    chosenOutputUID_.reset();
    if (saved.preferredOutputUID)
        chosenOutputUID_ = saved.preferredOutputUID->toStdString();
    // Loaded before the engine starts, so this only stores it; a device that is gone
    // by now leaves the engine to fall back to the default and then the first output,
    // and to come back to it when it returns.
    engine_.setPreferredOutputUID(chosenOutputUID_);
}

// Loudness is not tied to a device, so it is saved even while devices are kept out; only the
// per-device map and the preferred output are then replaced by their loaded copies.
void OutputController::save(PersistedState& snapshot) const {
    snapshot.loudness = loudness_;
    if (devicesKeptOut_) {
        snapshot.perDeviceSettings = loadedPerDeviceSettings_;
        snapshot.preferredOutputUID = loadedPreferredOutputUID_;
        return;
    }
    snapshot.perDeviceSettings = perDeviceSettings_;
    // With no preference in the engine, the snapshot's field stays as the caller passed it in.
    if (const auto& uid = engine_.preferredOutputUID())
        snapshot.preferredOutputUID = QString::fromStdString(*uid);
}

void OutputController::rememberChosenOutput() {
    if (engine_.preferredOutputUID() == chosenOutputUID_)
        return;
    // Recorded even while external state is being applied. Otherwise a later, unrelated notice
    // would still see a difference and save it as if the user had just picked the output.
    chosenOutputUID_ = engine_.preferredOutputUID();
    if (!host_.isApplyingExternalState())
        host_.scheduleSave();
}

// --- Sections ------------------------------------------------------------------------------

void OutputController::setPerDeviceSettings(PerDeviceSettingsMap value) {
    assignObserved<SetterKind::section>(
        perDeviceSettings_, std::move(value), [this] { Q_EMIT perDeviceSettingsChanged(); },
        [this](const PerDeviceSettingsMap& previous) {
            // The section handler also runs after an equal write, so the comparison is repeated
            // here to avoid a needless save. By now observers have already been notified of a real
            // change.
            if (!(previous == perDeviceSettings_) && !host_.isApplyingExternalState())
                host_.scheduleSave();
        });
}

void OutputController::setLoudnessSection(LoudnessState value) {
    assignObserved<SetterKind::section>(
        loudness_, std::move(value), [this] { Q_EMIT loudnessChanged(); },
        [this](const LoudnessState& previous) {
            // While the host applies external state, the new section is stored and announced, but
            // neither the effect nor the save is triggered from here.
            if (previous == loudness_ || host_.isApplyingExternalState())
                return;
            applyLoudness();
            host_.scheduleSave();
        });
}

void OutputController::setMutedDeviceUIDs(std::set<QString> uids) {
    // Changes the set only: no device or engine level is touched, and an equal set stays silent,
    // unlike writeMutedDeviceUIDs.
    assignObserved<SetterKind::deviceSet>(mutedDeviceUIDs_, std::move(uids),
                                          [this] { Q_EMIT mutedDeviceUIDsChanged(); });
}

// --- Per-device memory ---------------------------------------------------------------------

const PerDeviceSettings* OutputController::deviceEntry(const QString& uid) const {
    // The pointer refers into the current map. editDeviceEntry replaces the whole map on a change,
    // so a pointer fetched before an edit must not be used after it; look the entry up again.
    const auto it = perDeviceSettings_.find(uid);
    return it == perDeviceSettings_.end() ? nullptr : &it->second;
}

template <class Edit>
void OutputController::editDeviceEntry(const QString& uid, Edit&& edit) {
    // Works on a copy so that the section setter can compare old with new, notify and schedule the
    // save. A uid not yet in the map gets a default entry, and that alone counts as a change even
    // if the edit leaves the defaults.
    PerDeviceSettingsMap map = perDeviceSettings_;
    edit(map[uid]);
    setPerDeviceSettings(std::move(map));
}

void OutputController::writeMutedDeviceUIDs(std::set<QString> uids) {
    assignObserved<SetterKind::alwaysNotify>(mutedDeviceUIDs_, std::move(uids),
                                             [this] { Q_EMIT mutedDeviceUIDsChanged(); });
}

void OutputController::setSyncingDeviceVolume(bool syncing) {
    assignObserved<SetterKind::transient>(isSyncingDeviceVolume_, syncing,
                                          [this] { Q_EMIT isSyncingDeviceVolumeChanged(); });
}

QString OutputController::outputDeviceDisplayName(const QString& uid) const {
    if (const auto* listed = deviceManager_.outputDevice(uid.toStdString()))
        return QString::fromStdString(listed->name);
    if (const auto id = device(uid))
        if (const auto name = deviceName(*id))
            return QString::fromStdString(*name);
    return uid;
}

// --- Commands ------------------------------------------------------------------------------

void OutputController::setVolume(double volume, const QString& deviceUID) {
    // A NaN would pass through the clamp and never compare equal to the stored value, so each
    // write would look like a change. Infinities are dropped as well rather than pulled to a
    // limit.
    if (!std::isfinite(volume))
        return;
    const double clamped =
        std::clamp(volume, PerDeviceSettings::minVolume, PerDeviceSettings::maxVolume);
    // A volume of 0 leaves the mute as it is. Above 0 the set is written even if the device was
    // not in it, so observers are told on each such call.
    if (clamped > 0.0) {
        std::set<QString> muted = mutedDeviceUIDs_;
        muted.erase(deviceUID);
        writeMutedDeviceUIDs(std::move(muted));
    }
    const PerDeviceSettings* entry = deviceEntry(deviceUID);
    if (entry ? entry->volume != clamped : clamped != 1.0)
        editDeviceEntry(deviceUID, [clamped](PerDeviceSettings& e) { e.volume = clamped; });
    // Pushed even when nothing was stored: the output may have drifted from the memory.
    if (activeOutputUID() == deviceUID) {
        // The output itself comes first, then the plug-in's device. When the change came from that
        // device, the mirror step returns at once because the syncing flag is set.
        applyDeviceVolume(deviceUID);
        mirrorVolumeToVirtualDevice(deviceUID);
    }
}

void OutputController::setBalance(double balance, const QString& deviceUID) {
    if (!std::isfinite(balance))
        return;
    const double clamped =
        std::clamp(balance, PerDeviceSettings::minBalance, PerDeviceSettings::maxBalance);
    const PerDeviceSettings* entry = deviceEntry(deviceUID);
    // A missing entry counts as centred, so centring an unknown device creates nothing. Unlike
    // setVolume, an unchanged balance is not pushed to the engine again.
    if (entry ? entry->balance == clamped : clamped == 0.0)
        return;
    editDeviceEntry(deviceUID, [clamped](PerDeviceSettings& e) { e.balance = clamped; });
    if (activeOutputUID() == deviceUID)
        engine_.outputVolume()->setBalance(static_cast<float>(clamped));
}

void OutputController::setMuted(bool muted, const QString& deviceUID) {
    std::set<QString> uids = mutedDeviceUIDs_;
    // True only when membership flips: insert reports whether the uid was new, erase how many were
    // removed. Muting a device that is already muted therefore still notifies observers but
    // touches no device.
    const bool changed = muted ? uids.insert(deviceUID).second : uids.erase(deviceUID) > 0;
    writeMutedDeviceUIDs(std::move(uids));
    if (!changed || activeOutputUID() != deviceUID)
        return;
    applyDeviceVolume(deviceUID);
    // The engine's stage is already silenced or restored at this point; only the write to the
    // plug-in's device is skipped, since during a sync the mute came from there.
    if (isSyncingDeviceVolume_ || !engine_.isRouting())
        return;
    if (const auto product = AudioEngine::findProductDeviceID())
        setOutputMuted(*product, muted);
}

void OutputController::rememberLastPreset(const std::optional<QString>& presetID,
                                          const QString& uid) {
    const PerDeviceSettings* entry = deviceEntry(uid);
    // No entry counts as no preset, so clearing the preset of an unknown device does not create an
    // entry.
    if (entry ? entry->lastPresetID == presetID : !presetID)
        return;
    editDeviceEntry(uid, [&presetID](PerDeviceSettings& e) { e.lastPresetID = presetID; });
}

void OutputController::setLoudnessReferenceToCurrentVolume() {
    const auto active = activeOutputUID();
    if (!active)
        return;
    const PerDeviceSettings* entry = deviceEntry(*active);
    const double volume = std::clamp(entry ? entry->volume : 1.0, PerDeviceSettings::minVolume,
                                     PerDeviceSettings::maxVolume);
    if (entry && entry->loudnessReferenceVolume == volume)
        return;
    // Makes the present level the point of no compensation. At volume 0.5 the reference becomes
    // 0.5 and the attenuation 0 dB; lowering the volume to 0.25 then gives about 6 dB.
    editDeviceEntry(*active,
                    [volume](PerDeviceSettings& e) { e.loudnessReferenceVolume = volume; });
    applyLoudness();
}

void OutputController::resetLoudnessReference() {
    const auto active = activeOutputUID();
    if (!active)
        return;
    const PerDeviceSettings* entry = deviceEntry(*active);
    if (!entry || !entry->loudnessReferenceVolume)
        return;
    // Without a stored reference the calculations fall back to 1.0, so compensation again counts
    // from full volume.
    editDeviceEntry(*active, [](PerDeviceSettings& e) { e.loudnessReferenceVolume.reset(); });
    applyLoudness();
}

// --- Putting the memory onto the devices ---------------------------------------------------

void OutputController::applyDeviceVolume(const QString& uid) {
    const PerDeviceSettings* entry = deviceEntry(uid);
    double volume = entry ? entry->volume : 1.0;
    // The hardware is written only while the engine runs. With the engine off, just the software
    // stage takes the level, and the hardware gets it when syncDeviceVolume runs later.
    if (engine_.isRunning()) {
        if (const auto id = device(uid); id && hasSettableVolume(*id)) {
            // The hardware carries the part up to unity; the engine only the boost.
            setOutputVolume(*id, static_cast<float>(std::min(volume, 1.0)));
            // Muting is done by the engine's stage below, so the hardware's own mute is lifted to
            // keep it from silencing the output independently of the remembered mute.
            setOutputMuted(*id, false);
            // The stage gets what the hardware cannot carry. A memory of 1.5 gives hardware 1.0
            // and stage 1.5; 0.4 gives hardware 0.4 and stage 1.0, so the cut is not applied
            // twice. Without a settable hardware volume the stage takes the full 0.4.
            volume = std::max(volume, 1.0);
        }
    }
    engine_.outputVolume()->setVolume(mutedDeviceUIDs_.count(uid) ? 0.0f
                                                                  : static_cast<float>(volume));
    if (activeOutputUID() == uid)
        applyLoudness();
}

void OutputController::mirrorVolumeToVirtualDevice(const QString& uid) {
    // During a sync the new level came from the plug-in's device itself, and writing it back would
    // only produce another notice.
    if (isSyncingDeviceVolume_ || !engine_.isRouting())
        return;
    const PerDeviceSettings* entry = deviceEntry(uid);
    const double scalar = entry ? std::clamp(entry->volume, 0.0, 1.0) : 1.0;
    if (const auto product = AudioEngine::findProductDeviceID())
        setOutputVolume(*product, static_cast<float>(scalar));
}

void OutputController::adoptHardwareVolume(const QString& uid) {
    const auto id = device(uid);
    if (!id || !hasSettableVolume(*id))
        return;
    const auto hardware = outputVolume(*id);
    if (!hardware)
        return;
    const PerDeviceSettings* entry = deviceEntry(uid);
    const double stored = entry ? entry->volume : 1.0;
    // A full-scale hardware volume is where a boost leaves it: the boost stays.
    if (*hardware >= kFullScale && stored > 1.0)
        return;
    // Small rounding differences neither create an entry nor cause a save: 0.50004 against a
    // remembered 0.5 is ignored.
    if (std::fabs(stored - *hardware) > kHardwareVolumeTolerance)
        editDeviceEntry(uid, [h = double(*hardware)](PerDeviceSettings& e) { e.volume = h; });
}

void OutputController::stampLastSelected(const QString& uid) {
    // Rounded down, so selecting the same output again within one clock unit stores nothing and
    // schedules no save.
    const double now = std::floor(platform::dispatch::Clock::wallNow());
    const PerDeviceSettings* entry = deviceEntry(uid);
    if (entry && entry->lastSelectedAt == now)
        return;
    editDeviceEntry(uid, [now](PerDeviceSettings& e) { e.lastSelectedAt = now; });
}

void OutputController::syncDeviceVolume(const QString& uid) {
    // The output followed while the engine was off already holds what the user had, or
    // a level set in Tavrin since, which is the newer wish: that one goes onto the
    // hardware. Any other output brings its own hardware volume.
    const bool takesFollowedOutput =
        engine_.isRunning() && std::exchange(followedUID_, std::nullopt) == uid;
    // The exchange clears followedUID_ whether or not it matches, so the exemption holds for one
    // sync only. Say the followed output had hardware 0.5 and was set to 0.3 in Tavrin: 0.3 is
    // kept and goes onto the hardware. Adopting must come before applying, or the old memory would
    // overwrite the level being read.
    if (!takesFollowedOutput)
        adoptHardwareVolume(uid);
    stampLastSelected(uid);
    applyDeviceVolume(uid);
    // Looked up only now, because adopting and stamping may each have replaced the map.
    const PerDeviceSettings* entry = deviceEntry(uid);
    engine_.outputVolume()->setBalance(entry ? static_cast<float>(entry->balance) : 0.0f);
    mirrorVolumeToVirtualDevice(uid);
    // Sets the plug-in device's mute both ways, so a mute left from the previous output is lifted
    // when this one is not muted.
    if (engine_.isRouting())
        if (const auto product = AudioEngine::findProductDeviceID())
            setOutputMuted(*product, mutedDeviceUIDs_.count(uid) > 0);
}

// --- Following the output while the engine is off -----------------------------------------

void OutputController::stopListeningToFollowedVolume() {
    for (auto& listener : followedVolumeListeners_)
        listener->invalidate();
    followedVolumeListeners_.clear();
}

void OutputController::followStoppedOutput() {
    if (engine_.isRunning()) {
        // The engine sets the hardware itself now; followedUID_ stays for syncDeviceVolume.
        stopListeningToFollowedVolume();
        return;
    }
    const auto uid = activeOutputUID();
    const auto id = uid ? device(*uid) : std::nullopt;
    if (!id) {
        stopListeningToFollowedVolume();
        // Forgetting the output also ends its exemption in syncDeviceVolume: whichever output the
        // engine takes next brings its own hardware volume.
        followedUID_.reset();
        followedDevice_ = 0;
        return;
    }
    // Already followed: the listeners carry every change, and a level set in Tavrin
    // since must not be undone by an unrelated notice.
    if (followedUID_ == uid && followedDevice_ == *id && !followedVolumeListeners_.empty())
        return;
    // An engine run empties the listener list, so the same output passes through here again once
    // the engine stops, and its hardware volume is read afresh.
    stopListeningToFollowedVolume();
    followedUID_ = uid;
    followedDevice_ = *id;
    adoptHardwareVolume(*uid);
    // The notice arrives on the listener queue, so it only posts to the main queue. The guarded
    // pointer is tested there, on the controller's own thread, and is null if the controller has
    // gone by then.
    const QPointer<OutputController> self(this);
    const QString followed = *uid;
    for (const auto element : outputVolumeElements(*id)) {
        auto listener = std::make_unique<AudioPropertyListener>(
            *id,
            platform::audio::PropertyAddress{platform::audio::kPropertyVolumeScalar,
                                             platform::audio::kScopeOutput, element},
            listenerQueue_,
            [self, followed](std::uint32_t, const platform::audio::PropertyAddress*) {
                platform::dispatch::mainQueue().post([self, followed] {
                    if (self)
                        self->onFollowedHardwareVolumeChanged(followed);
                });
            });
        // Registrations that failed are not kept. If none succeeds the list stays empty, and the
        // next active-output notice tries again.
        if (listener->registered())
            followedVolumeListeners_.push_back(std::move(listener));
    }
}

void OutputController::onFollowedHardwareVolumeChanged(const QString& uid) {
    // A notice already posted can run after its listener was removed. These checks drop it if the
    // engine has started or another output is followed or active, so it cannot change the wrong
    // memory.
    if (engine_.isRunning() || followedUID_ != uid || activeOutputUID() != uid)
        return;
    adoptHardwareVolume(uid);
}

// --- Engine hooks --------------------------------------------------------------------------

void OutputController::onVirtualDeviceVolumeChanged(float scalar) {
    const auto active = activeOutputUID();
    // The plug-in's device speaks for the output only while it is the system's output;
    // otherwise its level (its first 100 %, or one left from an earlier session) is
    // nobody's wish for the speakers.
    if (isSyncingDeviceVolume_ || !active || !engine_.isRouting())
        return;
    // A missing entry counts as unity here. With 0.4 remembered, a scalar of 1.0 is a real change
    // and is taken over; with 1.5 remembered it is ignored, while 0.8 replaces the boost.
    const PerDeviceSettings* entry = deviceEntry(*active);
    if (scalar >= kFullScale) {
        // The plug-in's device shows at most unity: its full scale echoes a boost.
        if (!entry || entry->volume >= 1.0)
            return;
    }
    // The device holds single precision: what we mirrored comes back a little off and
    // must not overwrite the remembered volume.
    if (std::fabs(scalar - std::clamp(entry ? entry->volume : 1.0, 0.0, 1.0)) <=
        kHardwareVolumeTolerance)
        return;
    // Held around the call so that setVolume still updates the memory, the hardware and the engine
    // but skips the mirror step.
    setSyncingDeviceVolume(true);
    setVolume(scalar, *active);
    setSyncingDeviceVolume(false);
}

void OutputController::onVirtualDeviceMuteChanged(bool muted) {
    const auto active = activeOutputUID();
    if (isSyncingDeviceVolume_ || !active || !engine_.isRouting())
        return;
    // No echo test is needed as for the volume: setMuted finds the set unchanged and leaves the
    // devices alone.
    setSyncingDeviceVolume(true);
    setMuted(muted, *active);
    setSyncingDeviceVolume(false);
}

// --- Loudness compensation -----------------------------------------------------------------

void OutputController::setLoudnessEnabled(bool enabled) {
    if (loudness_.isEnabled == enabled)
        return;
    LoudnessState next = loudness_;
    next.isEnabled = enabled;
    setLoudnessSection(std::move(next));
}

void OutputController::setLoudnessStrength(double strength) {
    if (!std::isfinite(strength))
        return;
    const double clamped = std::clamp(strength, 0.0, 1.0);
    if (loudness_.strength == clamped)
        return;
    LoudnessState next = loudness_;
    next.strength = clamped;
    setLoudnessSection(std::move(next));
}

// Uses the remembered volume, not the hardware's. Volume 0.25 against reference 0.5 gives about 6
// dB. Volume 0 is raised to 0.001, which against 1.0 would be 60 dB and is capped at 40; the cap
// is reached at a hundredth of the reference.
double OutputController::loudnessAttenuationDB() const {
    constexpr double floor = 0.001;
    constexpr double cap = 40.0;
    const auto uid = activeOutputUID();
    if (!uid)
        return 0.0;
    const auto it = perDeviceSettings_.find(*uid);
    if (it == perDeviceSettings_.end())
        return 0.0;
    const double reference = it->second.loudnessReferenceVolume.value_or(1.0);
    // A reference at or below the floor gives no usable ratio. The negated form also catches NaN,
    // for which a plain "less or equal" test would be false; the volume test below works the same
    // way.
    if (!(reference > floor))
        return 0.0;
    const double volume = std::max(it->second.volume, floor);
    if (!(volume < reference))
        return 0.0;
    return std::min(-20.0 * std::log10(volume / reference), cap);
}

QString OutputController::loudnessReferencePercentText() const {
    std::optional<double> reference;
    if (const auto uid = activeOutputUID())
        if (const auto it = perDeviceSettings_.find(*uid); it != perDeviceSettings_.end())
            reference = it->second.loudnessReferenceVolume;
    // Reads "100%" when there is no active output, no entry or no stored reference, matching the
    // fallback in loudnessAttenuationDB.
    return percentText(reference.value_or(1.0));
}

QString OutputController::loudnessStrengthText() const {
    return percentText(loudness_.strength);
}

QString OutputController::loudnessStatusText() const {
    if (loudness_.isEnabled) {
        const LoudnessCompensation boost =
            equalLoudnessCompensation(loudnessAttenuationDB(), loudness_.strength);
        // One gain over the threshold is enough to show both, so bass 2.34 with treble 0.03 reads
        // 2.3 and 0.0.
        if (boost.bassDB > kAudibleBoostDB || boost.trebleDB > kAudibleBoostDB)
            return QCoreApplication::translate("AppState",
                                               "Now adding %1 dB of bass and %2 dB of treble.")
                .arg(QString::number(boost.bassDB, 'f', 1),
                     QString::number(boost.trebleDB, 'f', 1));
    }
    return QCoreApplication::translate(
        "AppState",
        "Adding nothing right now. Lower the volume below your reference level to hear it engage.");
}

QString OutputController::activeOutputUIDText() const {
    return activeOutputUID().value_or(QString());
}

void OutputController::applyLoudness() {
    // Starts at zero and is written out even when compensation is off or a comparison is running;
    // returning early instead would leave the previous boost in the effect.
    LoudnessCompensation boosts{};
    if (!host_.isComparing() && loudness_.isEnabled)
        boosts = equalLoudnessCompensation(loudnessAttenuationDB(), loudness_.strength);
    LoudnessEffect& effect = *engine_.loudness();
    effect.bassDB = boosts.bassDB;
    effect.trebleDB = boosts.trebleDB;
    // Comes after both assignments so that it works from the new pair of gains.
    effect.updateCoefficients();
}

// --- Active output -------------------------------------------------------------------------

std::optional<QString> OutputController::activeOutputUID() const {
    // If the running engine has no output device, or its UID cannot be read, the search goes on
    // with the system default below.
    if (engine_.isRunning()) {
        if (const auto device = engine_.outputDeviceID()) {
            if (const auto uid = deviceUID(*device))
                return QString::fromStdString(*uid);
        }
    }
    const auto& uid = deviceManager_.systemDefaultUID();
    if (!uid)
        return std::nullopt;
    // The usual case: a default other than the plug-in's device is the answer as it stands.
    if (*uid != platform::audio::kPluginDeviceUID)
        return QString::fromStdString(*uid);
    // The plug-in's device holds the default while processing turns on (the engine
    // knows the output it took it from) or off (the server has the given-back one
    // before the device list hears of it). Its own level is nobody's output volume.
    if (const auto& taken = engine_.previousDefaultUID())
        return QString::fromStdString(*taken);
    // Asks the server directly, because the device list may still name the plug-in's device after
    // the default has been given back.
    if (const auto current = defaultDevice(platform::audio::kPropertyDefaultOutputDevice))
        if (const auto back = deviceUID(*current);
            back && *back != platform::audio::kPluginDeviceUID)
            return QString::fromStdString(*back);
    // Nothing but the plug-in's device was found. Callers treat this as having no output and leave
    // volumes and memory untouched.
    return std::nullopt;
}

} // namespace tavrin

#include "moc_OutputController.cpp"
