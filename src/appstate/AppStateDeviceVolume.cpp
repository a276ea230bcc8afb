/*
 * Remembers settings such as volume, balance and loudness reference for each output device, and
 * brings the hardware, the engine and the product's virtual device in line with them. The volume,
 * balance and mute commands write the memory first and push it out only if the device is the
 * active output. When the output changes, the hardware volume is read into the memory before the
 * memory is applied. isSyncingDeviceVolume_ marks changes that came from the virtual device, so
 * that they are not sent back to it.
 */
#include "appstate/AppState.h"
#include "audioengine/AudioEngine.h"
#include "devices/AudioProperties.h"
#include "devices/DeviceChangeEvent.h"
#include "devices/DeviceManager.h"
#include "engine/effects/EQStage.h"
#include "engine/effects/VolumeEffect.h"
#include "features/recording/RecordingEngine.h"

#include <algorithm>
#include <cmath>

namespace tavrin {

namespace {
// A hardware or virtual-device volume at or above this counts as full scale.
constexpr double kFullScale = 0.9999;
// Absorbs the difference between the single-precision volumes of the devices and the stored
// doubles, so that rounding alone does not count as a change.
constexpr double kHardwareVolumeTolerance = 0.0001;

std::optional<AudioObjectID> device(const QString& uid) {
    return deviceID(uid.toStdString());
}
} // namespace

// --- Per-device memory ---------------------------------------------------------------------

const PerDeviceSettings* AppState::deviceEntry(const QString& uid) const {
    const auto it = perDeviceSettings_.find(uid);
    return it == perDeviceSettings_.end() ? nullptr : &it->second;
}

// Edits a copy of the map and commits it whole. map[uid] creates an entry with default values if
// the device has none. A pointer obtained from deviceEntry must not be used after this call,
// because the map it points into is replaced.
template <class Edit>
void AppState::editDeviceEntry(const QString& uid, Edit&& edit) {
    PerDeviceSettingsMap map = perDeviceSettings_;
    edit(map[uid]);
    setPerDeviceSettings(std::move(map));
}

void AppState::writeMutedDeviceUIDs(DeviceUIDSet uids) {
    assignObserved<SetterKind::alwaysNotify>(mutedDeviceUIDs_, std::move(uids),
                                             [this] { Q_EMIT mutedDeviceUIDsChanged(); });
}

void AppState::setSyncingDeviceVolume(bool syncing) {
    assignObserved<SetterKind::transient>(isSyncingDeviceVolume_, syncing,
                                          [this] { Q_EMIT isSyncingDeviceVolumeChanged(); });
}

QString AppState::outputDeviceDisplayName(const QString& uid) const {
    // The managed device list is asked first, then the system; if neither knows a name, the UID
    // itself is shown.
    if (const auto* listed = deviceManager_->outputDevice(uid.toStdString()))
        return QString::fromStdString(listed->name);
    if (const auto id = device(uid))
        if (const auto name = deviceName(*id))
            return QString::fromStdString(*name);
    return uid;
}

// --- Commands ------------------------------------------------------------------------------

void AppState::setVolume(double volume, const QString& deviceUID) {
    if (!std::isfinite(volume))
        return;
    const double clamped =
        std::clamp(volume, PerDeviceSettings::minVolume, PerDeviceSettings::maxVolume);
    // Any volume above zero also unmutes the device. Setting zero leaves the mute as it was.
    if (clamped > 0.0) {
        DeviceUIDSet muted = mutedDeviceUIDs_;
        muted.erase(deviceUID);
        writeMutedDeviceUIDs(std::move(muted));
    }
    const PerDeviceSettings* entry = deviceEntry(deviceUID);
    // A device without an entry counts as 1.0, so setting 1.0 on it creates none, while 0.5 does.
    if (entry ? entry->volume != clamped : clamped != 1.0)
        editDeviceEntry(deviceUID, [clamped](PerDeviceSettings& e) { e.volume = clamped; });
    // Pushed even when nothing was stored: the output may have drifted from the memory.
    if (activeOutputUID() == deviceUID) {
        applyDeviceVolume(deviceUID);
        mirrorVolumeToVirtualDevice(deviceUID);
    }
}

void AppState::setBalance(double balance, const QString& deviceUID) {
    if (!std::isfinite(balance))
        return;
    const double clamped =
        std::clamp(balance, PerDeviceSettings::minBalance, PerDeviceSettings::maxBalance);
    const PerDeviceSettings* entry = deviceEntry(deviceUID);
    // Without an entry the balance counts as centred, so 0.0 has nothing to store.
    if (entry ? entry->balance == clamped : clamped == 0.0)
        return;
    editDeviceEntry(deviceUID, [clamped](PerDeviceSettings& e) { e.balance = clamped; });
    if (activeOutputUID() == deviceUID)
        engine_->outputVolume()->setBalance(static_cast<float>(clamped));
}

void AppState::setMuted(bool muted, const QString& deviceUID) {
    DeviceUIDSet uids = mutedDeviceUIDs_;
    // insert and erase both report whether the set really changed. The devices are touched only in
    // that case.
    const bool changed = muted ? uids.insert(deviceUID).second : uids.erase(deviceUID) > 0;
    writeMutedDeviceUIDs(std::move(uids));
    if (!changed || activeOutputUID() != deviceUID)
        return;
    applyDeviceVolume(deviceUID);
    // A mute that came from the virtual device is already in place there and is not written back.
    if (isSyncingDeviceVolume_ || !engine_->isRouting())
        return;
    if (const auto product = AudioEngine::findProductDeviceID())
        setOutputMuted(*product, muted);
}

void AppState::rememberLastPreset(const std::optional<QString>& presetID, const QString& uid) {
    const PerDeviceSettings* entry = deviceEntry(uid);
    if (entry ? entry->lastPresetID == presetID : !presetID)
        return;
    editDeviceEntry(uid, [&presetID](PerDeviceSettings& e) { e.lastPresetID = presetID; });
}

void AppState::setLoudnessReferenceToCurrentVolume() {
    const auto active = activeOutputUID();
    if (!active)
        return;
    const PerDeviceSettings* entry = deviceEntry(*active);
    // A device that was never adjusted uses 1.0 as its reference.
    const double volume = std::clamp(entry ? entry->volume : 1.0, PerDeviceSettings::minVolume,
                                     PerDeviceSettings::maxVolume);
    if (entry && entry->loudnessReferenceVolume == volume)
        return;
    editDeviceEntry(*active,
                    [volume](PerDeviceSettings& e) { e.loudnessReferenceVolume = volume; });
    applyLoudness();
}

void AppState::resetLoudnessReference() {
    const auto active = activeOutputUID();
    if (!active)
        return;
    const PerDeviceSettings* entry = deviceEntry(*active);
    if (!entry || !entry->loudnessReferenceVolume)
        return;
    editDeviceEntry(*active, [](PerDeviceSettings& e) { e.loudnessReferenceVolume.reset(); });
    applyLoudness();
}

// --- Putting the memory onto the devices ---------------------------------------------------

void AppState::applyDeviceVolume(const QString& uid) {
    // Splits the volume between hardware and engine. With a settable hardware volume, 0.4 gives
    // hardware 0.4 and engine 1.0, and 1.5 gives hardware 1.0 and engine 1.5. Without one, or
    // while the engine is stopped, the engine volume carries the whole value.
    const PerDeviceSettings* entry = deviceEntry(uid);
    double volume = entry ? entry->volume : 1.0;
    if (engine_->isRunning()) {
        if (const auto id = device(uid); id && hasSettableVolume(*id)) {
            // The hardware carries the part up to unity; the engine only the boost.
            setOutputVolume(*id, static_cast<float>(std::min(volume, 1.0)));
            // Muting is done by the engine volume below, which goes to 0. A mute left on in the
            // hardware would keep the output silent even after the user unmutes here.
            setOutputMuted(*id, false);
            volume = std::max(volume, 1.0);
        }
    }
    engine_->outputVolume()->setVolume(mutedDeviceUIDs_.count(uid) ? 0.0f
                                                                   : static_cast<float>(volume));
    if (activeOutputUID() == uid)
        applyLoudness();
}

void AppState::mirrorVolumeToVirtualDevice(const QString& uid) {
    if (isSyncingDeviceVolume_ || !engine_->isRouting())
        return;
    const PerDeviceSettings* entry = deviceEntry(uid);
    // The virtual device shows at most unity, so a stored 1.5 appears there as 1.0.
    const double scalar = entry ? std::clamp(entry->volume, 0.0, 1.0) : 1.0;
    if (const auto product = AudioEngine::findProductDeviceID())
        setOutputVolume(*product, static_cast<float>(scalar));
}

void AppState::adoptHardwareVolume(const QString& uid) {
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
    if (std::fabs(stored - *hardware) > kHardwareVolumeTolerance)
        editDeviceEntry(uid, [h = double(*hardware)](PerDeviceSettings& e) { e.volume = h; });
}

void AppState::stampLastSelected(const QString& uid) {
    // Whole seconds, so selecting the device again within the same second writes nothing.
    const double now = std::floor(platform::dispatch::Clock::wallNow());
    const PerDeviceSettings* entry = deviceEntry(uid);
    if (entry && entry->lastSelectedAt == now)
        return;
    editDeviceEntry(uid, [now](PerDeviceSettings& e) { e.lastSelectedAt = now; });
}

void AppState::syncDeviceVolume(const QString& uid) {
    // This must come before applyDeviceVolume, which would otherwise push the old stored volume
    // onto the hardware and lose the level set there.
    adoptHardwareVolume(uid);
    stampLastSelected(uid);
    applyDeviceVolume(uid);
    const PerDeviceSettings* entry = deviceEntry(uid);
    engine_->outputVolume()->setBalance(entry ? static_cast<float>(entry->balance) : 0.0f);
    mirrorVolumeToVirtualDevice(uid);
    if (engine_->isRouting())
        if (const auto product = AudioEngine::findProductDeviceID())
            setOutputMuted(*product, mutedDeviceUIDs_.count(uid) > 0);
}

// --- Engine hooks --------------------------------------------------------------------------

void AppState::onOutputDeviceChanged(const QString& uid) {
    syncDeviceVolume(uid);
    equalizer_->engineChurned();
    deviceEvents_->publish({uid.toStdString(), outputDeviceDisplayName(uid).toStdString()});
    deviceManager_->refresh();
    updateVolumeKeyTap();
}

void AppState::onChainRateChanged() {
    // A recording cannot change its rate midway: it ends here and joins the recent list.
    if (recording_->engine().isRecording())
        recording_->stopRecording(false);
    equalizer_->engineChurned();
    routing_->applyRouting();
    deviceManager_->refresh();
}

void AppState::onVirtualDeviceVolumeChanged(float scalar) {
    const auto active = activeOutputUID();
    if (isSyncingDeviceVolume_ || !active)
        return;
    const PerDeviceSettings* entry = deviceEntry(*active);
    // With 1.5 remembered, a full-scale report is ignored; with 0.6 it is a real change and 1.0 is
    // stored. A device without an entry already counts as 1.0, so nothing is done for it either.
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
    // While the flag is up, mirrorVolumeToVirtualDevice returns at once. setVolume still updates
    // the memory, the hardware and the engine, but the value does not go back to the device it
    // came from.
    setSyncingDeviceVolume(true);
    setVolume(scalar, *active);
    setSyncingDeviceVolume(false);
}

void AppState::onVirtualDeviceMuteChanged(bool muted) {
    const auto active = activeOutputUID();
    if (isSyncingDeviceVolume_ || !active)
        return;
    // The same guard for mute: setMuted applies the change to the output and skips the write to
    // the virtual device.
    setSyncingDeviceVolume(true);
    setMuted(muted, *active);
    setSyncingDeviceVolume(false);
}

} // namespace tavrin
