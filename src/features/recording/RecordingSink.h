#pragma once

#include <cstdint>
#include <filesystem>

namespace tavrin {

/// Turns blocks of processed audio (interleaved stereo 32-bit float at the chain's
/// rate, any block size) into one file.
///
/// Calling order: construction, any number of write()s, one finish(). A write of zero
/// or fewer frames, a write after finish() and a second finish() do nothing. After a
/// write or finish has thrown, the sink is failed: further calls do nothing and its
/// destruction deletes the unfinished file. A sink destroyed without finish() (quit
/// during a take) finishes the file as well as it can and keeps it; if that fails, the
/// file is deleted. A file only ever appears under its name complete.
///
/// Threading: one thread at a time (the recording worker's); not real-time safe.
class RecordingSink {
public:
    virtual ~RecordingSink() = default;
    /// Encodes `frameCount` frames (2 × frameCount floats). Throws UserFacingError.
    virtual void write(const float* interleaved, std::int64_t frameCount) = 0;
    /// Completes the file and gives it its name. Throws UserFacingError.
    virtual void finish() = 0;
    /// Where the finished file is: the requested path, or the next free name in the
    /// same folder when another file took that name during the recording. Empty until
    /// the file was finished.
    virtual std::filesystem::path finishedPath() const = 0;
};

} // namespace tavrin
