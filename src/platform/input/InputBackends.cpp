#include "platform/input/InputBackends.h"

#include "platform/input/SimulatedHotkeyBackend.h"

#include <utility>

namespace tavrin::platform::input {
namespace {
std::shared_ptr<HotkeyBackend>& hotkeyBackendSlot() {
    static std::shared_ptr<HotkeyBackend> backend;
    return backend;
}
std::shared_ptr<VolumeKeySource>& volumeKeySourceSlot() {
    static std::shared_ptr<VolumeKeySource> source;
    return source;
}
} // namespace

std::shared_ptr<HotkeyBackend> currentHotkeyBackend() {
    auto& slot = hotkeyBackendSlot();
    if (!slot)
        slot = std::make_shared<SimulatedHotkeyBackend>();
    return slot;
}

std::shared_ptr<HotkeyBackend> installHotkeyBackend(std::shared_ptr<HotkeyBackend> backend) {
    return std::exchange(hotkeyBackendSlot(), std::move(backend));
}

std::shared_ptr<VolumeKeySource> currentVolumeKeySource() {
    auto& slot = volumeKeySourceSlot();
    if (!slot)
        slot = std::make_shared<SimulatedVolumeKeySource>();
    return slot;
}

std::shared_ptr<VolumeKeySource> installVolumeKeySource(std::shared_ptr<VolumeKeySource> source) {
    return std::exchange(volumeKeySourceSlot(), std::move(source));
}

} // namespace tavrin::platform::input
