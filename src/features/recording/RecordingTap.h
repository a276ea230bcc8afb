#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace tavrin {

class VolumeEffect;

/// The pull side of the recorder ring, as the recording worker sees it: `read` copies up
/// to the requested stereo frames into the destination and returns how many it copied;
/// `available` returns the frames waiting. Both give 0 when there is nothing to read.
///
/// Threading: called only on the recording worker's thread (the ring's one consumer).
struct RecordingTap {
    std::function<std::uint32_t(float* destination, std::uint32_t frames)> read;
    std::function<std::uint32_t()> available;

    /// A tap over the volume stage's recorder ring; it keeps the stage (and with it the
    /// ring) alive for as long as the tap exists. A missing stage or ring reads nothing.
    static RecordingTap overRecordRing(std::shared_ptr<VolumeEffect> stage);
};

} // namespace tavrin
