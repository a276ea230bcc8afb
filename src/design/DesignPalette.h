#pragma once

#include "design/ThemeResolution.h"

#include <QColor>
#include <QString>
#include <array>
#include <optional>
#include <string_view>

namespace tavrin::design {

/// The system hues, in token order (`eqBlue` ... `eqBrown`).
enum class Hue { blue, green, orange, pink, purple, teal, cyan, yellow, red, indigo, mint, brown };
inline constexpr int kHueCount = 12;

/// The colours that stand in for the platform's semantic colours, for one appearance.
/// Values follow the light, dark and increased-contrast variants of the usual system
/// palette, with the secondary and tertiary inks raised until text in them reads at
/// 4.5:1 on every background of its appearance; tokens never depend on the user's
/// accent. Pure data; any thread.
struct DesignPalette {
    std::array<QColor, kHueCount> hues;
    QColor textBackground;
    QColor controlBackground;
    QColor windowBackground;
    QColor separator;
    QColor primary;
    QColor secondary;
    QColor tertiary;
    QColor grey;
    QColor faintFill;     ///< primary colour at 4 %
    QColor subtleFill;    ///< primary colour at 6 %
    QColor hairline;      ///< white 20 % dark, black 18 % light
    QColor softHairline;  ///< white 12 % dark, black 10 % light
    QColor controlBorder; ///< the edge that shows an empty check box or an off switch: 3:1
    QColor systemAccent;

    QColor hue(Hue h) const { return hues[std::size_t(h)]; }

    static DesignPalette make(ColorScheme scheme, bool increasedContrast);
};

/// The colour with its opacity multiplied by `alpha` (tokens already carry opacity).
inline QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(float(color.alphaF() * alpha));
    return color;
}

/// Token name of a hue ("blue") and the reverse lookup.
std::string_view hueName(Hue hue) noexcept;
std::optional<Hue> hueFromName(std::string_view name) noexcept;

/// Band marker colours: blue, green, orange, purple, pink, cyan, yellow, indigo;
/// any index, negative ones included, wraps modulo 8.
Hue bandHue(int index) noexcept;

/// Connection kinds of a device, in their stored order.
enum class TransportType {
    builtIn,
    bluetooth,
    airplay,
    usb,
    hdmi,
    displayPort,
    thunderbolt,
    aggregate,
    multiOutput,
    virtualDevice,
    other
};
Hue transportTint(TransportType type) noexcept;
/// Raw values as stored ("builtIn", ..., "virtual", "other").
std::optional<TransportType> transportTypeFromRawValue(std::string_view raw) noexcept;

/// Text styles of the font tokens and their point sizes.
enum class TextStyle { caption, callout, subheadline, body, headline, title };
double textStylePointSize(TextStyle style) noexcept;
/// Style picked by `Font.eqMono(size:)`: <= 11 caption, <= 12.5 callout, else body.
TextStyle monoTextStyle(double size) noexcept;

} // namespace tavrin::design
