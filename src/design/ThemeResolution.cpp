/*
 * Turns a theme's accent and curve colours into QColors that stand out against a light or dark
 * window background. The luminance and contrast arithmetic runs on RGBAColor doubles, and
 * conversion to QColor comes last, with a clamp of its components. resolveTheme() drives the rest:
 * clampContrast() for accent and curve, midTone() for the selection fill, and the system accent
 * where the theme sets none. The functions share no mutable state, and the preset list is a
 * constant built on first use.
 */
#include "design/ThemeResolution.h"

#include <algorithm>
#include <cmath>

namespace tavrin::design {
namespace {

double linearize(double c) noexcept {
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// The negated comparison sends NaN to 0 as well, because NaN > 0 is false.
double clamp01(double v) noexcept {
    if (!(v > 0.0))
        return 0.0;
    return v > 1.0 ? 1.0 : v;
}

double luminanceOf(const RGBAColor& c) noexcept {
    return relativeLuminance(c.r, c.g, c.b);
}

// Moves r, g and b the fraction u of the way to target, so u = 1 gives black or white. Opacity is
// clamped but never blended.
RGBAColor blended(const RGBAColor& c, double target, double u) noexcept {
    return {clamp01(c.r + (target - c.r) * u), clamp01(c.g + (target - c.g) * u),
            clamp01(c.b + (target - c.b) * u), clamp01(c.a)};
}

constexpr double kDarkBackgroundLuminance = 0.02;
constexpr double kLightBackgroundLuminance = 1.0;
// Against the light background 3:1 needs a luminance of at most 1.05 / 3 - 0.05 = 0.30; against
// the dark one at least 3 x 0.07 - 0.05 = 0.16.
constexpr double kMinimumRatio = 3.0;
constexpr double kIncreasedMinimumRatio = 4.5;
constexpr double kMidToneLuminance = 0.18;

} // namespace

double relativeLuminance(double r, double g, double b) noexcept {
    return 0.2126 * linearize(r) + 0.7152 * linearize(g) + 0.0722 * linearize(b);
}

double contrastRatio(double l1, double l2) noexcept {
    return (std::max(l1, l2) + 0.05) / (std::min(l1, l2) + 0.05);
}

RGBAColor clampContrast(const RGBAColor& color, double backgroundLuminance,
                        double minimumRatio) noexcept {
    double bestRatio = contrastRatio(luminanceOf(color), backgroundLuminance);
    if (bestRatio >= minimumRatio)
        return color;
    const double target = backgroundLuminance < 0.5 ? 1.0 : 0.0;
    RGBAColor best = color;
    for (int i = 1; i <= 24; ++i) {
        const RGBAColor candidate = blended(color, target, i / 24.0);
        const double ratio = contrastRatio(luminanceOf(candidate), backgroundLuminance);
        // Keeps the strongest contrast seen, for backgrounds where even white or black misses the
        // minimum: at luminance 0.4 white reaches only 1.05 / 0.45 = 2.33.
        if (ratio > bestRatio) {
            best = candidate;
            bestRatio = ratio;
        }
        if (ratio >= minimumRatio)
            return candidate;
    }
    return best;
}

RGBAColor midTone(const RGBAColor& color) noexcept {
    const double l = luminanceOf(color);
    if (std::abs(l - kMidToneLuminance) < 0.0001)
        return color;
    const bool above = l > kMidToneLuminance;
    const double target = above ? 0.0 : 1.0;
    double lo = 0.0;
    double hi = 1.0;
    RGBAColor candidate = color;
    for (int i = 0; i < 24; ++i) {
        const double t = (lo + hi) / 2.0;
        candidate = blended(color, target, t);
        const bool candidateAbove = luminanceOf(candidate) > kMidToneLuminance;
        // Bisection: lo stays on the colour's own side of 0.18 and hi on the far side, so the
        // crossing lies between them. 24 halvings shrink that gap to about 6e-8.
        if (candidateAbove == above)
            lo = t;
        else
            hi = t;
    }
    return candidate;
}

QColor toQColor(const RGBAColor& c) {
    // QColor stores 16-bit components; out-of-range values from hand-edited state are
    // clamped here only for display.
    return QColor::fromRgbF(float(clamp01(c.r)), float(clamp01(c.g)), float(clamp01(c.b)),
                            float(clamp01(c.a)));
}

RGBAColor fromQColor(const QColor& color) {
    const QColor rgb = color.toRgb();
    return {clamp01(rgb.redF()), clamp01(rgb.greenF()), clamp01(rgb.blueF()),
            clamp01(rgb.alphaF())};
}

ResolvedTheme ResolvedTheme::systemDefault(const QColor& systemAccent) {
    return {systemAccent, systemAccent, false, systemAccent, std::nullopt};
}

ResolvedTheme resolveTheme(const Theme& theme, ColorScheme scheme, bool increaseContrast,
                           const QColor& systemAccent) {
    const double background =
        scheme == ColorScheme::dark ? kDarkBackgroundLuminance : kLightBackgroundLuminance;
    const double minimum = increaseContrast ? kIncreasedMinimumRatio : kMinimumRatio;
    ResolvedTheme resolved;
    resolved.accent =
        theme.accent ? toQColor(clampContrast(*theme.accent, background, minimum)) : systemAccent;
    // Without a curve colour the curve follows the accent as already adjusted, so both match.
    resolved.curve =
        theme.curve ? toQColor(clampContrast(*theme.curve, background, minimum)) : resolved.accent;
    if (theme.accent) {
        resolved.selectionFill = toQColor(midTone(*theme.accent));
        // The tint takes the raw accent, without the contrast adjustment, and is filled in even
        // when tintBackground is false.
        resolved.backgroundTint = toQColor(*theme.accent);
    } else {
        // The round trip yields an RGB colour even if the system accent is held in another colour
        // model.
        resolved.backgroundTint = toQColor(fromQColor(systemAccent));
    }
    resolved.tintBackground = theme.tintBackground;
    return resolved;
}

const std::vector<ThemePreset>& builtInThemePresets() {
    // Initialised once, on the first call, so the returned reference stays valid until program
    // exit.
    static const std::vector<ThemePreset> presets = {
        {QStringLiteral("system"), QStringLiteral("System"), std::nullopt},
        {QStringLiteral("graphite"), QStringLiteral("Graphite"), RGBAColor{0.42, 0.45, 0.50, 1.0}},
        {QStringLiteral("ocean"), QStringLiteral("Ocean"), RGBAColor{0.00, 0.48, 0.80, 1.0}},
        {QStringLiteral("sunset"), QStringLiteral("Sunset"), RGBAColor{0.95, 0.42, 0.16, 1.0}},
        {QStringLiteral("forest"), QStringLiteral("Forest"), RGBAColor{0.16, 0.58, 0.32, 1.0}},
        {QStringLiteral("royal"), QStringLiteral("Royal"), RGBAColor{0.45, 0.30, 0.85, 1.0}},
        {QStringLiteral("ruby"), QStringLiteral("Ruby"), RGBAColor{0.83, 0.18, 0.34, 1.0}},
    };
    return presets;
}

} // namespace tavrin::design
