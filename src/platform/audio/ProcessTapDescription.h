#pragma once

#include "platform/audio/AudioBuffers.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tavrin::platform::audio {

/// What a process tap captures. A plain value: any thread.
struct ProcessTapDescription {
    /// Unmuted, or muted on every device while a client reads the tap.
    enum class MuteBehavior : std::uint32_t { unmuted = 0, muted = 1, mutedWhenTapped = 2 };

    /// true: a stereo mixdown of every process except `processes`; false: a stereo
    /// mixdown of `processes` only.
    bool global = true;
    std::vector<AudioObjectID> processes;
    std::string name;
    bool isPrivate = true;
    MuteBehavior muteBehavior = MuteBehavior::unmuted;

    static ProcessTapDescription stereoGlobalTapButExcludeProcesses(std::vector<AudioObjectID> p) {
        return {true, std::move(p), {}, true, MuteBehavior::unmuted};
    }
    static ProcessTapDescription stereoMixdownOfProcesses(std::vector<AudioObjectID> p) {
        return {false, std::move(p), {}, true, MuteBehavior::unmuted};
    }

    bool operator==(const ProcessTapDescription&) const = default;
};

/// A private aggregate device. Its input is one interleaved buffer per stream: the
/// sub-devices' input streams first (each must be a device with input channels), then
/// one stereo stream per tap, in list order (the contract is written on
/// AudioServer::createAggregateDevice). A plain value: any thread.
struct AggregateDeviceDescription {
    struct Member {
        std::string uid;
        bool driftCompensation = true;
        bool operator==(const Member&) const = default;
    };
    std::string uid;
    std::string name;
    bool isPrivate = true;
    bool stacked = false;
    bool tapAutoStart = true;
    /// Runs in the cycle of Tavrin's outputs, as a leg the engine plays does; an aggregate
    /// that only holds its taps' mute runs wherever its members do.
    bool inOutputCycle = true;
    /// A send's: runs in that cycle only where what its taps hear already runs there, and
    /// otherwise on the clock of the output it plays on (taps muted while tapped move it
    /// off that output without changing its clock). Where the server has no such choice,
    /// it runs in the cycle.
    bool followsItsApplications = false;
    /// The uid of an aggregate of the cycle whose reading this one takes over: it runs after
    /// that one, and goes ahead of the outputs in its place (aggregateLeadsAlone()). Empty
    /// for none.
    std::string succeeds;
    /// The outputs (device UIDs) whose procs read what this one writes in the cycle: it
    /// goes ahead of their playbacks alone, and coming or going it touches no other
    /// playback's order. Empty: ahead of every playback of the cycle.
    std::vector<std::string> feeds;
    std::vector<Member> subdevices;
    std::vector<Member> taps;

    bool operator==(const AggregateDeviceDescription&) const = default;
};

} // namespace tavrin::platform::audio
