#include "devices/CaptureAgeMeter.h"

namespace tavrin {

namespace {
// The host clock counts nanoseconds (timebase 1/1), so ticks convert to seconds
// directly; kept as a named ratio where the platform would ask for its timebase.
constexpr double kTicksToNanoseconds = 1.0;
} // namespace

void CaptureAgeMeter::record(const platform::audio::AudioTimeStamp& inputTime) noexcept {
    if (inputTime.hostTime == 0 || !inputTime.hostTimeValid()) {
        timestamplessCallbacks_.store(timestamplessCallbacks_.load(std::memory_order_relaxed) + 1,
                                      std::memory_order_relaxed);
        return;
    }
    const std::uint64_t now = platform::audio::hostTimeNow();
    const std::uint64_t age = now > inputTime.hostTime ? now - inputTime.hostTime : 0;
    lastTicks_.store(age, std::memory_order_relaxed);
    const double smoothed = smoothedTicks_.load(std::memory_order_relaxed);
    smoothedTicks_.store(smoothed == 0.0 ? double(age) : smoothed + (double(age) - smoothed) * 0.05,
                         std::memory_order_relaxed);
}

double CaptureAgeMeter::seconds() const noexcept {
    const double ticks = smoothedTicks();
    return ticks > 0 ? ticks * kTicksToNanoseconds / 1e9 : 0.0;
}

} // namespace tavrin
