// The customization suite's runner and its value steps: the module registry, the
// persisted layout, the contrast clamp and tolerant decoding.
#include "selfcheck/CustomizationSelfTest.h"

#include "appstate/PreferencesController.h"
#include "design/DesignPalette.h"
#include "design/DesignTheme.h"
#include "design/ThemeResolution.h"
#include "selfcheck/SelfCheckArguments.h"
#include "selfcheck/SelfCheckSandbox.h"
#include "selfcheck/SelfTestAppState.h"
#include "state/PersistedStateJson.h"
#include "state/UICustomizationStateJson.h"

#include <QDir>
#include <QFile>
#include <QUuid>
#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <set>

namespace tavrin::selfcheck {

namespace {
const QString kSpatial = QStringLiteral("spatial");
const QString kMixer = QStringLiteral("mixer");
const QString kEqualizer = QStringLiteral("equalizer");
const QString kUnknownModule = QStringLiteral("bogus.module");

bool contains(const std::vector<AppSection>& list, AppSection section) {
    return std::find(list.begin(), list.end(), section) != list.end();
}

std::vector<QString> defaultOrder() {
    return defaultModuleOrderIDs();
}

const PreferencesController& preferencesOf(SelfTestAppState& owner) {
    return owner.state().preferences();
}

// Fixtures are deleted whatever happened; a failure to delete changes no verdict.
void removeFixtures(const QString& stateFile, const QString& presets) {
    QFile::remove(stateFile);
    QDir(presets).removeRecursively();
}
} // namespace

// --- Runner --------------------------------------------------------------------------

QString CustomizationSelfTest::reportPath(const QStringList& arguments) {
    return SelfCheckArguments::reportPath(arguments, QString::fromLatin1(kReportFileName),
                                          SelfCheckSandbox::temporaryFolder());
}

int CustomizationSelfTest::run(const QStringList& arguments) {
    SelfCheckReport report(SelfCheckReport::Kind::standardOutput);
    return run(arguments, report);
}

int CustomizationSelfTest::run(const QStringList& arguments, SelfCheckReport& report) {
    runSteps(report);
    report.finish(reportPath(arguments));
    return report.exitStatus();
}

void CustomizationSelfTest::runSteps(SelfCheckReport& report) {
    report.title("Tavrin — Customizable UI & Theming self-test", kRuleLength);
    checkRegistry(report);
    checkVisibilityPersistence(report);
    checkContrastClamp(report);
    checkTolerantDecode(report);
    checkOverlayRegistration(report);
    report.result(kRuleLength);
}

QString CustomizationSelfTest::freshStateFile() {
    return SelfCheckSandbox::suiteTemporaryFolder() + QStringLiteral("tavrin-ui-state-") +
           QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".json");
}

