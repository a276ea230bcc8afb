#pragma once

namespace tavrin {

/// An sRGB colour with alpha, each component 0 ... 1. Plain value; any thread.
struct RGBAColor {
    double r = 0.0;
    double g = 0.0;
    double b = 0.0;
    double a = 1.0;

    bool operator==(const RGBAColor&) const = default;
};

} // namespace tavrin
