/*
 * Lays out sample memory for a buffer list in both the interleaved and the per-channel shape, with
 * each list entry pointing into vectors the storage owns, and reads the monotonic clock.
 */
#include "platform/audio/AudioBuffers.h"

#include <algorithm>
#include <ctime>

namespace tavrin::platform::audio {

AudioBufferListStorage::AudioBufferListStorage(std::uint32_t channels, std::uint32_t frames,
                                               bool interleaved)
    : frames_(frames) {
    // Zero channels gives a list with no buffers, even when interleaved, rather than one buffer of
    // width 0.
    if (channels == 0)
        allocate({});
    else if (interleaved)
        allocate({channels});
    else
        allocate(std::vector<std::uint32_t>(channels, 1u));
}

AudioBufferListStorage::AudioBufferListStorage(const std::vector<std::uint32_t>& bufferChannels,
                                               std::uint32_t frames)
    : frames_(frames) {
    allocate(bufferChannels);
}

void AudioBufferListStorage::allocate(const std::vector<std::uint32_t>& bufferChannels) {
    const std::size_t count = bufferChannels.size();
    memory_.resize(count);
    buffers_.resize(count);
    // With 2 interleaved channels and 512 frames, the single buffer holds 1024 floats, so
    // dataByteSize is 4096.
    for (std::size_t i = 0; i < count; ++i) {
        memory_[i].assign(std::size_t(frames_) * bufferChannels[i], 0.0f);
        buffers_[i].numberChannels = bufferChannels[i];
        buffers_[i].dataByteSize = std::uint32_t(memory_[i].size() * sizeof(float));
        buffers_[i].data = memory_[i].data();
    }
    list_.numberBuffers = std::uint32_t(count);
    list_.buffers = buffers_.data();
}

void AudioBufferListStorage::zero() {
    for (auto& m : memory_)
        std::fill(m.begin(), m.end(), 0.0f);
}

std::uint64_t hostTimeNow() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Seconds are widened before multiplying: 2 s and 5 ns give 2000000005.
    return std::uint64_t(ts.tv_sec) * 1'000'000'000ull + std::uint64_t(ts.tv_nsec);
}

} // namespace tavrin::platform::audio
