#pragma once

#include <cstdint>
#include <vector>

namespace tavrin {

/// The largest of the last `window` magnitudes, for a whole block at once: what
/// SlidingMaximum::push() returns value by value, without its data-dependent branches.
/// The values must not be negative (they are peaks); before `window` values have come,
/// the missing ones count as 0, so the result equals SlidingMaximum's from its clear().
///
/// A block's maxima come from power-of-two windows doubled in place over the history and
/// the block, then two overlapping ones per output: each pass is branch-free and runs as
/// vector code.
///
/// Threading: setWindow() allocates and runs off the render thread; process() and clear()
/// allocate nothing.
class BlockPeakHold {
public:
    /// [main thread] Holds each value for `window` (at least 1) values, in blocks of at
    /// most `maxBlock` (at least 1); clears.
    void setWindow(std::int64_t window, std::int64_t maxBlock);
    void clear() noexcept;
    /// out[i] = the largest of the `window` values up to and including in[i].
    /// `frames` <= the maxBlock given; `in` and `out` may be the same array.
    void process(const float* in, float* out, std::int64_t frames) noexcept;

private:
    std::int64_t window_ = 1;
    std::int64_t maxBlock_ = 0;
    std::vector<float> line_; ///< window − 1 older values, then the block
    std::vector<float> work_;
};

} // namespace tavrin
