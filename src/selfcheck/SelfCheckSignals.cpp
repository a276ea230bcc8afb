/*
 * Measures the level of interleaved stereo buffers and formats floats as text for the suites, with
 * no state kept between calls. Both RMS functions clamp the start frame and treat an empty range
 * in the same way.
 */
#include "selfcheck/SelfCheckSignals.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace tavrin::selfcheck {

double leftChannelRMS(std::span<const float> interleavedStereo, std::int64_t fromFrame) {
    // Integer division drops an unpaired last sample: 7 samples make 3 frames.
    const auto frames = std::int64_t(interleavedStereo.size() / 2);
    const std::int64_t first = std::max<std::int64_t>(0, fromFrame);
    if (first >= frames)
        return 0.0;
    double sum = 0.0;
    for (std::int64_t i = first; i < frames; ++i) {
        const double v = interleavedStereo[std::size_t(2 * i)];
        sum += v * v;
    }
    return std::sqrt(sum / double(frames - first));
}

double sharedChannelRMS(std::span<const float> interleavedStereo, std::int64_t fromFrame) {
    const auto frames = std::int64_t(interleavedStereo.size() / 2);
    const std::int64_t first = std::max<std::int64_t>(0, fromFrame);
    if (first >= frames)
        return 0.0;
    double left = 0.0;
    double right = 0.0;
    for (std::int64_t i = first; i < frames; ++i) {
        const double l = interleavedStereo[std::size_t(2 * i)];
        const double r = interleavedStereo[std::size_t(2 * i + 1)];
        left += l * l;
        right += r * r;
    }
    // The early return leaves at least one frame, so the divisor is not zero. Levels 1.0 and
    // 0.9998 differ by 0.0002, above the limit of 0.00012, and give NaN; 1.0 and 0.9999 pass and
    // the left level is returned. Two silent channels give 0, because the comparison is strict.
    left = std::sqrt(left / double(frames - first));
    right = std::sqrt(right / double(frames - first));
    // 0.001 dB is a relative 1.15e-4 in amplitude.
    if (std::fabs(left - right) > std::max(left, right) * 1.2e-4)
        return std::numeric_limits<double>::quiet_NaN();
    return left;
}

std::string shortestFloatText(float value) {
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, error == std::errc() ? end : buffer);
    // to_chars() writes 2.0 as "2", which becomes "2.0" here; "1e-07" already has an exponent and
    // stays, as do infinity and NaN.
    if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos)
        text += ".0";
    return text;
}

const char* buildArchitecture() {
#ifdef TAVRIN_BUILD_ARCHITECTURE
    return TAVRIN_BUILD_ARCHITECTURE;
#else
    return "unknown";
#endif
}

} // namespace tavrin::selfcheck
