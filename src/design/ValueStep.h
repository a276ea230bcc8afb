#pragma once

#include <Qt>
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

/// Up and Right increase (1), Down and Left decrease (-1); 0 for other keys.
inline int arrowKeyDirection(int key) {
    switch (key) {
    case Qt::Key_Up:
    case Qt::Key_Right:
        return 1;
    case Qt::Key_Down:
    case Qt::Key_Left:
        return -1;
    default:
        return 0;
    }
}

} // namespace tavrin::design
