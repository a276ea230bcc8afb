#pragma once

#include <algorithm>

namespace tavrin::design {

// Keyboard and accessibility steps of the value controls. A step moves the value by
// `step` and stops at the bound it moves toward; it never moves a value that lies
// beyond the range (set from outside) back toward it in the opposite direction, so
// stepping up never lowers a value and stepping down never raises one.

inline double stepUp(double value, double step, double lower, double upper) {
    return std::max(value, std::clamp(value + step, lower, upper));
}

inline double stepDown(double value, double step, double lower, double upper) {
    return std::min(value, std::clamp(value - step, lower, upper));
}

} // namespace tavrin::design
