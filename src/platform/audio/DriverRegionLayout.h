#pragma once

#include <cstddef>
#include <cstdint>

/// The plug-in's shared-memory export: a 256-byte header, then a ring of 32768
/// interleaved stereo float frames. One definition shared by the simulated plug-in
/// that writes it and the engine's reader. All integers little-endian.
///
/// Threading: the writer (another process, or the simulated plug-in's device thread)
/// publishes frames, then `writePosition` with release ordering; readers load it with
/// acquire ordering. The 64-bit words are accessed with the helpers below, never as
/// plain fields, since both sides touch them at once.
namespace tavrin::platform::audio {

inline constexpr std::uint32_t kDriverRegionMagic = 0x54565348u; // 'TVSH'
inline constexpr std::uint32_t kDriverRegionABIVersion = 1;
inline constexpr std::uint32_t kDriverRegionHeaderBytes = 256;
inline constexpr std::uint32_t kDriverRegionRingFrames = 32768;
inline constexpr std::uint32_t kDriverRegionChannels = 2;
inline constexpr std::uint32_t kDriverRegionBytesPerFrame = 8;
inline constexpr std::uint32_t kDriverRegionGuardFrames = 2048;
inline constexpr std::uint32_t kDriverRegionBytes =
    kDriverRegionHeaderBytes + kDriverRegionRingFrames * kDriverRegionBytesPerFrame; // 262400
/// Frames that lag the writer by more than this are treated as lost.
inline constexpr std::uint32_t kDriverRegionValidLag =
    kDriverRegionRingFrames - kDriverRegionGuardFrames; // 30720
/// Region names are "/tavrin." followed by a token of exactly 16 lowercase hex digits.
inline constexpr const char* kDriverRegionNamePrefix = "/tavrin.";
inline constexpr std::size_t kDriverRegionTokenLength = 16;

struct DriverRegionHeader {
    std::uint32_t magic;
    std::uint32_t abiVersion;
    std::uint32_t headerBytes;
    std::uint32_t regionBytes;
    std::uint32_t ringFrames;
    std::uint32_t channels;
    std::uint32_t bytesPerFrame;
    std::uint32_t guardFrames;
    double sampleRate;
    std::uint64_t writePosition;
    std::uint8_t reserved0[8];
    std::uint64_t producerState; ///< 1 while the writer runs
    std::uint64_t generation;    ///< not 0 once anchored; changes when the count restarts
    std::uint64_t readyWord;     ///< readers deliver nothing while 0
    std::uint8_t reserved1[176];
};

static_assert(sizeof(DriverRegionHeader) == kDriverRegionHeaderBytes);
static_assert(offsetof(DriverRegionHeader, sampleRate) == 32);
static_assert(offsetof(DriverRegionHeader, writePosition) == 40);
static_assert(offsetof(DriverRegionHeader, producerState) == 56);
static_assert(offsetof(DriverRegionHeader, generation) == 64);
static_assert(offsetof(DriverRegionHeader, readyWord) == 72);

/// Acquire load of a shared 64-bit header word. Real-time safe.
inline std::uint64_t driverRegionLoad(const std::uint64_t* word) noexcept {
    return __atomic_load_n(word, __ATOMIC_ACQUIRE);
}
/// Release store of a shared 64-bit header word. Real-time safe.
inline void driverRegionStore(std::uint64_t* word, std::uint64_t value) noexcept {
    __atomic_store_n(word, value, __ATOMIC_RELEASE);
}

/// True for exactly 16 lowercase hexadecimal characters. Any thread.
inline bool isValidDriverRegionToken(const char* token, std::size_t length) noexcept {
    if (token == nullptr || length != kDriverRegionTokenLength)
        return false;
    for (std::size_t i = 0; i < length; ++i) {
        const char c = token[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

} // namespace tavrin::platform::audio
