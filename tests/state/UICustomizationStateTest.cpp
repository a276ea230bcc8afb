/*
 * Pins the rules for module order, hidden modules, theme and analysis settings. Raw state may hold
 * unknown, repeated or missing ids; normalized() cleans it, while decoding and round trips keep
 * what the JSON gave. The editing calls return a new state, so each test compares the result with
 * the original. Expected orders are built by naming the leading ids and letting withRest add the
 * others in default order.
 */
#include "state/UICustomizationStateJson.h"
#include "support/StateJsonTesting.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

using test::decodeText;
using test::roundTrip;

std::vector<QString> ids(std::initializer_list<const char*> raws) {
    std::vector<QString> result;
    for (const char* raw : raws)
        result.push_back(raw);
    return result;
}

std::vector<QString> idsOf(const std::vector<AppSection>& sections) {
    std::vector<QString> result;
    for (const auto s : sections)
        result.push_back(appSectionID(s));
    return result;
}

// Appends the default ids that head lacks, in default order, so an expectation names just the
// modules that left their default place. Ids in head are not checked, so an unknown one would stay
// in the expected list.
std::vector<QString> withRest(std::vector<QString> head) {
    for (const auto& id : defaultModuleOrderIDs())
        if (std::find(head.begin(), head.end(), id) == head.end())
            head.push_back(id);
    return head;
}

TEST(AppSectionTest, OrderedModulesAndLegacyOrders) {
    EXPECT_EQ(idsOf(orderedModules({})), defaultModuleOrderIDs());
    // The second "equalizer" is a duplicate, "Equalizer" fails on case and "nope" is unknown.
    // "settings" is a real section but has no place in the module order, so just two ids lead the
    // result.
    EXPECT_EQ(idsOf(orderedModules(
                  ids({"equalizer", "equalizer", "Equalizer", "nope", "settings", "devices"}))),
              withRest(ids({"equalizer", "devices"})));
    auto legacy1 = legacyDefaultModuleOrders()[0];
    auto extended = legacy1;
    for (const char* added :
         {"analysis", "sources", "recording", "routing", "convolution", "measurement"})
        extended.push_back(added);
    // An old default still counts as one when the six later modules follow it in exactly this
    // order.
    EXPECT_TRUE(isLegacyDefaultOrder(extended));
    auto missing = extended;
    missing.pop_back();
    EXPECT_FALSE(isLegacyDefaultOrder(missing));
    // Same ids, two neighbours exchanged: the check compares positions, not just the set of ids.
    auto swapped = extended;
    std::swap(swapped[7], swapped[8]);
    EXPECT_FALSE(isLegacyDefaultOrder(swapped));
    auto repeated = extended;
    repeated.push_back("analysis");
    EXPECT_FALSE(isLegacyDefaultOrder(repeated));
    EXPECT_FALSE(isLegacyDefaultOrder(defaultModuleOrderIDs()));
    EXPECT_FALSE(appSectionFromRawValue(QString("Settings")));
    EXPECT_EQ(appSectionFromRawValue(QString("settings")), AppSection::settings);
    EXPECT_FALSE(appSectionGroupTitle(AppSection::settings));
    EXPECT_EQ(appSectionTitle(AppSection::superPresets), "Auto Switch");
}

TEST(UICustomizationStateTest, Normalisation) {
    UICustomizationState s;
    // One of each kind of bad id: unknown, repeated, and "settings", which can be neither ordered
    // nor hidden. Version 0 is raised to 1.
    s.moduleOrder = ids({"presets", "bogus", "devices", "presets", "settings"});
    s.hiddenModuleIDs = {"equalizer", "bogus", "settings"};
    s.schemaVersion = 0;
    const auto n = s.normalized();
    EXPECT_EQ(n.moduleOrder, withRest(ids({"presets", "devices"})));
    EXPECT_EQ(n.hiddenModuleIDs, std::set<QString>{"equalizer"});
    EXPECT_EQ(n.schemaVersion, 1);

    // An earlier default order that lacks "measurement" becomes the current default.
    UICustomizationState legacy;
    legacy.moduleOrder = legacyDefaultModuleOrders()[6];
    EXPECT_EQ(legacy.normalized().moduleOrder, defaultModuleOrderIDs());
    // The same modules in the user's own order keep that order, "measurement" appended.
    auto own = legacyDefaultModuleOrders()[6];
    // One exchanged pair is enough for the order to count as the user's own, so it must not be
    // replaced by the current default.
    std::swap(own[0], own[1]);
    legacy.moduleOrder = own;
    auto expected = own;
    expected.push_back("measurement");
    EXPECT_EQ(legacy.normalized().moduleOrder, expected);

    const auto empty = decodeText<UICustomizationState>("{}");
    ASSERT_TRUE(empty);
    // Decoding reports a missing version as 0 rather than 1. It takes normalized() to make the
    // result equal to a fresh state.
    EXPECT_EQ(empty->schemaVersion, 0);
    EXPECT_EQ(empty->normalized(), UICustomizationState{});
}

