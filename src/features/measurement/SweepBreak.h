#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace tavrin {

/// Where a recorded sweep stops being the sweep it should be: the first stretch of the
/// recording heard at another place in time (frames lost or repeated on the way, which a
/// buffer that keeps sounding hides from a dropout check) or not heard at all.
struct SweepBreak {
    /// The first frame of the recording that breaks.
    std::size_t frame = 0;
    /// The same moment as a frame of `expected`.
    std::size_t expectedFrame = 0;
    /// How many frames early the recording is heard from there (late when negative); 0
    /// when what follows matches nothing near.
    long framesEarly = 0;
};

/// Lines the recording (channel `channel` of `recorded`, `channels` interleaved) up with
/// `expected` at their first sounding frames (within 40 dB of each one's peak), to within 64 frames
/// at the best match of the first tenth of a second, then judges it block by block (1024 frames,
/// gain aside); the fades at both ends are too quiet to place and are not judged. Nothing when the
/// whole of it follows, or when nothing sounds. `expected` is what should arrive: the sweep itself,
/// or the sweep through a known room.
std::optional<SweepBreak> findSweepBreak(const std::vector<float>& recorded, std::size_t channels,
                                         std::size_t channel, const std::vector<float>& expected);

} // namespace tavrin
