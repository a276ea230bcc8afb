/*
 * Builds the colours of one appearance and maps names, band indices, device kinds and text sizes
 * onto the kit's tokens. A palette comes from one of four hue tables plus a black or white ink at
 * varying opacity. The band and transport lookups yield a Hue rather than a colour, so the caller
 * resolves it through the palette of the current appearance. Nothing here keeps mutable state, but
 * several lookups rely on array positions matching enumerator values.
 */
#include "design/DesignPalette.h"

namespace tavrin::design {
namespace {

using Hues = std::array<QColor, kHueCount>;

// blue, green, orange, pink, purple, teal, cyan, yellow, red, indigo, mint, brown
const Hues kLight = {QColor(0, 122, 255),  QColor(52, 199, 89),  QColor(255, 149, 0),
                     QColor(255, 45, 85),  QColor(175, 82, 222), QColor(48, 176, 199),
                     QColor(50, 173, 230), QColor(255, 204, 0),  QColor(255, 59, 48),
                     QColor(88, 86, 214),  QColor(0, 199, 190),  QColor(162, 132, 94)};
// All four tables must follow the enumerator order of Hue, because DesignPalette::hue() indexes by
// enumerator value. A table with too few entries would still compile and leave invalid colours at
// its end.
const Hues kDark = {QColor(10, 132, 255),  QColor(48, 209, 88),  QColor(255, 159, 10),
                    QColor(255, 55, 95),   QColor(191, 90, 242), QColor(64, 200, 224),
                    QColor(100, 210, 255), QColor(255, 214, 10), QColor(255, 69, 58),
                    QColor(94, 92, 230),   QColor(99, 230, 226), QColor(172, 142, 104)};
const Hues kLightHigh = {QColor(0, 64, 221),  QColor(36, 138, 61),  QColor(201, 52, 0),
                         QColor(211, 15, 69), QColor(137, 68, 171), QColor(0, 130, 153),
                         QColor(0, 113, 164), QColor(178, 80, 0),   QColor(215, 0, 21),
                         QColor(54, 52, 163), QColor(12, 129, 123), QColor(127, 101, 69)};
const Hues kDarkHigh = {QColor(64, 156, 255),  QColor(48, 219, 91),   QColor(255, 179, 64),
                        QColor(255, 100, 130), QColor(218, 143, 255), QColor(93, 230, 255),
                        QColor(112, 215, 255), QColor(255, 212, 38),  QColor(255, 105, 97),
                        QColor(125, 122, 255), QColor(102, 212, 207), QColor(181, 148, 105)};

// Same order as Hue again: the position serves as the enumerator in both directions.
constexpr std::array<std::string_view, kHueCount> kHueNames = {
    "blue", "green",  "orange", "pink",   "purple", "teal",
    "cyan", "yellow", "red",    "indigo", "mint",   "brown"};

} // namespace

DesignPalette DesignPalette::make(ColorScheme scheme, bool increasedContrast) {
    const bool dark = scheme == ColorScheme::dark;
    DesignPalette p;
    p.hues =
        dark ? (increasedContrast ? kDarkHigh : kDark) : (increasedContrast ? kLightHigh : kLight);
    // The ink is opaque and withAlpha multiplies opacities, so each factor below is the final
    // opacity.
    const QColor ink = dark ? QColor(255, 255, 255) : QColor(0, 0, 0);
    if (dark) {
        p.textBackground = QColor(30, 30, 30);
        p.controlBackground = increasedContrast ? QColor(36, 36, 36) : QColor(44, 44, 46);
        p.windowBackground = QColor(40, 40, 40);
    } else {
        p.textBackground = QColor(255, 255, 255);
        p.controlBackground = QColor(255, 255, 255);
        p.windowBackground = QColor(236, 236, 236);
    }
    // Tertiary text carries real content (explanations, table headers, footnotes), so
    // it keeps 4.5:1 too; it stays a step lighter than secondary.
    p.primary = withAlpha(ink, increasedContrast ? 1.0 : 0.85);
    p.secondary = withAlpha(ink, increasedContrast ? 0.78 : 0.64);
    // On the light window grey of 236, black at 0.56 leaves 236 * 0.44, about 104, which gives a
    // contrast of roughly 4.7:1.
    p.tertiary = withAlpha(ink, increasedContrast ? 0.66 : dark ? 0.52 : 0.56);
    p.separator = withAlpha(ink, increasedContrast ? 0.35 : 0.10);
    p.grey = dark ? QColor(152, 152, 157) : QColor(142, 142, 147);
    p.faintFill = withAlpha(ink, 0.04);
    p.subtleFill = withAlpha(ink, 0.06);
    // Unlike the separator, the hairlines and faint fills ignore increased contrast.
    p.hairline = withAlpha(ink, dark ? 0.20 : 0.18);
    p.softHairline = withAlpha(ink, dark ? 0.12 : 0.10);
    p.controlBorder = withAlpha(ink, increasedContrast ? 0.60 : dark ? 0.42 : 0.46);
    // Reads p.hues, so it must come after the table is chosen. DesignTheme::refresh replaces it
    // when the system reports a valid accent.
    p.systemAccent = p.hue(Hue::blue);
    return p;
}

std::string_view hueName(Hue hue) noexcept {
    return kHueNames[std::size_t(hue)];
}

// Exact, case-sensitive match. "grey" is not a hue and gives nullopt; DesignTheme::hue handles it
// before calling here.
std::optional<Hue> hueFromName(std::string_view name) noexcept {
    for (int i = 0; i < kHueCount; ++i)
        if (kHueNames[std::size_t(i)] == name)
            return Hue(i);
    return std::nullopt;
}

Hue bandHue(int index) noexcept {
    static constexpr std::array<Hue, 8> kBands = {Hue::blue, Hue::green, Hue::orange, Hue::purple,
                                                  Hue::pink, Hue::cyan,  Hue::yellow, Hue::indigo};
    // In C++ the remainder of a negative number is negative, hence the added 8: -1 gives -1, then
    // 7, which is indigo; 8 gives 0, blue.
    return kBands[std::size_t(((index % 8) + 8) % 8)];
}

// Tints are not unique: aggregate and virtual devices share cyan, built-in and other share blue.
Hue transportTint(TransportType type) noexcept {
    switch (type) {
    case TransportType::builtIn:
        return Hue::blue;
    case TransportType::bluetooth:
        return Hue::indigo;
    case TransportType::airplay:
        return Hue::pink;
    case TransportType::usb:
        return Hue::orange;
    case TransportType::hdmi:
        return Hue::green;
    case TransportType::displayPort:
        return Hue::teal;
    case TransportType::thunderbolt:
        return Hue::purple;
    case TransportType::aggregate:
        return Hue::cyan;
    case TransportType::multiOutput:
        return Hue::mint;
    case TransportType::virtualDevice:
        return Hue::cyan;
    case TransportType::other:
        return Hue::blue;
    }
    // Reached only by a value outside the enumerators.
    return Hue::blue;
}

std::optional<TransportType> transportTypeFromRawValue(std::string_view raw) noexcept {
    // Positions must match TransportType, since the index is cast to it. "virtual" at 9 stands for
    // virtualDevice, so the spelling can differ from the enumerator.
    static constexpr std::array<std::string_view, 11> kRaw = {
        "builtIn",     "bluetooth", "airplay",     "usb",     "hdmi", "displayPort",
        "thunderbolt", "aggregate", "multiOutput", "virtual", "other"};
    for (std::size_t i = 0; i < kRaw.size(); ++i)
        if (kRaw[i] == raw)
            return TransportType(i);
    return std::nullopt;
}

double textStylePointSize(TextStyle style) noexcept {
    switch (style) {
    case TextStyle::caption:
        return 10.0;
    case TextStyle::callout:
        return 12.0;
    case TextStyle::subheadline:
        return 11.0;
    case TextStyle::body:
        return 13.0;
    case TextStyle::headline:
        return 13.0;
    case TextStyle::title:
        return 22.0;
    }
    return 13.0;
}

// Together with textStylePointSize this snaps a requested size to 10, 12 or 13: a request for 11
// yields 10, and 20 yields 13.
TextStyle monoTextStyle(double size) noexcept {
    if (size <= 11.0)
        return TextStyle::caption;
    if (size <= 12.5)
        return TextStyle::callout;
    return TextStyle::body;
}

} // namespace tavrin::design