QString CustomizationSelfTest::freshPresetsFolder() {
    return SelfCheckSandbox::suiteTemporaryFolder() + QStringLiteral("tavrin-ui-presets-") +
           QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// --- Step 1 --------------------------------------------------------------------------

void CustomizationSelfTest::checkRegistry(SelfCheckReport& report) {
    report.stepHeader("1. REGISTRY — forward-compatible order + visibility filtering", true);
    const auto ordered = orderedModules({kEqualizer, kSpatial, kUnknownModule, kEqualizer});
    report.check("honors saved leading order",
                 ordered.size() >= 2 && ordered[0] == AppSection::equalizer &&
                     ordered[1] == AppSection::spatial,
                 {});
    report.check("drops unknown ids",
                 std::none_of(ordered.begin(), ordered.end(),
                              [](AppSection s) { return appSectionID(s) == kUnknownModule; }),
                 {});
    const std::set<AppSection> distinct(ordered.begin(), ordered.end());
    report.check("no duplicates", distinct.size() == ordered.size(), {});
    const std::set<AppSection> modules(defaultModuleOrder.begin(), defaultModuleOrder.end());
    report.check("appends every missing module (complete)",
                 ordered.size() == 15 && distinct == modules, {});
    report.check("Customize + Settings are essential, not hideable",
                 !isCustomizableModule(AppSection::customization) &&
                     !isCustomizableModule(AppSection::settings),
                 {});

    UICustomizationState state;
    state.schemaVersion = 1;
    state.hiddenModuleIDs = {kSpatial};
    state.moduleOrder = defaultOrder();
    state.theme = Theme{};
    const auto visible = visibleModules(state);
    report.check("hidden module removed from visible list", !contains(visible, AppSection::spatial),
                 {});
    report.check("other modules remain visible",
                 contains(visible, AppSection::equalizer) && contains(visible, AppSection::mixer),
                 {});
    auto sidebar = visible;
    sidebar.insert(sidebar.end(), fixedSections.begin(), fixedSections.end());
    report.check("sidebar = visible features + pinned essentials",
                 sidebar.size() >= 2 && sidebar[sidebar.size() - 2] == AppSection::customization &&
                     sidebar.back() == AppSection::settings,
                 {});
}

// --- Step 2 --------------------------------------------------------------------------

void CustomizationSelfTest::checkVisibilityPersistence(SelfCheckReport& report) {
    report.stepHeader("2. VISIBILITY PERSIST — hide + reorder survive a relaunch", true);
    const QString stateFile = freshStateFile();
    const QString firstPresets = freshPresetsFolder();
    std::set<QString> hidden;
    std::vector<QString> order;
    {
        auto first = makeSelfTestAppState(stateFile, firstPresets);
        PreferencesController& preferences = first->state().preferences();
        preferences.setModule(AppSection::spatial, false);
        preferences.setModule(AppSection::mixer, false);
        preferences.moveModules({0}, 3);
        hidden = preferences.ui().hiddenModuleIDs;
        order = preferences.ui().moduleOrder;
        first->state().flushOnTerminate();
    }
    // Each relaunch reads the same state file with a presets folder of its own.
    std::vector<QString> otherPresets;
    const auto relaunch = [&] {
        otherPresets.push_back(freshPresetsFolder());
        return makeSelfTestAppState(stateFile, otherPresets.back());
    };
    {
        auto second = relaunch();
        const UICustomizationState& ui = preferencesOf(*second).ui();
        report.check("hidden modules persisted", ui.hiddenModuleIDs == hidden, {});
        report.check(
            "Spatial is hidden after relaunch",
            isCustomizableModule(AppSection::spatial) && ui.hiddenModuleIDs.count(kSpatial), {});
        report.check("Mixer is hidden after relaunch",
                     isCustomizableModule(AppSection::mixer) && ui.hiddenModuleIDs.count(kMixer),
                     {});
        report.check("module order persisted", ui.moduleOrder == order, {});
        report.check("Equalizer still visible (not hidden)",
                     ui.hiddenModuleIDs.count(kEqualizer) == 0, {});
        second->state().preferences().setModule(AppSection::spatial, true);
        second->state().flushOnTerminate();
    }
    {
        auto third = relaunch();
        PreferencesController& preferences = third->state().preferences();
        report.check("re-showing a module persists",
                     preferences.ui().hiddenModuleIDs.count(kSpatial) == 0, {});
        preferences.resetModuleCustomization();
        report.check("reset layout clears hidden + restores default order",
                     preferences.ui().hiddenModuleIDs.empty() &&
                         preferences.ui().moduleOrder == defaultOrder(),
                     {});
    }
    removeFixtures(stateFile, firstPresets);
    for (const QString& folder : otherPresets)
        QDir(folder).removeRecursively();
}

// --- Step 3 --------------------------------------------------------------------------

double CustomizationSelfTest::accentContrast(bool dark, bool increaseContrast, double r, double g,
                                             double b, double a) {
    Theme theme;
    theme.schemaVersion = 1;
    theme.presetID = QStringLiteral("custom");
    theme.accent = RGBAColor{r, g, b, a};
    theme.curve.reset();
    theme.tintBackground = false;
    const auto scheme = dark ? design::ColorScheme::dark : design::ColorScheme::light;
    const RGBAColor accent = design::fromQColor(
        design::DesignTheme::instance().resolve(theme, scheme, increaseContrast).accent);
    const double l = design::relativeLuminance(accent.r, accent.g, accent.b);
    const double background = dark ? 0.02 : 1.0;
    return (std::max(l, background) + 0.05) / (std::min(l, background) + 0.05);
}

bool CustomizationSelfTest::meetsFloor(double ratio, bool increaseContrast) {
    return ratio >= (increaseContrast ? 4.499999 : 2.999999);
}

void CustomizationSelfTest::checkContrastClamp(SelfCheckReport& report) {
    report.stepHeader(
        "3. CONTRAST CLAMP — extreme themes stay legible; Increase Contrast raises the floor",
        true);
    struct Case {
        bool dark;
        bool increaseContrast;
        double r, g, b;
        const char* name;
        bool detail;
    };
    const Case cases[] = {
        {true, false, 0.02, 0.02, 0.04, "near-black accent rescued on DARK bg (≥3:1)", true},
        {false, false, 0.98, 0.98, 0.97, "near-white accent rescued on LIGHT bg (≥3:1)", true},
        {true, true, 0.02, 0.02, 0.04, "Increase Contrast raises DARK floor to ≥4.5:1", true},
        {false, true, 0.98, 0.98, 0.97, "Increase Contrast raises LIGHT floor to ≥4.5:1", false},
    };
    for (const Case& c : cases) {
        const double ratio = accentContrast(c.dark, c.increaseContrast, c.r, c.g, c.b, 1);
        report.check(c.name, meetsFloor(ratio, c.increaseContrast),
                     c.detail ? fmt::format("ratio={:.2f}", ratio) : std::string());
    }

    Theme legible;
    legible.presetID = QStringLiteral("custom");
    legible.accent = RGBAColor{0, 0.48, 0.8, 1};
    const RGBAColor kept = design::fromQColor(
        design::DesignTheme::instance().resolve(legible, design::ColorScheme::dark, false).accent);
    report.check("a legible accent is left unchanged",
                 std::fabs(kept.r - 0) <= 0.02 && std::fabs(kept.g - 0.48) <= 0.02 &&
                     std::fabs(kept.b - 0.8) <= 0.02,
                 {});

    const design::DesignTheme& theme = design::DesignTheme::instance();
    const QColor systemAccent =
        theme.system().accent().isValid()
            ? theme.system().accent()
            : design::DesignPalette::make(design::ColorScheme::dark, false).systemAccent;
    report.check("system-default theme uses the system accent",
                 theme.resolve(Theme{}, design::ColorScheme::dark, false).accent == systemAccent,
                 {});
}

// --- Step 5 --------------------------------------------------------------------------

void CustomizationSelfTest::checkTolerantDecode(SelfCheckReport& report) {
    report.stepHeader("5. TOLERANT DECODE — partial/version-less blobs default safely", true);
    const auto parse = [](const char* text) {
        return json::Json::parse(text);
    };

    if (const auto empty = json::decodeJson<UICustomizationState>(parse("{}")); !empty) {
        report.check("empty UI blob decodes", false, {});
    } else {
        report.check("empty UI blob decodes to defaults",
                     empty->hiddenModuleIDs.empty() && empty->theme == Theme{} &&
                         empty->moduleOrder == defaultOrder(),
                     {});
    }

    if (const auto partial = json::decodeJson<UICustomizationState>(
            parse(R"({"hiddenModuleIDs":["spatial","bogus.module"]})"));
        !partial) {
        report.check("partial blob decodes", false, {});
    } else {
        const UICustomizationState migrated = partial->normalized();
        report.check("partial blob keeps known hidden id",
                     migrated.hiddenModuleIDs.count(kSpatial) == 1, {});
        report.check("migration drops unknown hidden id",
                     migrated.hiddenModuleIDs.count(kUnknownModule) == 0, {});
        report.check("partial blob defaults the order + theme",
                     migrated.moduleOrder == defaultOrder() && migrated.theme == Theme{}, {});
        report.check("migration stamps the current schema version", migrated.schemaVersion == 1,
                     {});
    }

    if (const auto persisted =
            json::decodeJson<PersistedState>(parse(R"({"schemaVersion":1,"isEnabled":false})"));
        !persisted) {
        report.check("PersistedState without `ui` decodes", false, {});
    } else {
        report.check("PersistedState without `ui` key decodes to default customization",
                     persisted->ui == UICustomizationState{}, {});
    }

    Theme theme;
    theme.presetID = QStringLiteral("custom");
    theme.accent = RGBAColor{0.4, 0.3, 0.85, 1.0};
    theme.tintBackground = true;
    bool roundTrips = false;
    try {
        const std::string text = json::encodeJson(theme).dump();
        const auto decoded = json::decodeJson<Theme>(json::Json::parse(text));
        roundTrips = decoded && *decoded == theme;
    } catch (const std::exception&) {
        roundTrips = false;
    }
    report.check("theme Codable round-trips", roundTrips, {});
}

} // namespace tavrin::selfcheck
