#pragma once

#include <cstdint>

namespace tavrin {

/// A stage of an effect chain: prepared for a rate and channel count, reset, and
/// asked to transform interleaved 32-bit float frames in place.
///
/// Threading: prepare() and reset() run on the configuring (main) thread and never
/// while process() of the same stage runs. process() runs on the real-time render
/// thread: it takes no lock, allocates nothing, makes no system call and does not
/// log. Every buffer process() touches is sized in construction or prepare().
///
/// Contract every stage honours:
///  - prepare() recomputes what depends on the rate, sizes per-channel state and sizes
///    any per-block scratch for `maxBlockFrames` frames; parameters (targets, settings)
///    survive it. The chain never hands a longer block (the render context splits
///    device requests); a stage called directly with a longer one works through it in
///    pieces of its scratch, so no frame is ever left unprocessed.
///  - reset() clears signal state and snaps smoothed values to their targets; it
///    does not allocate.
///  - process() with frames <= 0 or channels <= 0 leaves the buffer untouched. A
///    stage switched off glides to neutral, then returns without touching the buffer.
class AudioEffect {
public:
    virtual ~AudioEffect() = default;

    /// [main thread] May allocate.
    virtual void prepare(std::int64_t channels, double sampleRate, std::int64_t maxBlockFrames) = 0;
    /// [main thread] No allocation.
    virtual void reset() = 0;
    /// [audio thread] In place, interleaved by frame.
    virtual void process(float* buffer, std::int64_t frames, std::int64_t channels) noexcept = 0;
};

} // namespace tavrin
