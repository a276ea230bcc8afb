#include "platform/audio/AudioBuffers.h"

#include <algorithm>
#include <ctime>

namespace tavrin::platform::audio {

AudioBufferListStorage::AudioBufferListStorage(std::uint32_t channels, std::uint32_t frames,
                                               bool interleaved)
    : frames_(frames) {
    const std::uint32_t count = interleaved ? (channels > 0 ? 1u : 0u) : channels;
    const std::uint32_t perBuffer = interleaved ? channels : 1u;
    memory_.resize(count);
    buffers_.resize(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        memory_[i].assign(std::size_t(frames) * perBuffer, 0.0f);
        buffers_[i].numberChannels = perBuffer;
        buffers_[i].dataByteSize = std::uint32_t(memory_[i].size() * sizeof(float));
        buffers_[i].data = memory_[i].data();
    }
    list_.numberBuffers = count;
    list_.buffers = buffers_.data();
}

void AudioBufferListStorage::zero() {
    for (auto& m : memory_)
        std::fill(m.begin(), m.end(), 0.0f);
}

std::uint64_t hostTimeNow() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::uint64_t(ts.tv_sec) * 1'000'000'000ull + std::uint64_t(ts.tv_nsec);
}

} // namespace tavrin::platform::audio
