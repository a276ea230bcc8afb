#pragma once

#include "platform/audio/pipewire/PipeWireAudioServer.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace tavrin::platform::audio::pipewire {

class PipeWireVirtualDevices;

/// The four mix devices of routing on PipeWire, answering their slot properties
/// ('tnam', 'tact', 'tchn') as a DeviceExtension of the server.
///
/// A published slot ('tact' reads "1") is a null sink of Tavrin's own; a withdrawn one
/// has no node, so no other application can see or choose it, while Tavrin still lists
/// it as a device (a stand-in with the slot's name and channels) that routing can find
/// and publish. 'tnam' is the node's description (empty: the slot's default name) and
/// 'tchn' its audio.channels; a null sink cannot change either live, so a write to a
/// published slot makes its node again. A new name keeps the procs on the slot running
/// (`remade` connects them to the new node); a new width ends them. Each property reads
/// back the text last written. Slot 0 is published from the start, as the plug-in's is,
/// but like the virtual device it is a node only once something of Tavrin's needs it
/// (`makeNode(0)`: processing starts, a proc on it) or routing names it after a device of
/// the user's it carries; until then writes to it are kept for then. Slots 1-3 are the
/// user's: a node as soon as routing publishes one.
///
/// Threading: setProperty on the writer's thread (never the loop's); the rest under the
/// server's lock, touching only this object's own state.
class PipeWireMixSlots final : public DeviceExtension {
public:
    struct Slot {
        std::string name;   ///< 'tnam' as last written
        std::string active; ///< 'tact' as last written; published when "1"
        std::uint32_t channels = 2;
        std::uint32_t globalID = 0; ///< the published node's id; 0 while it has none
    };

    /// `slots` carries the state of a previous connection (after the daemon restarted);
    /// empty starts with slot 0 published and the others withdrawn, all stereo.
    /// `remade` (optional) is told of a device whose node was made anew with the same
    /// width, on the writer's thread. `inUse` (optional) says whether something of Tavrin's
    /// (an IO proc) is on a device, asked on the writer's thread: slot 0 given back its
    /// default name (routing letting go of it) stops being a node only when nothing is.
    PipeWireMixSlots(PipeWireVirtualDevices& sinks, std::uint32_t rate,
                     std::vector<Slot> slots = {},
                     std::function<void(AudioObjectID device)> remade = {},
                     std::function<bool(AudioObjectID device)> inUse = {});

    /// Makes the nodes of the published slots, slot 0's only when it was a node before
    /// (the daemon restarted) or `live` (from then on it stays live).
    void publish(bool live);
    /// Makes the node of a published slot that has none yet (slot 0 stays live from
    /// then on). True when the slot is a node now; false for a withdrawn slot.
    bool makeNode(int slot);
    std::vector<Slot> slots() const;

    std::vector<OwnDevice> ownDevices() const override;
    void addProperties(const GraphNode& node, DevicePropertyTable& properties) override;
    std::optional<OSStatus> setProperty(const DeviceNode& device, const PropertyAddress& address,
                                        const PropertyValue& value) override;

    /// The slot a node name stands for; -1 when none.
    static int slotOf(const std::string& nodeName);
    /// What the desktop's lists show for a slot named `name` (node.description; a
    /// recorder lists its monitor as "Monitor of …"): what it is, for a user choosing an
    /// input. Tavrin itself reads the name alone.
    static std::string describedName(const std::string& name);
    /// 'tchn' text as a channel count: 1...32 decimal digits, else nothing.
    static std::optional<std::uint32_t> channelCount(const std::string& text);

private:
    std::string displayName(int slot) const;
    bool make(int slot, const Slot& wanted);

    PipeWireVirtualDevices& sinks_;
    std::uint32_t rate_;
    std::function<void(AudioObjectID)> remade_;
    std::function<bool(AudioObjectID)> inUse_;
    /// One write at a time; never taken under the server's lock.
    std::mutex writeMutex_;
    /// Guards slots_; held only for copying.
    mutable std::mutex mutex_;
    std::vector<Slot> slots_;
    /// Slot 0 is a node; guarded by writeMutex_.
    bool live_ = false;
};

} // namespace tavrin::platform::audio::pipewire
