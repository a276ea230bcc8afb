/*
 * Each keyboard service has one process-wide slot, read through a current function and swapped
 * through an install function. Reading an empty slot fills it with a simulated service. Both
 * services share one template, so they follow the same rules.
 */
#include "platform/input/InputBackends.h"

#include "platform/input/SimulatedHotkeyBackend.h"

#include <utility>

namespace tavrin::platform::input {
namespace {
/// One installable service, simulated until something else is installed.
template <class Service, class Simulated>
struct Installed {
    static std::shared_ptr<Service>& held() {
        // Each instantiation has its own static, so the two services never share a slot.
        static std::shared_ptr<Service> service;
        return service;
    }
    static std::shared_ptr<Service> current() {
        // Installing null empties the slot, so the next call here makes a fresh simulated service.
        if (!held())
            held() = std::make_shared<Simulated>();
        return held();
    }
    static std::shared_ptr<Service> install(std::shared_ptr<Service> service) {
        // Returns null when nothing was installed or requested before, since the slot is not
        // filled first.
        return std::exchange(held(), std::move(service));
    }
};
using HotkeyBackendSlot = Installed<HotkeyBackend, SimulatedHotkeyBackend>;
using VolumeKeySourceSlot = Installed<VolumeKeySource, SimulatedVolumeKeySource>;
} // namespace

std::shared_ptr<HotkeyBackend> currentHotkeyBackend() {
    return HotkeyBackendSlot::current();
}

std::shared_ptr<HotkeyBackend> installHotkeyBackend(std::shared_ptr<HotkeyBackend> backend) {
    return HotkeyBackendSlot::install(std::move(backend));
}

std::shared_ptr<VolumeKeySource> currentVolumeKeySource() {
    return VolumeKeySourceSlot::current();
}

std::shared_ptr<VolumeKeySource> installVolumeKeySource(std::shared_ptr<VolumeKeySource> source) {
    return VolumeKeySourceSlot::install(std::move(source));
}

} // namespace tavrin::platform::input