TEST(UICustomizationStateTest, HidingModules) {
    UICustomizationState s;
    // Settings and customization can't be hidden. The request is ignored without an error and the
    // state comes back equal.
    EXPECT_EQ(s.settingModule(AppSection::settings, true), s);
    EXPECT_EQ(s.settingModule(AppSection::customization, true), s);
    const auto hidden =
        s.settingModule(AppSection::mixer, true).settingModule(AppSection::mixer, true);
    EXPECT_EQ(hidden.hiddenModuleIDs, std::set<QString>{"mixer"});
    EXPECT_EQ(s.settingModule(AppSection::mixer, false), s);
    EXPECT_EQ(hidden.settingModule(AppSection::mixer, false), s);
    // 15 modules less the hidden mixer.
    EXPECT_EQ(visibleModules(hidden).size(), 14u);
}

TEST(UICustomizationStateTest, MovingModules) {
    UICustomizationState s;
    // The target offset counts positions before the removal. Moving index 0 to offset 2 puts
    // "devices" in front of "equalizer", which was at index 2, so it ends at index 1.
    EXPECT_EQ(s.movingModules({0}, 2).moduleOrder,
              withRest(ids({"sources", "devices", "equalizer"})));
    UICustomizationState messy;
    messy.moduleOrder = ids({"bogus", "devices"});
    // A source index out of range returns the state untouched; not even "bogus" is cleaned away.
    EXPECT_EQ(messy.movingModules({40}, 0), messy);

    UICustomizationState hiddenSources = s.settingModule(AppSection::sources, true);
    // Offsets here count visible modules: devices, equalizer, separateLR and so on. Offset 2 means
    // in front of separateLR, and the hidden "sources" keeps its place relative to its neighbours.
    EXPECT_EQ(hiddenSources.movingVisibleModules({0}, 2).moduleOrder,
              withRest(ids({"sources", "equalizer", "devices", "separateLR"})));
    // Past the end of the visible list: right after the last visible module, in front
    // of hidden modules that follow it.
    UICustomizationState tailHidden = s.settingModule(AppSection::superPresets, true);
    // With one of 15 modules hidden, 14 are visible. Taking out "devices" leaves "presets" at
    // index 12 as the last visible one, so "devices" lands at 13.
    auto moved = tailHidden.movingVisibleModules({0}, 99).moduleOrder;
    EXPECT_EQ(moved[12], "presets");
    EXPECT_EQ(moved[13], "devices");
    EXPECT_EQ(moved[14], "superPresets");
    EXPECT_EQ(tailHidden.movingVisibleModules({20}, 0), tailHidden);
}

TEST(UICustomizationStateTest, RoundTripAndTheme) {
    UICustomizationState s;
    s.hiddenModuleIDs = {"mixer", "routing"};
    // A short order must come back with its two ids: reading does not fill in missing modules.
    s.moduleOrder = ids({"routing", "devices"});
    s.theme.presetID = "custom";
    s.theme.accent = RGBAColor{0.1, 0.2, 0.3, 1};
    s.theme.tintBackground = true;
    EXPECT_EQ(roundTrip(s), s);
    const auto written = json::encodeJson(s.theme);
    EXPECT_FALSE(written.contains("curve"));

    // A field of the wrong type falls back to its own default and does not fail the whole state.
    const auto badTheme = decodeText<UICustomizationState>(R"({"theme":[],"moduleOrder":[1]})");
    EXPECT_EQ(badTheme->theme, Theme{});
    EXPECT_EQ(badTheme->moduleOrder, defaultModuleOrderIDs());
    // A colour needs its components: "accent" with just "r" is dropped, while the complete "curve"
    // is kept. A theme without a version reads as 1, unlike the state around it, which reads as 0.
    const auto partialTheme = decodeText<Theme>(
        R"({"presetID":"ocean","accent":{"r":1},"curve":{"r":0,"g":0,"b":0,"a":1}})");
    ASSERT_TRUE(partialTheme);
    EXPECT_EQ(partialTheme->schemaVersion, 1);
    EXPECT_EQ(partialTheme->presetID, "ocean");
    EXPECT_FALSE(partialTheme->accent);
    EXPECT_EQ(partialTheme->curve, (RGBAColor{0, 0, 0, 1}));
}

TEST(AnalysisStateTest, DecodingAndRoundTrip) {
    const auto empty = decodeText<AnalysisState>("{}");
    ASSERT_TRUE(empty);
    AnalysisState expected;
    // The version is the one value in which an empty object differs from a fresh AnalysisState.
    expected.schemaVersion = 0;
    EXPECT_EQ(*empty, expected);
    EXPECT_EQ(decodeText<AnalysisState>(R"({"meterStyle":"vu"})")->meterStyle, MeterStyle::bars);
    AnalysisState s;
    s.meterStyle = MeterStyle::needles;
    s.overlayVisible = true;
    s.overlayShowsSpectrum = false;
    // An origin that was never set leaves no key in the JSON, so it stays distinct from a stored
    // coordinate.
    EXPECT_FALSE(json::encodeJson(s).contains("overlayOriginX"));
    s.overlayOriginX = 120.5;
    s.overlayOriginY = -30;
    EXPECT_EQ(roundTrip(s), s);
    EXPECT_EQ(meterStyleTitle(MeterStyle::needles), "VU Needles");
}

} // namespace
} // namespace tavrin
