/*
 * Maps a stereo float ring that another process writes, read-only, and copies frames out at a
 * cursor of its own. Opening checks ownership and size, registers the guard, then validates the
 * header, and each failure undoes the steps already taken. A read compares the writer's position
 * with the cursor, moves the cursor when the two no longer fit together, then copies or silences
 * frame by frame. Nothing is written back to the region, so cursor and statistics live in the
 * reader alone.
 */
#include "engine/realtime/DriverRegionReader.h"

#include "engine/realtime/SharedMappingGuard.h"
#include "platform/audio/DriverRegionLayout.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrin {

namespace audio = platform::audio;

namespace {

const audio::DriverRegionHeader* header(const DriverRegionReader* reader) noexcept {
    return static_cast<const audio::DriverRegionHeader*>(reader->map);
}

bool mapped(const DriverRegionReader* reader) noexcept {
    return reader != nullptr && reader->map != nullptr;
}

// Returns the number of the first failing check, which driverRegionStatusText() turns into words.
// The length is tested before any field is touched, and the magic before the fields that depend on
// it.
int validate(const void* map, std::uint64_t length) {
    if (map == nullptr || length < audio::kDriverRegionHeaderBytes)
        return 1;
    const auto* h = static_cast<const audio::DriverRegionHeader*>(map);
    if (h->magic != audio::kDriverRegionMagic)
        return 2;
    if (h->abiVersion != audio::kDriverRegionABIVersion)
        return 3;
    // The read path indexes with the compile-time constants, not with these fields, so a region
    // laid out differently would be read at wrong offsets.
    if (h->headerBytes != audio::kDriverRegionHeaderBytes ||
        h->regionBytes != audio::kDriverRegionBytes ||
        h->ringFrames != audio::kDriverRegionRingFrames ||
        h->channels != audio::kDriverRegionChannels ||
        h->bytesPerFrame != audio::kDriverRegionBytesPerFrame ||
        h->guardFrames != audio::kDriverRegionGuardFrames)
        return 4;
    if (audio::driverRegionLoad(&h->generation) == 0)
        return 5;
    // The rate comes from another process: never trust it into a resampler.
    double rate = 0;
    __atomic_load(&h->sampleRate, &rate, __ATOMIC_ACQUIRE);
    // NaN compares false against both bounds, so the range test alone would let it through. The
    // bounds themselves are accepted: 8000 and 384000 pass, 400000 does not.
    if (!std::isfinite(rate) || rate < 8000.0 || rate > 384000.0)
        return kDriverRegionStatusBadSampleRate;
    return 0;
}

} // namespace

DriverRegionReader* driverRegionOpen(const char* name, std::uint32_t leadFrames, int* status) {
    if (status != nullptr)
        *status = -1;
    if (name == nullptr || name[0] == '\0') {
        errno = EINVAL;
        return nullptr;
    }
    const int fd = shm_open(name, O_RDONLY, 0);
    if (fd < 0)
        return nullptr;
    struct stat st{};
    // Cleared to tell two failures apart: a region that is merely too short leaves errno at 0 and
    // is reported as ENODEV, while a failing fstat keeps its own error across close().
    errno = 0;
    if (fstat(fd, &st) != 0 || st.st_size < off_t(audio::kDriverRegionBytes)) {
        const int error = errno != 0 ? errno : ENODEV;
        close(fd);
        errno = error;
        return nullptr;
    }
    // Only a region of our own user that nobody else may write is read.
    if (st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        close(fd);
        errno = EPERM;
        return nullptr;
    }
    void* map = mmap(nullptr, audio::kDriverRegionBytes, PROT_READ, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        const int mapError = errno;
        close(fd);
        errno = mapError;
        return nullptr;
    }
    // Guarded before the first read: the header is read right below.
    if (!SharedMappingGuard::add(map, audio::kDriverRegionBytes)) {
        munmap(map, audio::kDriverRegionBytes);
        close(fd);
        errno = EMFILE;
        return nullptr;
    }
    const int result = validate(map, audio::kDriverRegionBytes);
    if (status != nullptr)
        *status = result;
    if (result != 0) {
        // The guard lets go before the unmapping, because afterwards the same addresses may go to
        // an unrelated mapping. errno is set last, since the cleanup calls may change it.
        SharedMappingGuard::remove(map);
        munmap(map, audio::kDriverRegionBytes);
        close(fd);
        errno = EINVAL;
        return nullptr;
    }
    auto* reader = new (std::nothrow) DriverRegionReader();
    if (reader == nullptr) {
        SharedMappingGuard::remove(map);
        munmap(map, audio::kDriverRegionBytes);
        close(fd);
        errno = ENOMEM;
        return nullptr;
    }
    reader->fd = fd;
    reader->map = map;
    reader->mapLength = audio::kDriverRegionBytes;
    reader->leadFrames = leadFrames;
    return reader;
}

void driverRegionClose(DriverRegionReader* reader) {
    if (reader == nullptr)
        return;
    if (reader->map != nullptr) {
        SharedMappingGuard::remove(reader->map);
        munmap(const_cast<void*>(reader->map), std::size_t(reader->mapLength));
    }
    if (reader->fd >= 0)
        close(reader->fd);
    delete reader;
}

