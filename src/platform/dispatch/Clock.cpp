/*
 * Every clock reading goes through one helper that turns a clock id into seconds as a double.
 */
#include "platform/dispatch/Dispatch.h"

#include <ctime>

namespace tavrin::platform::dispatch {

namespace {

double secondsOf(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    // 2 s and 500000000 ns give 2.5.
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

} // namespace

double Clock::continuousNow() {
    return secondsOf(CLOCK_BOOTTIME);
}

double Clock::uptime() {
    return secondsOf(CLOCK_MONOTONIC);
}

// Can jump either way when the system time is set, so differences between readings may be
// negative.
double Clock::wallNow() {
    return secondsOf(CLOCK_REALTIME);
}

} // namespace tavrin::platform::dispatch
