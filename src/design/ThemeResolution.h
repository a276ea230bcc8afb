#pragma once

#include "state/RGBAColor.h"
#include "state/Theme.h"

#include <QColor>
#include <QString>
#include <optional>
#include <vector>

namespace tavrin::design {

/// The two appearances a window can be drawn in.
enum class ColorScheme { light, dark };

/// WCAG 2.0 relative luminance of sRGB components (0.03928 threshold).
double relativeLuminance(double r, double g, double b) noexcept;
/// (max + 0.05) / (min + 0.05) of two luminances: 1 ... 21.
double contrastRatio(double l1, double l2) noexcept;
/// The colour pushed toward white (dark backgrounds) or black (light backgrounds) in
/// 24 steps until it reaches `minimumRatio` against `backgroundLuminance`; unchanged
/// (opacity included) when it already does.
RGBAColor clampContrast(const RGBAColor& color, double backgroundLuminance,
                        double minimumRatio) noexcept;
/// The colour blended toward black or white to a luminance of 0.18 (24 halvings).
RGBAColor midTone(const RGBAColor& color) noexcept;

QColor toQColor(const RGBAColor& color);
/// Components clamped to 0 ... 1 (NaN gives 0).
RGBAColor fromQColor(const QColor& color);

/// A theme resolved for one appearance. `selectionFill` absent: the platform's
/// selection colour.
struct ResolvedTheme {
    QColor accent;
    QColor curve;
    bool tintBackground = false;
    QColor backgroundTint;
    std::optional<QColor> selectionFill;

    bool operator==(const ResolvedTheme&) const = default;

    /// The system accent everywhere, no wash, no selection fill.
    static ResolvedTheme systemDefault(const QColor& systemAccent);
};

/// Resolves `theme` against the window background of `scheme` (luminance 0.02 dark,
/// 1.0 light) with a minimum ratio of 3:1, 4.5:1 with increased contrast. The system
/// accent is used as it is, never adjusted. Pure.
ResolvedTheme resolveTheme(const Theme& theme, ColorScheme scheme, bool increaseContrast,
                           const QColor& systemAccent);

/// A built-in accent choice; `accent` absent for the system entry.
struct ThemePreset {
    QString id;
    QString name;
    std::optional<RGBAColor> accent;
};

/// The seven built-in presets, system first.
const std::vector<ThemePreset>& builtInThemePresets();

} // namespace tavrin::design
