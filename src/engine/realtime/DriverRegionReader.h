#pragma once

#include <cstdint>

namespace tavrin {

/// Reader of the plug-in's shared-memory export (layout in
/// platform/audio/DriverRegionLayout.h). Opens and validates the region, then copies
/// frames out while following the writer: it anchors `leadFrames` behind the writer
/// on its first read, re-anchors after a writer restart, a new generation or an
/// overrun, and replaces frames the writer may be overwriting with silence.
///
/// Safety: the region must belong to the current user and not be writable by group or
/// others (checked with fstat before mapping), and its sample rate must be finite and
/// within 8000...384000 Hz; otherwise it is refused.
///
/// The writer holds its own descriptor and could shrink the region after it was mapped;
/// touching a page past the new end would kill the process (SIGBUS). The mapping is
/// registered with SharedMappingGuard, so a read in flight when the region shrinks ends
/// on silence instead, and driverRegionIntact() (size and guard) says when to stop.
///
/// Threading: a reader belongs to one thread at a time (the feeder reads; the link
/// opens and closes). driverRegionRead takes no lock, allocates nothing and makes no
/// system call. The queries may be called from any thread (statistics).
struct DriverRegionReader {
    const void* map = nullptr;
    std::uint64_t mapLength = 0;
    int fd = -1;
    std::uint32_t leadFrames = 0;
    std::uint64_t cursor = 0;
    std::uint8_t anchored = 0;
    std::uint64_t generationSeen = 0;
    std::uint64_t resyncs = 0;
    std::uint64_t framesDelivered = 0;
    std::uint64_t zeroFilledFrames = 0;
};

/// Open statuses beyond the validation order's 1...5: the sample rate is not plausible.
inline constexpr int kDriverRegionStatusBadSampleRate = 6;

/// A reader, or null with errno set. `status` (optional) receives -1 for an open or
/// mapping failure (also a region of the wrong owner or permissions), 0 when valid,
/// 1...6 for a validation failure.
DriverRegionReader* driverRegionOpen(const char* name, std::uint32_t leadFrames, int* status);
void driverRegionClose(DriverRegionReader* reader);
/// [feeder thread] Copies up to `frames` stereo frames; returns the frames consumed.
std::uint64_t driverRegionRead(DriverRegionReader* reader, float* dst,
                               std::uint32_t frames) noexcept;
/// [feeder thread] Whether the region still covers the whole mapping (one fstat) and no
/// read has hit its end; a shrunk region stays shrunk for us.
bool driverRegionIntact(const DriverRegionReader* reader) noexcept;
bool driverRegionProducerRunning(const DriverRegionReader* reader) noexcept;
double driverRegionSampleRate(const DriverRegionReader* reader) noexcept;
std::uint32_t driverRegionChannelCount(const DriverRegionReader* reader) noexcept;
std::uint64_t driverRegionGeneration(const DriverRegionReader* reader) noexcept;
std::uint64_t driverRegionResyncCount(const DriverRegionReader* reader) noexcept;
std::uint64_t driverRegionFramesDelivered(const DriverRegionReader* reader) noexcept;
std::uint64_t driverRegionZeroFilledFrames(const DriverRegionReader* reader) noexcept;
const char* driverRegionStatusText(int status) noexcept;
/// True when the region can be opened read-only (closed again at once).
bool driverRegionExists(const char* name);

} // namespace tavrin
