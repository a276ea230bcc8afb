#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

/// The audio server's buffer and time types, as device callbacks see them.
///
/// A buffer list is either one interleaved buffer carrying every channel, or one
/// buffer per channel (non-interleaved); the device decides. The list does not own
/// its buffers' memory: the server (or a test) does, for the duration of a callback.
namespace tavrin::platform::audio {

using AudioObjectID = std::uint32_t;
using OSStatus = std::int32_t;

inline constexpr AudioObjectID kUnknownObject = 0;
inline constexpr AudioObjectID kSystemObject = 1;

struct AudioBuffer {
    std::uint32_t numberChannels = 0; ///< channels interleaved in this buffer
    std::uint32_t dataByteSize = 0;   ///< valid bytes at data
    void* data = nullptr;             ///< may be null: such a buffer is skipped
};

/// Non-owning view of a callback's buffers.
struct AudioBufferList {
    std::uint32_t numberBuffers = 0;
    AudioBuffer* buffers = nullptr;

    AudioBuffer& operator[](std::size_t i) { return buffers[i]; }
    const AudioBuffer& operator[](std::size_t i) const { return buffers[i]; }
};

/// Owning storage behind an AudioBufferList, for the server and for tests.
/// [main thread] to build; the list it hands out stays valid while it lives and
/// is not resized.
class AudioBufferListStorage {
public:
    /// interleaved: one buffer of `channels` channels; otherwise `channels` mono buffers.
    AudioBufferListStorage(std::uint32_t channels, std::uint32_t frames, bool interleaved);
    /// One interleaved buffer per entry, of that many channels (an aggregate device's
    /// streams may differ in width).
    AudioBufferListStorage(const std::vector<std::uint32_t>& bufferChannels, std::uint32_t frames);

    AudioBufferList& list() { return list_; }
    const AudioBufferList& list() const { return list_; }
    float* channelData(std::uint32_t buffer) { return static_cast<float*>(buffers_[buffer].data); }
    std::uint32_t frames() const { return frames_; }
    void zero();

private:
    void allocate(const std::vector<std::uint32_t>& bufferChannels);

    std::vector<std::vector<float>> memory_;
    std::vector<AudioBuffer> buffers_;
    AudioBufferList list_;
    std::uint32_t frames_ = 0;
};

/// Time stamp flags, as the server sets them.
enum AudioTimeStampFlags : std::uint32_t {
    kTimeStampSampleTimeValid = 1u << 0,
    kTimeStampHostTimeValid = 1u << 1,
    kTimeStampRateScalarValid = 1u << 2,
};

/// Host time is in host-clock ticks: CLOCK_MONOTONIC nanoseconds (timebase 1/1).
struct AudioTimeStamp {
    double sampleTime = 0;
    std::uint64_t hostTime = 0;
    double rateScalar = 1.0;
    std::uint32_t flags = 0;

    bool hostTimeValid() const { return (flags & kTimeStampHostTimeValid) != 0; }
};

/// Host clock now, in ticks (nanoseconds of CLOCK_MONOTONIC).
std::uint64_t hostTimeNow();

/// A device callback. Runs on the device's real-time thread: no lock, no allocation,
/// no system call, no logging. Returns 0 (no error).
using AudioDeviceIOProc = OSStatus (*)(AudioObjectID device, const AudioTimeStamp* now,
                                       const AudioBufferList* inputData,
                                       const AudioTimeStamp* inputTime, AudioBufferList* outputData,
                                       const AudioTimeStamp* outputTime, void* clientData);

} // namespace tavrin::platform::audio
