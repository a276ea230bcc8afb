#include "selfcheck/SelfCheckSignals.h"

#include <charconv>
#include <cmath>

namespace tavrin::selfcheck {

double leftChannelRMS(std::span<const float> interleavedStereo, std::int64_t fromFrame) {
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

std::string shortestFloatText(float value) {
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, error == std::errc() ? end : buffer);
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
