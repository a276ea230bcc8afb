#pragma once

#include "platform/pipewire/PipeWireTestSession.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <vector>

namespace tavrin::test {

/// The tone whose pitch live tests judge.
inline constexpr double kPitchTone = 1000;
/// 10 ms: a whole number of periods of the tone and of any tone on a 100 Hz grid, so other
/// tones on that grid do not move its phase.
inline constexpr std::size_t kPitchWindow = 480;
/// 100 ms, the blocks a stretch is judged in.
inline constexpr std::size_t kPitchBlock = 4800;

/// The tone's frequency in one block of `channel` of stereo `block`, from the slope of its
/// phase over 10 ms windows; nothing for a block broken by a dropout or by a jump of its
/// phase (a lost or repeated period: a glitch, not a pitch).
inline std::optional<double> blockFrequency(const std::vector<float>& block,
                                            std::size_t channel = 0) {
    if (brokenByDropout(block, 2))
        return std::nullopt;
    const std::size_t windows = block.size() / 2 / kPitchWindow;
    if (windows < 2)
        return std::nullopt;
    std::vector<double> phase;
    for (std::size_t w = 0; w < windows; ++w) {
        double re = 0, im = 0;
        for (std::size_t n = 0; n < kPitchWindow; ++n) {
            const double x = block[2 * (w * kPitchWindow + n) + channel];
            const double a = 2 * M_PI * kPitchTone * double(w * kPitchWindow + n) / kSessionRate;
            re += x * std::cos(a);
            im -= x * std::sin(a);
        }
        double p = std::atan2(im, re);
        if (!phase.empty()) // unwrapped
            p += 2 * M_PI * std::round((phase.back() - p) / (2 * M_PI));
        phase.push_back(p);
    }
    // Least squares over the windows: radians per window.
    const double n = double(windows);
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (std::size_t w = 0; w < windows; ++w) {
        sx += double(w);
        sy += phase[w];
        sxx += double(w) * double(w);
        sxy += double(w) * phase[w];
    }
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    const double intercept = (sy - slope * sx) / n;
    for (std::size_t w = 0; w < windows; ++w)
        if (std::abs(phase[w] - (intercept + slope * double(w))) > 0.05)
            return std::nullopt;
    return kPitchTone + slope / (2 * M_PI) * kSessionRate / double(kPitchWindow);
}

/// The blocks of a stretch: their frequencies, and how many were broken.
struct Pitch {
    std::vector<double> frequencies;
    std::size_t broken = 0;
    double worstError() const {
        double worst = 0;
        for (const auto f : frequencies)
            worst = std::max(worst, std::abs(f - kPitchTone) / kPitchTone);
        return worst;
    }
};
inline Pitch pitch(const std::vector<float>& frames) {
    Pitch p;
    for (std::size_t b = 0; (b + 1) * kPitchBlock * 2 <= frames.size(); ++b) {
        const std::vector<float> block(frames.begin() + std::ptrdiff_t(b * kPitchBlock * 2),
                                       frames.begin() + std::ptrdiff_t((b + 1) * kPitchBlock * 2));
        if (const auto f = blockFrequency(block))
            p.frequencies.push_back(*f);
        else
            ++p.broken;
    }
    return p;
}

} // namespace tavrin::test
