#pragma once

// moc cannot parse <concepts> when it is the first standard header it meets.
#ifndef Q_MOC_RUN
#include <concepts>
#endif

namespace tavrin {

/// Clamps a value that may come from outside (files, imports, user input) into
/// [lo, hi]. NaN maps to `fallback` (the field's default); +inf and -inf map to the
/// bounds. Use this instead of std::clamp/min/max wherever the input is not ours:
/// those let NaN through. Any thread.
template <std::floating_point T>
constexpr T clampOr(T value, T lo, T hi, T fallback) noexcept {
    if (value != value) {
        return fallback;
    }
    if (value < lo) {
        return lo;
    }
    if (value > hi) {
        return hi;
    }
    return value;
}

} // namespace tavrin