// On 0 `dst` is untouched; otherwise only the returned number of frames is written, so a caller
// that needs a full block fills the rest itself. The count includes silenced frames.
std::uint64_t driverRegionRead(DriverRegionReader* reader, float* dst,
                               std::uint32_t frames) noexcept {
    if (!mapped(reader) || dst == nullptr || frames == 0)
        return 0;
    const auto* h = header(reader);
    if (audio::driverRegionLoad(&h->readyWord) == 0)
        return 0;
    const std::uint64_t w = audio::driverRegionLoad(&h->writePosition);
    const std::uint64_t generation = audio::driverRegionLoad(&h->generation);
    // A write position more than a whole ring behind the cursor is taken as a restart. One that is
    // only a little behind does not re-anchor: the read returns 0 until the writer catches up.
    bool reanchor = reader->anchored == 0 || generation != reader->generationSeen ||
                    w + audio::kDriverRegionRingFrames < reader->cursor;
    if (!reanchor) {
        const std::uint64_t again = audio::driverRegionLoad(&h->writePosition);
        // True once the frame at the cursor lags by more than the limit the copy loop applies. As
        // a sum it cannot wrap when the writer is behind the cursor.
        reanchor = again >= reader->cursor + audio::kDriverRegionValidLag + 1;
    }
    if (reanchor) {
        const std::uint64_t wPrime = audio::driverRegionLoad(&h->writePosition);
        // With the writer at 10000 and a lead of 512 the cursor becomes 9488; with the writer at
        // 300 it becomes 0 instead of wrapping.
        reader->cursor = wPrime < reader->leadFrames ? 0 : wPrime - reader->leadFrames;
        reader->generationSeen = generation;
        if (reader->anchored != 0)
            ++reader->resyncs;
        reader->anchored = 1;
    }
    // `w` was loaded before any re-anchoring and may lie at or behind the new cursor; the
    // subtraction below needs it ahead.
    if (w <= reader->cursor)
        return 0;
    const std::uint64_t n = std::min<std::uint64_t>(w - reader->cursor, frames);
    const std::uint64_t wNow = audio::driverRegionLoad(&h->writePosition);
    const auto* ring = reinterpret_cast<const float*>(static_cast<const char*>(reader->map) +
                                                      audio::kDriverRegionHeaderBytes);
    std::uint64_t copied = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::uint64_t p = reader->cursor + i;
        // The first test also keeps the subtraction from wrapping if the writer's position has
        // gone back below `p` since `w` was loaded.
        if (p < wNow && wNow - p <= audio::kDriverRegionValidLag) {
            const std::uint64_t slot = p % audio::kDriverRegionRingFrames;
            dst[2 * i] = ring[2 * slot];
            dst[2 * i + 1] = ring[2 * slot + 1];
            ++copied;
        } else {
            dst[2 * i] = 0.0f;
            dst[2 * i + 1] = 0.0f;
        }
    }
    // Silenced frames are passed over too, never retried, so the cursor keeps its distance to the
    // writer. The two counters together grow by `n`.
    reader->cursor += n;
    reader->framesDelivered += copied;
    reader->zeroFilledFrames += n - copied;
    return n;
}

// The two checks complement each other: the guard knows of a shrink that a read has already run
// into, fstat finds one that no read has touched yet.
bool driverRegionIntact(const DriverRegionReader* reader) noexcept {
    if (!mapped(reader) || reader->fd < 0)
        return false;
    if (SharedMappingGuard::replaced(reader->map))
        return false;
    struct stat st{};
    return fstat(reader->fd, &st) == 0 && st.st_size >= off_t(reader->mapLength);
}

bool driverRegionProducerRunning(const DriverRegionReader* reader) noexcept {
    return mapped(reader) && audio::driverRegionLoad(&header(reader)->producerState) == 1;
}

// The 0.0 for a missing mapping cannot be confused with a rate accepted at open, which is at least
// 8000.
double driverRegionSampleRate(const DriverRegionReader* reader) noexcept {
    if (!mapped(reader))
        return 0.0;
    double rate = 0;
    __atomic_load(&header(reader)->sampleRate, &rate, __ATOMIC_ACQUIRE);
    return rate;
}

std::uint32_t driverRegionChannelCount(const DriverRegionReader* reader) noexcept {
    return mapped(reader) ? audio::kDriverRegionChannels : 0;
}

std::uint64_t driverRegionGeneration(const DriverRegionReader* reader) noexcept {
    return mapped(reader) ? audio::driverRegionLoad(&header(reader)->generation) : 0;
}

std::uint64_t driverRegionResyncCount(const DriverRegionReader* reader) noexcept {
    return mapped(reader) ? reader->resyncs : 0;
}

std::uint64_t driverRegionFramesDelivered(const DriverRegionReader* reader) noexcept {
    return mapped(reader) ? reader->framesDelivered : 0;
}

std::uint64_t driverRegionZeroFilledFrames(const DriverRegionReader* reader) noexcept {
    return mapped(reader) ? reader->zeroFilledFrames : 0;
}

const char* driverRegionStatusText(int status) noexcept {
    if (status < 0)
        return "could not open or map the region";
    switch (status) {
    case 0:
        return "ok";
    case 1:
        return "region too small";
    case 2:
        return "bad magic";
    case 3:
        return "ABI version mismatch";
    case 4:
        return "geometry mismatch";
    case 5:
        return "producer never anchored";
    case kDriverRegionStatusBadSampleRate:
        return "sample rate out of range";
    default:
        return "unknown";
    }
}

// Looks at neither owner, size nor header, so true does not promise that driverRegionOpen() will
// accept the region.
bool driverRegionExists(const char* name) {
    if (name == nullptr || name[0] == '\0')
        return false;
    const int fd = shm_open(name, O_RDONLY, 0);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

} // namespace tavrin
