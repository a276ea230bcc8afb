#include "engine/dsp/BlockPeakHold.h"

#include <algorithm>
#include <cstring>

namespace tavrin {

namespace {

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define TAVRIN_HOLD_CLONES __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#else
#define TAVRIN_HOLD_CLONES
#endif

// Blocks of constant width, which even the cheapest vectoriser turns into vector code.
constexpr std::int64_t kLanes = 16;

inline float larger(float a, float b) noexcept {
    return a < b ? b : a;
}

/// out[i] = larger(a[i], b[i]) for i < n.
TAVRIN_HOLD_CLONES
void pairwiseMax(const float* __restrict a, const float* __restrict b, float* __restrict out,
                 std::int64_t n) noexcept {
    std::int64_t i = 0;
    for (; i + kLanes <= n; i += kLanes)
        for (std::int64_t u = 0; u < kLanes; ++u)
            out[i + u] = larger(a[i + u], b[i + u]);
    for (; i < n; ++i)
        out[i] = larger(a[i], b[i]);
}

} // namespace

void BlockPeakHold::setWindow(std::int64_t window, std::int64_t maxBlock) {
    window_ = std::max<std::int64_t>(window, 1);
    maxBlock_ = std::max<std::int64_t>(maxBlock, 1);
    line_.assign(std::size_t(window_ - 1 + maxBlock_), 0.0f);
    work_.assign(2 * line_.size(), 0.0f);
}

void BlockPeakHold::clear() noexcept {
    std::fill(line_.begin(), line_.end(), 0.0f);
}

void BlockPeakHold::process(const float* in, float* out, std::int64_t frames) noexcept {
    if (maxBlock_ == 0) {
        if (in != out && frames > 0)
            std::memmove(out, in, sizeof(float) * std::size_t(frames));
        return;
    }
    const std::int64_t history = window_ - 1;
    std::int64_t span = 1;
    while (2 * span <= window_)
        span *= 2;
    for (std::int64_t done = 0; done < frames;) {
        const std::int64_t n = std::min(frames - done, maxBlock_);
        float* line = line_.data();
        std::memcpy(line + history, in + done, sizeof(float) * std::size_t(n));
        // Doubling: after the pass for width w, src[i] is the largest of line[i, i + w).
        const std::int64_t length = history + n;
        float* ping = work_.data();
        float* pong = ping + line_.size();
        const float* src = line;
        std::int64_t valid = length;
        for (std::int64_t w = 1; w < span; w *= 2) {
            valid -= w;
            pairwiseMax(src, src + w, ping, valid);
            src = ping;
            std::swap(ping, pong);
        }
        // Two windows of `span` cover the `window` values that end at each output.
        pairwiseMax(src, src + (window_ - span), out + done, n);
        std::memmove(line, line + n, sizeof(float) * std::size_t(history));
        done += n;
    }
}

} // namespace tavrin
