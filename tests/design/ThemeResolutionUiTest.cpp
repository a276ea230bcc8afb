/*
 * Checks how a stored Theme becomes the colours on screen. The path starts with the pure functions
 * clampContrast and midTone, goes on to resolveTheme, which applies them for one colour scheme,
 * and ends in DesignTheme, which resolves again when the desktop or the forced appearance changes
 * and builds a QPalette from the result. The JSON form of Theme is tested on the way. The early
 * tests hand a background luminance to clampContrast themselves, 0.02 for dark and 1.0 for light,
 * and their expected steps and ratios hold for those two numbers only.
 */
#include "design/DesignTheme.h"
#include "design/ThemeResolution.h"
#include "state/ThemeJson.h"

#include <QGuiApplication>
#include <QPalette>
#include <gtest/gtest.h>
#include <optional>

namespace tavrin::design {
namespace {

// Uses the same two background luminances as the clamp test below. If one changes without the
// other, the expected ratios no longer belong to the clamped colours.
double ratioOn(const RGBAColor& c, ColorScheme scheme) {
    return contrastRatio(relativeLuminance(c.r, c.g, c.b),
                         scheme == ColorScheme::dark ? 0.02 : 1.0);
}

struct ClampCase {
    const char* name;
    RGBAColor color;
    ColorScheme scheme;
    // Selects the minimum the clamp must reach: 4.5 when true, 3.0 when false.
    bool increased;
    double expectedRatio; // 0: unchanged
    int step;             // the blend step that reached the ratio (0: unchanged)
};

class ContrastClamp : public ::testing::TestWithParam<ClampCase> {};

// The clamp blends a colour towards white on a dark background and towards black on a light one,
// in steps of 1/24, and stops at the first step that meets the minimum. A colour that already
// meets it must come back exactly equal, so step 0 returns early and expectedRatio is not read.
TEST_P(ContrastClamp, liftsOrLowersToTheMinimumAtTheStatedStep) {
    const ClampCase& c = GetParam();
    const double background = c.scheme == ColorScheme::dark ? 0.02 : 1.0;
    const RGBAColor out = clampContrast(c.color, background, c.increased ? 4.5 : 3.0);
    if (c.step == 0) {
        EXPECT_EQ(out, c.color);
        return;
    }
    const double target = background < 0.5 ? 1.0 : 0.0;
    // For nearBlackDark, step 11 gives u = 0.458 and red 0.02 + 0.98 * 0.458 = 0.469, a ratio of
    // 3.39. Step 10 would give about 2.9, still under 3.
    const double u = c.step / 24.0;
    EXPECT_NEAR(out.r, c.color.r + (target - c.color.r) * u, 1e-12);
    EXPECT_NEAR(out.b, c.color.b + (target - c.color.b) * u, 1e-12);
    EXPECT_NEAR(ratioOn(out, c.scheme), c.expectedRatio, 0.01);
}

// The instantiated suite is called Cases/ContrastClamp, so the plain ContrastClamp test further
// down does not clash with it. The name of a case becomes part of the test name, so it must be
// unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ContrastClamp,
    ::testing::Values(
        ClampCase{"nearBlackDark", {0.02, 0.02, 0.04, 1}, ColorScheme::dark, false, 3.39, 11},
        ClampCase{"nearBlackDarkHigh", {0.02, 0.02, 0.04, 1}, ColorScheme::dark, true, 5.14, 14},
        ClampCase{"nearBlackLight", {0.02, 0.02, 0.04, 1}, ColorScheme::light, false, 0, 0},
        ClampCase{"nearWhiteLight", {0.98, 0.98, 0.97, 1}, ColorScheme::light, false, 3.13, 10},
        ClampCase{"nearWhiteLightHigh", {0.98, 0.98, 0.97, 1}, ColorScheme::light, true, 4.78, 13},
        ClampCase{"nearWhiteDark", {0.98, 0.98, 0.97, 1}, ColorScheme::dark, false, 0, 0},
        ClampCase{"blackDark", {0, 0, 0, 1}, ColorScheme::dark, false, 3.25, 11},
        ClampCase{"whiteLight", {1, 1, 1, 1}, ColorScheme::light, false, 3.005, 10},
        ClampCase{"oceanDark", {0, 0.48, 0.80, 1}, ColorScheme::dark, false, 0, 0},
        ClampCase{"oceanLight", {0, 0.48, 0.80, 1}, ColorScheme::light, false, 0, 0},
        ClampCase{"oceanDarkHigh", {0, 0.48, 0.80, 1}, ColorScheme::dark, true, 4.638, 5},
        ClampCase{"oceanLightHigh", {0, 0.48, 0.80, 1}, ColorScheme::light, true, 4.826, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// An opacity of 1.7 is out of range. It passes through when the colour needs no change, and is cut
// to 1.0 once the clamp has to build a new colour.
TEST(ContrastClamp, unchangedColourKeepsOpacityAdjustedOneIsClamped) {
    const RGBAColor loud{0, 0.48, 0.80, 1.7};
    EXPECT_EQ(clampContrast(loud, 1.0, 3.0).a, 1.7);
    EXPECT_EQ(clampContrast({0.02, 0.02, 0.04, 1.7}, 0.02, 3.0).a, 1.0);
}

TEST(MidTone, anyAccentLandsOnLuminanceEighteenPercent) {
    for (const ThemePreset& preset : builtInThemePresets()) {
        // A preset may have no accent; dereferencing the empty optional would be undefined.
        if (!preset.accent)
            continue;
        const RGBAColor m = midTone(*preset.accent);
        EXPECT_NEAR(relativeLuminance(m.r, m.g, m.b), 0.18, 1e-5) << preset.id.toStdString();
    }
    // Ocean is slightly brighter than 0.18, about 0.184, so green and blue both shrink by about
    // one percent: 0.48 to 0.475 and 0.80 to 0.792.
    const RGBAColor ocean = midTone({0, 0.48, 0.80, 1});
    EXPECT_NEAR(ocean.g, 0.475, 0.002);
    EXPECT_NEAR(ocean.b, 0.792, 0.002);
}

TEST(ResolveTheme, defaultThemeUsesTheSystemAccentUnadjusted) {
    const QColor system(250, 250, 250); // would fail any contrast test
    // Without a stored accent the system colour is passed on as it is, even with increased
    // contrast asked for. There is then no selection fill either.
    const ResolvedTheme r = resolveTheme(Theme{}, ColorScheme::light, true, system);
    EXPECT_EQ(r.accent, system);
    EXPECT_EQ(r.curve, system);
    EXPECT_FALSE(r.selectionFill.has_value());
    EXPECT_FALSE(r.tintBackground);
}

// One stored accent feeds two paths. The accent and, with no curve of its own, the curve get the
// clamped colour; the background tint gets the stored colour and the selection fill its mid-tone.
TEST(ResolveTheme, curveFollowsAdjustedAccentAndStoredAccentFeedsTintAndSelection) {
    Theme theme;
    theme.accent = RGBAColor{0.98, 0.98, 0.97, 1};
    theme.tintBackground = true;
    const ResolvedTheme r = resolveTheme(theme, ColorScheme::light, false, Qt::blue);
    // Step 10 towards black leaves 0.98 * 14/24, about 0.57.
    EXPECT_LT(r.accent.redF(), 0.9);
    EXPECT_EQ(r.curve, r.accent);
    EXPECT_EQ(r.backgroundTint, toQColor(*theme.accent));
    ASSERT_TRUE(r.selectionFill);
    const RGBAColor fill = fromQColor(*r.selectionFill);
    EXPECT_NEAR(relativeLuminance(fill.r, fill.g, fill.b), 0.18, 2e-3);
    EXPECT_TRUE(r.tintBackground);

    // A stored curve colour no longer follows the accent but is clamped in the same way: 0.02
    // rises to 0.469 at step 11.
    theme.curve = RGBAColor{0.02, 0.02, 0.04, 1};
    const ResolvedTheme dark = resolveTheme(theme, ColorScheme::dark, false, Qt::blue);
    EXPECT_NEAR(dark.curve.redF(), 0.469, 0.003);
}

TEST(ResolveTheme, usesThreeToOneAndFourAndAHalfToOneAgainstTheWindow) {
    Theme white;
    white.accent = RGBAColor{1, 1, 1, 1};
    // Pure white on the light window stops at grey 14/24, the first step reaching 3:1.
    EXPECT_NEAR(resolveTheme(white, ColorScheme::light, false, Qt::blue).accent.redF(), 14.0 / 24,
                1e-4);
    Theme ocean;
    ocean.accent = RGBAColor{0, 0.48, 0.80, 1};
    // Ocean has a luminance of about 0.184, so on the dark window it reaches 0.234 / 0.07 = 3.3.
    // That is enough for 3:1 but not for 4.5:1, so only the increased setting changes it.
    EXPECT_EQ(resolveTheme(ocean, ColorScheme::dark, false, Qt::blue).accent,
              toQColor(*ocean.accent));
    EXPECT_NE(resolveTheme(ocean, ColorScheme::dark, true, Qt::blue).accent,
              toQColor(*ocean.accent));
    // Ocean reaches 4.49:1 on light: just short of the increased minimum.
    EXPECT_NE(resolveTheme(ocean, ColorScheme::light, true, Qt::blue).accent,
              toQColor(*ocean.accent));
}

TEST(ThemeStoredForm, toleratesBadFieldsAndOmitsAbsentColours) {
    using json::JsonValue;
    const json::CodingOptions options;
    EXPECT_EQ(JsonValue<Theme>::decode(json::Json::object(), options), Theme{});
    // One bad field must not fail the whole theme: an accent with only r, g and b is dropped, and
    // a string in place of the flag reads as false.
    auto decoded = JsonValue<Theme>::decode(
        json::Json::parse(R"({"accent":{"r":1,"g":0,"b":0},"tintBackground":"yes"})"), options);
    ASSERT_TRUE(decoded);
    EXPECT_FALSE(decoded->accent);
    EXPECT_FALSE(decoded->tintBackground);
    const json::Json encoded = JsonValue<Theme>::encode(Theme{}, options);
    EXPECT_FALSE(encoded.contains("accent"));
    EXPECT_FALSE(encoded.contains("curve"));
    Theme full;
    full.presetID = "custom";
    full.accent = RGBAColor{0.1, 0.2, 0.3, 1};
    full.curve = RGBAColor{0.4, 0.5, 0.6, 0.7};
    full.tintBackground = true;
    EXPECT_EQ(JsonValue<Theme>::decode(JsonValue<Theme>::encode(full, options), options), full);
}

TEST(DesignTheme, followsTheDesktopAndTheForcedAppearance) {
    // Declared before the theme that keeps a pointer to it, so that it is destroyed after the
    // theme.
    SystemAppearance system;
    DesignTheme theme(&system);
    Theme stored;
    // Near black stands unchanged on light but must be lifted on dark, so a switch of scheme shows
    // up in the accent.
    stored.accent = RGBAColor{0.02, 0.02, 0.04, 1};
    theme.setStoredTheme(stored);
    EXPECT_FALSE(theme.dark());
    const QColor lightAccent = theme.accent();
    system.setDark(true);
    EXPECT_TRUE(theme.dark());
    EXPECT_NE(theme.accent(), lightAccent);
    theme.setAppearance(1); // forced light wins over the dark desktop
    EXPECT_FALSE(theme.dark());
    EXPECT_EQ(theme.accent(), lightAccent);
    system.setAccent(QColor(10, 200, 30));
    theme.setStoredTheme(Theme{});
    EXPECT_EQ(theme.accent(), QColor(10, 200, 30));
}

// Qt's own controls and dialogs (the Fusion style reads the application palette) are
// dark in dark mode and light in light mode, and follow a change at once; the desktop's
// dialogs are used only while they look as the theme does.
TEST(DesignTheme, qtsOwnControlsAndDialogsFollowTheAppearance) {
    SystemAppearance system;
    DesignTheme theme(&system);
    theme.driveApplicationPalette();
    // The weights are applied to the gamma-encoded channels, so this is a rough brightness for
    // telling dark from light and not the relativeLuminance used for ratios.
    const auto luminance = [](QPalette::ColorRole role) {
        const QColor c = QGuiApplication::palette().color(QPalette::Active, role).toRgb();
        return 0.2126 * c.redF() + 0.7152 * c.greenF() + 0.0722 * c.blueF();
    };
    struct Case {
        const char* what;
        bool desktopDark;
        int appearance; // 0 follow, 1 light, 2 dark
        // dialogsMatch is true just where the desktop's darkness equals the theme's, whether that
        // was forced or followed.
        bool dark, dialogsMatch;
    };
    const Case cases[] = {
        {"light desktop, following", false, 0, false, true},
        {"dark desktop, following", true, 0, true, true},
        {"dark desktop, forced light", true, 1, false, false},
        {"light desktop, forced dark", false, 2, true, false},
        {"dark desktop, forced dark", true, 2, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        system.setDark(c.desktopDark);
        theme.setAppearance(c.appearance);
        for (const auto role : {QPalette::Window, QPalette::Base, QPalette::Button}) {
            if (c.dark)
                EXPECT_LT(luminance(role), 0.2) << role;
            else
                EXPECT_GT(luminance(role), 0.8) << role;
        }
        for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
            if (c.dark)
                EXPECT_GT(luminance(role), 0.8) << role;
            else
                EXPECT_LT(luminance(role), 0.2) << role;
        }
        EXPECT_EQ(theme.platformDialogsMatch(), c.dialogsMatch);
    }
    // The application palette is shared by the whole process and the last case left it dark. This
    // puts a light one back for the tests that follow.
    theme.setAppearance(1);
}

// The selected row of Qt's file dialog reads at 4.5:1: its text is HighlightedText, on
// the Highlight itself (Fusion) or on Light or Midlight with 15 % of the Highlight
// blended in (the basic style's row, its pressed look), for any accent, light and dark.
TEST(DesignTheme, qtsFileDialogSelectionReadsAtFourAndAHalfToOne) {
    SystemAppearance system;
    DesignTheme theme(&system);
    const auto luminance = [](const QColor& c) {
        const QColor rgb = c.toRgb();
        return relativeLuminance(rgb.redF(), rgb.greenF(), rgb.blueF());
    };
    const auto blend = [](const QColor& a, const QColor& b, double f) {
        return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * f),
                                float(a.greenF() + (b.greenF() - a.greenF()) * f),
                                float(a.blueF() + (b.blueF() - a.blueF()) * f));
    };
    // No stored accent means the system's. The others are near white, near black and a bright
    // yellow, so both ends of the brightness range are tried in both appearances.
    const std::optional<RGBAColor> accents[] = {std::nullopt, RGBAColor{0.98, 0.98, 0.97, 1},
                                                RGBAColor{0.02, 0.02, 0.04, 1},
                                                RGBAColor{0.95, 0.75, 0.0, 1}};
    for (const auto& accent : accents) {
        Theme stored;
        stored.accent = accent;
        theme.setStoredTheme(stored);
        for (const int appearance : {1, 2}) {
            theme.setAppearance(appearance);
            const QPalette p = theme.applicationPalette();
            SCOPED_TRACE(::testing::Message() << (appearance == 1 ? "light" : "dark") << " accent "
                                              << theme.accent().name().toStdString());
            // A single text colour has to read on three grounds, so a change to Highlight, Light
            // or Midlight can break a row even when HighlightedText stays the same.
            const double text = luminance(p.color(QPalette::HighlightedText));
            const QColor highlight = p.color(QPalette::Highlight);
            EXPECT_GE(contrastRatio(text, luminance(highlight)), 4.5) << "Fusion's row";
            EXPECT_GE(
                contrastRatio(text, luminance(blend(p.color(QPalette::Light), highlight, 0.15))),
                4.5)
                << "the basic style's row";
            EXPECT_GE(
                contrastRatio(text, luminance(blend(p.color(QPalette::Midlight), highlight, 0.15))),
                4.5)
                << "a pressed row";
        }
    }
}

} // namespace
} // namespace tavrin::design
