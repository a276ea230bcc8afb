#pragma once

#include <cstdint>
#include <vector>

namespace tavrin {

/// The largest of the last `window` values pushed (a peak hold), in amortised constant
/// time per value: a ring of candidates that only falls from oldest to newest, each
/// with the index it arrived at.
///
/// Threading: setWindow() allocates and runs off the render thread; push() and clear()
/// allocate nothing.
class SlidingMaximum {
public:
    /// [main thread] Holds each value for `window` (at least 1) pushes; clears.
    void setWindow(std::int64_t window) {
        window_ = window > 1 ? window : 1;
        values_.assign(std::size_t(window_), 0.0f);
        stamps_.assign(std::size_t(window_), 0);
        clear();
    }
    void clear() noexcept {
        head_ = 0;
        count_ = 0;
        now_ = 0;
    }
    /// Adds `v` and returns the largest value among the last `window` pushes.
    float push(float v) noexcept {
        const auto size = std::int64_t(values_.size());
        if (size == 0)
            return v;
        // Candidates no larger than the newcomer can never be the maximum again.
        while (count_ > 0 && values_[slot(count_ - 1)] <= v)
            --count_;
        if (count_ > 0 && stamps_[slot(0)] + window_ <= now_) {
            if (++head_ == size)
                head_ = 0;
            --count_;
        }
        values_[slot(count_)] = v;
        stamps_[slot(count_)] = now_;
        ++count_;
        ++now_;
        return values_[slot(0)];
    }

private:
    // 0 <= i <= size and head_ < size: one wrap at most, without a division per call.
    std::size_t slot(std::int64_t i) const noexcept {
        const auto size = std::int64_t(values_.size());
        const std::int64_t j = head_ + i;
        return std::size_t(j >= size ? j - size : j);
    }

    std::vector<float> values_;
    std::vector<std::int64_t> stamps_;
    std::int64_t window_ = 1;
    std::int64_t head_ = 0;
    std::int64_t count_ = 0;
    std::int64_t now_ = 0;
};

} // namespace tavrin
