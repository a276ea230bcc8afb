#pragma once

#include "platform/audio/AudioServerConstants.h"
#include "platform/audio/PropertyValue.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::platform::audio {

/// What an input hears of an output's speakers through a room: the sum of the arrivals,
/// each the speakers' sound after its delay (rounded to whole frames) times its gain,
/// the first the direct sound and the others reflections. Input channel c hears output
/// channel c when both have as many channels, else the mean of the output's channels.
/// An input running at another rate than the output hears nothing of it.
struct AcousticPath {
    struct Arrival {
        double delaySeconds = 0;
        float gain = 0;
        bool operator==(const Arrival&) const = default;
    };
    std::string outputUID;
    std::vector<Arrival> arrivals;

    bool operator==(const AcousticPath&) const = default;
};

/// One simulated device as a machine description or a test declares it. A plain
/// value: any thread.
struct DeviceDescription {
    std::string uid;
    std::optional<std::string> name;         ///< absent: the name reads as a null string
    std::optional<std::string> manufacturer; ///< absent: likewise
    std::uint32_t transport = kTransportBuiltIn;
    std::uint32_t outputChannels = 0;
    std::uint32_t inputChannels = 0;
    /// One interleaved buffer per scope, or one buffer per channel.
    bool interleaved = true;
    double sampleRate = 48000;
    /// What 'nsr#' reports; empty gives the single rate sampleRate.
    std::vector<ValueRange> sampleRateRanges;
    std::uint32_t bufferFrames = 512;
    ValueRange bufferFrameRange{15, 4096};
    /// Elements of the output volume scalar: {0} (main), {1, 2} (per channel) or none.
    std::vector<std::uint32_t> outputVolumeElements{0};
    std::vector<std::uint32_t> inputVolumeElements;
    bool volumeSettable = true;
    float volume = 1.0f;
    bool hasMute = true;
    bool muteSettable = true;
    bool muted = false;
    /// 'sflt' in output scope: absent when not set.
    std::optional<std::uint32_t> canBeDefaultSystemDevice = 1u;
    std::uint32_t latencyFrames = 0;
    std::uint32_t safetyOffsetFrames = 0;
    /// Aggregate composition ('acom'); only for transport 'grup'.
    std::optional<Dictionary> composition;
    /// Clock drift of the device against the host clock, in parts per million.
    double driftPPM = 0;
    /// What it played is heard on its input one cycle later (virtual loopback devices).
    bool loopback = false;
    /// Fault injection: the device runs but calls none of its procs (a stalled device).
    bool stalled = false;
    /// An input that hears an output's speakers (a microphone in the room).
    std::optional<AcousticPath> hears;

    bool operator==(const DeviceDescription&) const = default;
};

} // namespace tavrin::platform::audio
