#pragma once

#include "platform/audio/AudioServer.h"
#include "platform/audio/pipewire/PipeWireCycleLinks.h"
#include "platform/audio/pipewire/PipeWireStream.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace tavrin::platform::audio::pipewire {

/// The IO procs of a PipeWire server: each proc is a stream of its own (PipeWire sums
/// several playback streams into a sink itself), keyed by the proc id the server hands
/// out; a capture of Tavrin's cycle runs in a playback's node where one runs (place()). The server
/// decides each device's stream target; this keeps the procs' life cycle and the rule that a
/// stopped or destroyed proc never runs again.
///
/// A proc may stop or destroy itself from inside its own call: that closes its gate,
/// lock-free, and leaves the stream's teardown to the next call from outside a proc (a
/// process callback must not wait on the thread loop that may be waiting on it, nor let
/// the last owner of a stream go on the data thread). Another proc is refused there
/// ('nope'): it is ended from outside.
///
/// Threading: any thread; the thread loop's lock must not be held by the caller.
class PipeWireIOProcs {
public:
    /// `coreAlive` as for PipeWireStream: streams are made only while `core` holds.
    PipeWireIOProcs(pw_thread_loop* loop, pw_core* core, std::function<bool()> coreAlive = {});
    ~PipeWireIOProcs();
    PipeWireIOProcs(const PipeWireIOProcs&) = delete;
    PipeWireIOProcs& operator=(const PipeWireIOProcs&) = delete;

    /// 'nope' for a null proc, 'stop' when the core went away (no stream is made).
    OSStatus create(AudioObjectID device, const StreamTarget& target, AudioDeviceIOProc proc,
                    void* clientData, IOProcID& procID,
                    std::map<std::string, std::string> properties = {});
    /// '!obj' for a device without procs here, 'nope' for an unknown proc.
    OSStatus start(AudioObjectID device, IOProcID procID);
    OSStatus stop(AudioObjectID device, IOProcID procID);
    OSStatus destroy(AudioObjectID device, IOProcID procID);
    /// Inside a proc's call (PipeWireStream::current()), ends that proc when `device`
    /// and `procID` name it, else 'nope'; takes no lock and allocates nothing. Nothing
    /// outside a proc's call.
    static std::optional<OSStatus> endFromInsideProc(AudioObjectID device, IOProcID procID,
                                                     bool destroy);
    /// The device's node was made anew under the same name and format: its started
    /// procs connect to the new one and run on.
    void deviceRemade(AudioObjectID device);

    /// Procs on the device (created, started or not).
    std::size_t count(AudioObjectID device) const;
    /// The stream of a proc, for tests and the server's diagnostics; null when unknown.
    std::shared_ptr<PipeWireStream> stream(AudioObjectID device, IOProcID procID) const;
    /// The nodes of the started procs in Tavrin's cycle that the daemon has numbered.
    /// [loop thread, or with the loop's lock held]
    std::vector<CycleProcNode> cycleNodes() const;
    /// The last cycle (start, length; PipeWireStream::lastDeliveredCycle()) the started
    /// playback of Tavrin's cycle whose node is `node` played; {0, 0} for none.
    /// [loop thread, or with the loop's lock held]
    std::pair<std::int64_t, std::int64_t> lastCycleOf(std::uint32_t node) const;
    /// Every proc's node in Tavrin's cycle asks the graph for `frames` where that is less
    /// than its own quantum (PipeWireStream::askQuantumLocked()). [loop lock]
    void askCycleQuantumLocked(std::uint32_t frames);

private:
    struct Entry {
        AudioObjectID device = kUnknownObject;
        std::shared_ptr<PipeWireStream> stream;
    };
    /// Tears down the procs that destroyed themselves from inside their call.
    void sweep();
    /// Carries each started capture of Tavrin's cycle that runs in a node of its own in the
    /// node of a started playback of the cycle that carries none yet and is the only one
    /// started in its group (PipeWireStream::moveIntoLocked). Called as a proc starts, and
    /// as a capture stops or goes; a playback that stops leaves the captures where they run
    /// (its own runs on in a node of its own).
    void place();

    pw_thread_loop* loop_;
    pw_core* core_;
    std::function<bool()> coreAlive_;
    mutable std::mutex mutex_;
    std::map<IOProcID, Entry> entries_;
    IOProcID nextID_ = 1;
};

} // namespace tavrin::platform::audio::pipewire
