#include "features/measurement/SweepBreak.h"

#include <algorithm>
#include <cmath>

namespace tavrin {

std::optional<SweepBreak> findSweepBreak(const std::vector<float>& recorded, std::size_t channels,
                                         std::size_t channel, const std::vector<float>& expected) {
    constexpr std::size_t kBlock = 1024;
    constexpr std::size_t kFade = 960;
    constexpr std::size_t kPlaceFrames = 4800;
    if (channels == 0 || channel >= channels)
        return std::nullopt;
    const std::size_t frames = recorded.size() / channels;
    const auto at = [&](std::size_t frame) {
        return recorded[frame * channels + channel];
    };
    // Sounding: within 40 dB of its own peak, above a noise floor either may carry.
    float heardPeak = 0, expectedPeak = 0;
    for (std::size_t f = 0; f < frames; ++f)
        heardPeak = std::max(heardPeak, std::fabs(at(f)));
    for (const float v : expected)
        expectedPeak = std::max(expectedPeak, std::fabs(v));
    std::size_t heardAt = 0;
    while (heardAt < frames && !(std::fabs(at(heardAt)) > 0.01f * heardPeak))
        ++heardAt;
    const auto playedAt =
        std::size_t(std::find_if(expected.begin(), expected.end(),
                                 [&](float v) { return std::fabs(v) > 0.01f * expectedPeak; }) -
                    expected.begin());
    if (heardAt >= frames || playedAt >= expected.size())
        return std::nullopt;
    // How alike the recording's frames from `from` and the expected ones from `from - lag`
    // are, gain aside.
    const auto likeness = [&](std::size_t from, long lag, std::size_t n) {
        double xy = 0, xx = 0, yy = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const long j = long(from + i) - lag;
            if (from + i >= frames || j < 0 || std::size_t(j) >= expected.size())
                return 0.0;
            const double x = at(from + i);
            const double y = expected[std::size_t(j)];
            xy += x * y;
            xx += x * x;
            yy += y * y;
        }
        return xx > 0 && yy > 0 ? xy * xy / (xx * yy) : 0.0;
    };
    const auto bestLag = [&](std::size_t from, long around, long reach, std::size_t n) {
        long best = around;
        double bestLikeness = 0;
        for (long lag = around - reach; lag <= around + reach; ++lag)
            if (const double l = likeness(from, lag, n); l > bestLikeness) {
                bestLikeness = l;
                best = lag;
            }
        return std::pair{best, bestLikeness};
    };
    const long lag = bestLag(heardAt, long(heardAt) - long(playedAt), 64, kPlaceFrames).first;
    for (std::size_t from = heardAt + kFade;
         long(from + kBlock + kFade) - lag <= long(expected.size()); from += kBlock) {
        if (likeness(from, lag, kBlock) >= 0.8)
            continue;
        // Placed past the block that holds the break, over a stretch long enough that the
        // sweep's rising pitch tells one place in it from another.
        const auto [moved, how] = bestLag(from + kBlock, lag, long(kPlaceFrames), kPlaceFrames);
        return SweepBreak{from, std::size_t(std::max(0L, long(from) - lag)),
                          how >= 0.8 ? lag - moved : 0};
    }
    return std::nullopt;
}

} // namespace tavrin
