/*
 * Simulates the volume-key tap with a stored callback and an enabled flag. Events reach the
 * callback only when both are set.
 */
#include "platform/input/VolumeKeySource.h"

namespace tavrin::platform::input {

VolumeKeySource::InstallResult SimulatedVolumeKeySource::install(Callback callback) {
    // The real tap cannot be created without the trust either.
    if (!trusted_)
        return InstallResult::refused;
    // A refused install leaves any earlier callback and its enabled state untouched.
    if (outcome_ != InstallResult::installed)
        return outcome_;
    callback_ = std::move(callback);
    enabled_ = true;
    ++installs_;
    return InstallResult::installed;
}

void SimulatedVolumeKeySource::reenable() {
    if (callback_)
        enabled_ = true;
}

void SimulatedVolumeKeySource::remove() {
    callback_ = nullptr;
    enabled_ = false;
}

void SimulatedVolumeKeySource::disableTap(std::uint32_t reason) {
    if (!callback_)
        return;
    // Cleared before the callback runs, so that a reenable() call made inside it lasts.
    enabled_ = false;
    const Callback callback = callback_;
    callback(SystemDefinedEvent{reason, 0, 0, 0});
}

bool SimulatedVolumeKeySource::deliver(const SystemDefinedEvent& event) {
    if (!callback_ || !enabled_)
        return true;
    // The copy keeps the running function alive if it calls remove().
    const Callback callback = callback_;
    return callback(event);
}

} // namespace tavrin::platform::input
