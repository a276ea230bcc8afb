#pragma once

#include "platform/audio/pipewire/PipeWireAudioServer.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace tavrin::platform::audio::pipewire {

class PipeWireMixSlots;
class PipeWireVirtualDevices;

/// Tavrin's own sinks as devices of the server: the virtual device and routing's mix
/// slots (whose slot properties `PipeWireMixSlots` answers).
///
/// None of them is a node until something of Tavrin's uses it: the desktop's sound
/// settings must not list Tavrin while setup is on screen and processing was never on.
/// Until then each is listed by a stand-in (its name and channels, no node), so every
/// feature finds it by UID and its id, and the listeners on it, stay when the node is
/// made. `make()` makes the node of one of them; the server calls it when processing
/// starts and when a proc, a test client, a monitor, an aggregate or a default-output
/// write first needs that device. A withdrawn slot is never made here: only routing
/// publishes it.
///
/// Threading: make() on any thread but the loop's and real-time ones; the rest under the
/// server's lock, touching only this object's state.
class PipeWireOwnSinks final : public DeviceExtension {
public:
    PipeWireOwnSinks(PipeWireVirtualDevices& sinks, PipeWireMixSlots& slots);

    /// Makes the node of the own sink named `nodeName` when it has none yet. True when it
    /// is a node now; false for a withdrawn slot, a name that is none of ours, or a node
    /// the daemon refused.
    bool make(const std::string& nodeName);
    /// Removes the virtual device's node; its stand-in lists it again under the same id.
    /// False for any other name, or when it was no node.
    bool release(const std::string& nodeName);

    std::vector<OwnDevice> ownDevices() const override;
    void addProperties(const GraphNode& node, DevicePropertyTable& properties) override;
    std::optional<OSStatus> setProperty(const DeviceNode& device, const PropertyAddress& address,
                                        const PropertyValue& value) override;

private:
    PipeWireVirtualDevices& sinks_;
    PipeWireMixSlots& slots_;
    /// The virtual device's node; 0 while it has none. Read under the server's lock, which
    /// comes after the loop's: a word of its own, not guarded by the loop's lock.
    std::atomic<std::uint32_t> deviceGlobalID_{0};
};

} // namespace tavrin::platform::audio::pipewire
