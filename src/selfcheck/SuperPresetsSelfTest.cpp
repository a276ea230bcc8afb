// The Super Presets suite's frame, its fixtures and the steps that evaluate rules
// synchronously or read the rules back from disk: precedence, deleted target,
// persistence.
#include "selfcheck/SuperPresetsSelfTest.h"

#include "appstate/EqualizerController.h"
#include "appstate/PresetsController.h"
#include "appstate/RulesController.h"
#include "features/rules/RuleEngine.h"
#include "selfcheck/detail/EQSelfCheckSupport.h"
#include "state/SuperPresetRulesStateJson.h"
#include "state/json/JsonText.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QUuid>

namespace tavrin::selfcheck {

namespace {
// Builds an unsaved preset in advanced EQ mode. The callers pass ten gains, one per band, which go
// through normalizedGains before they are stored. No id is set here, so rules must target the
// preset that PresetStore::save hands back, not this one.
Preset fixturePreset(const QString& name, const std::vector<double>& gains) {
    Preset preset;
    preset.schemaVersion = 2;
    preset.name = name;
    // Both stamps come from one clock reading, so a fresh fixture never looks modified after its
    // creation.
    preset.createdAt = preset.modifiedAt = double(QDateTime::currentSecsSinceEpoch());
    EQState eq;
    eq.schemaVersion = 1;
    eq.mode = EQMode::advanced;
    eq.advanced.gainsDB = AdvancedEQParams::normalizedGains(gains);
    preset.payload.eq = eq;
    return preset;
}

QString newName(const char* prefix, const char* suffix = "") {
    // The random UUID keeps fixtures apart: two steps, or two runs at the same time, do not meet
    // on one state file or presets folder.
    return eqcheck::temporaryPath(QLatin1String(prefix) +
                                  QUuid::createUuid().toString(QUuid::WithoutBraces) +
                                  QLatin1String(suffix));
}

// Copies the whole rules section, extends the copy and hands it back through setSuperPresets, so
// the edit takes the controller's own path. List order is priority, so a rule added at the end
// yields to those already there.
void appendRule(AppState& state, SuperPresetRule rule) {
    SuperPresetRulesState edited = state.rules().superPresets();
    edited.rules.push_back(std::move(rule));
    state.rules().setSuperPresets(std::move(edited));
}

} // namespace

// Fills in the device half only; the remaining context fields keep their defaults, so application
// rules have no application given here to match.
RuleContext deviceContext(const QString& uid, const QString& name) {
    RuleContext context;
    context.outputDeviceUID = uid;
    context.outputDeviceName = name;
    return context;
}

// --- Fixture -----------------------------------------------------------------------------

SuperPresetsSelfTest::Fixture::Fixture()
    : stateFile_(newName("tavrin-sp-state-", ".json"))
    , presetsFolder_(newName("tavrin-sp-presets-"))
    , isolated_(makeSelfTestAppState(stateFile_, presetsFolder_)) {
    // The three curves differ, and the saved copies are kept because their ids serve twice: as
    // rule targets and as the values isActive compares. Being copies, they stay usable after a
    // preset is deleted from the store or the state is rebuilt by relaunch.
    PresetStore& store = state().presetStore();
    flat = store.save(fixturePreset(QStringLiteral("Flat"), std::vector<double>(10, 0.0)));
    bass = store.save(fixturePreset(QStringLiteral("Bass"), {8, 6, 4, 0, 0, 0, 0, 0, 0, 0}));
    treble = store.save(fixturePreset(QStringLiteral("Treble"), {0, 0, 0, 0, 0, 0, 4, 6, 8, 8}));
}

// The state goes first. Left to member destruction it would be torn down after this body, when its
// file and folder had already been removed, and anything it wrote on the way out would be left
// behind.
SuperPresetsSelfTest::Fixture::~Fixture() {
    isolated_.reset();
    (void)QFile::remove(stateFile_);
    (void)QDir(presetsFolder_).removeRecursively();
}

// Flushes, destroys, then rebuilds on the same two paths. The explicit reset matters: assignment
// alone would build the new state while the old one still lived on the same files. References
// taken from state() before this call, such as a RuleEngine&, dangle afterwards and must be
// fetched again.
void SuperPresetsSelfTest::Fixture::relaunch() {
    state().flushOnTerminate();
    isolated_.reset();
    isolated_ = makeSelfTestAppState(stateFile_, presetsFolder_);
}

void SuperPresetsSelfTest::Fixture::addDeviceRule(const QString& uid, const QString& name,
                                                  const Preset& target, const QString& ruleName) {
    // The rule stores the target's id rather than the preset, so the preset can later be deleted
    // while the rule still names it; deletedTargetStep relies on that.
    SuperPresetRule rule;
    rule.name = ruleName;
    rule.condition = RuleCondition::outputDevice(uid, name);
    rule.targetPresetID = target.id;
    appendRule(state(), std::move(rule));
}

void SuperPresetsSelfTest::Fixture::addAppRule(const QString& bundleID, const QString& name,
                                               const Preset& target, const QString& ruleName) {
    // Same path as addDeviceRule with an activeApp condition, so device and application rules
    // share one list and one priority order.
    SuperPresetRule rule;
    rule.name = ruleName;
    rule.condition = RuleCondition::activeApp(bundleID, name);
    rule.targetPresetID = target.id;
    appendRule(state(), std::move(rule));
}

bool SuperPresetsSelfTest::Fixture::isActive(const Preset& preset) {
    // Compares ids, not gains. It tells which preset was applied last but not whether its curve
    // was edited since, which is why noThrashStep reads a gain as well.
    const OptionalUuid& active = state().presets().activePresetID();
    return active.has_value() && *active == preset.id;
}

// --- Run ---------------------------------------------------------------------------------

void SuperPresetsSelfTest::runSteps(SelfCheckReport& report) {
    // The steps share nothing but the report, since each builds its own Fixture. A step can
    // therefore be moved or taken out without upsetting the others.
    report.title("Tavrin — Super Presets self-test", kRuleLength);
    deviceRuleStep(report);
    appRuleStep(report);
    conflictStep(report);
    noThrashStep(report);
    deletedTargetStep(report);
    persistStep(report);
    devicePinStep(report);
    report.result(kRuleLength);
}

// --- Step 3 ------------------------------------------------------------------------------

void SuperPresetsSelfTest::conflictStep(SelfCheckReport& report) {
    report.stepHeader(
        "3. CONFLICT — two matching rules resolve by documented precedence (topmost wins)");
    // Both rules match the same device and differ only in target, so the preset that ends up
    // active shows which rule won.
    Fixture f;
    f.addDeviceRule(QStringLiteral("SharedDevice"), QStringLiteral("Shared"), f.bass);
    f.addDeviceRule(QStringLiteral("SharedDevice"), QStringLiteral("Shared"), f.treble);
    RuleEngine& engine = f.state().rules().ruleEngine();
    // From Flat every switch is visible: a target already active is never applied again.
    const auto evaluateFromFlat = [&] {
        f.state().presets().applyPreset(f.flat);
        // evaluate is called directly instead of through a device event, so its outcome can be
        // checked on the next line without waiting for the debounce.
        engine.evaluate(deviceContext(QStringLiteral("SharedDevice"), QStringLiteral("Shared")),
                        ActivationReason::outputDevice);
    };
    evaluateFromFlat();
    report.check(f.isActive(f.bass),
                 "with two matches, the topmost (highest-priority) rule wins → Bass");
    // Moves the rule at index 1 to the top: [Bass, Treble] becomes [Treble, Bass].
    f.state().rules().moveRules({1}, 0);
    evaluateFromFlat();
    report.check(f.isActive(f.treble), "reordering so the Treble rule is topmost makes it win → "
                                       "Treble");
    // After the move the front rule is the Treble one. Disabling it keeps it in the list, so Bass
    // has to win from index 1, as the first enabled match and not as the first entry.
    f.state().rules().setRuleEnabled(false, f.state().rules().superPresets().rules.front().id);
    evaluateFromFlat();
    report.check(f.isActive(f.bass),
                 "disabling the topmost rule lets the next enabled match win → Bass");
}

// --- Step 6 ------------------------------------------------------------------------------

void SuperPresetsSelfTest::deletedTargetStep(SelfCheckReport& report) {
    report.stepHeader(
        "6. DELETED TARGET — a rule whose preset was deleted is skipped; a lower valid rule wins");
    Fixture f;
    f.addDeviceRule(QStringLiteral("Dev"), QStringLiteral("Dev"), f.bass);
    f.addDeviceRule(QStringLiteral("Dev"), QStringLiteral("Dev"), f.treble);
    // Flat is made active before the deletion, so the preset being deleted is not the active one
    // and a switch to Treble is visible.
    f.state().presets().applyPreset(f.flat);
    // Only the store's preset goes; f.bass is a copy and its id stays readable. The Bass rule was
    // added first and would win if its target still existed.
    f.state().presetStore().deletePreset(f.bass.id);
    f.state().rules().ruleEngine().evaluate(
        deviceContext(QStringLiteral("Dev"), QStringLiteral("Dev")),
        ActivationReason::outputDevice);
    report.check(f.isActive(f.treble),
                 "the top rule (deleted target) is skipped; the next valid rule wins → Treble");
}

// --- Step 7 ------------------------------------------------------------------------------

void SuperPresetsSelfTest::persistStep(SelfCheckReport& report) {
    report.stepHeader("7. PERSIST — rules + toggles survive a relaunch");
    Fixture f;
    // The first rule has a name and the second has none, so after the reload the front is
    // recognised by its name and the back by its condition. Together they show that the order was
    // kept.
    f.addDeviceRule(QStringLiteral("Headphones"), QStringLiteral("Headphones"), f.bass,
                    QStringLiteral("Headphones → Bass"));
    f.addAppRule(QStringLiteral("org.gnome.Music"), QStringLiteral("Music"), f.treble);
    f.state().rules().setNotifyOnSwitch(false);
    report.check(f.state().rules().superPresets().rules.size() == 2, "two rules created");

    // From here on the rules can only come from the state file, as the state that created them is
    // gone.
    f.relaunch();
    // Taken after the relaunch on purpose: a reference from before it would point into the
    // destroyed state.
    const SuperPresetRulesState& loaded = f.state().rules().superPresets();
    report.check(loaded.rules.size() == 2, "both rules reloaded from disk on relaunch");
    // A failed check does not end the step, so each access to front() or back() guards itself
    // against an empty list, where the call would be undefined.
    report.check(!loaded.rules.empty() &&
                     loaded.rules.front().name == QStringLiteral("Headphones → Bass"),
                 "named rule + its order survived");
    report.check(!loaded.rules.empty() &&
                     loaded.rules.front().condition ==
                         RuleCondition::outputDevice(QStringLiteral("Headphones"),
                                                     QStringLiteral("Headphones")),
                 "the device condition round-tripped");
    report.check(!loaded.rules.empty() &&
                     loaded.rules.back().condition ==
                         RuleCondition::activeApp(QStringLiteral("org.gnome.Music"),
                                                  QStringLiteral("Music")),
                 "the app condition round-tripped");
    report.check(!loaded.notifyOnSwitch, "the notify-on-switch preference persisted");

    const QString bassID = f.bass.id.toString(QUuid::WithoutBraces);
    // Rule ids are written in upper case while the target id above keeps Qt's lower case, so the
    // decoder meets both spellings in one document.
    const auto newID = [] {
        return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    };
    // %1 and %3 are the two rule ids, and %2, the Bass id, is used by both rules. The rules have
    // the same shape, so what sets the first apart is its condition kind, "timeOfDay".
    const QString document =
        QStringLiteral(
            "{\"schemaVersion\":1,\"isEnabled\":true,\"notifyOnSwitch\":true,\"rules\":[\n"
            "  {\"id\":\"%1\",\"name\":\"Future\",\"isEnabled\":true,\n"
            "   \"condition\":{\"kind\":\"timeOfDay\",\"value\":\"evening\","
            "\"displayName\":\"Evening\"},\n"
            "   \"targetPresetID\":\"%2\"},\n"
            "  {\"id\":\"%3\",\"name\":\"Known\",\"isEnabled\":true,\n"
            "   \"condition\":{\"kind\":\"outputDevice\",\"value\":\"X\","
            "\"displayName\":\"X\"},\n"
            "   \"targetPresetID\":\"%2\"}\n"
            "]}")
            .arg(newID(), bassID, newID());
    const auto parsed = json::parseJsonText(document.toStdString());
    // A parse error and a decoding error both end as an empty optional and are reported by the one
    // failure line below.
    const auto decoded = parsed.ok()
                             ? json::JsonValue<SuperPresetRulesState>::decode(*parsed.value, {})
                             : std::nullopt;
    if (!decoded) {
        report.fail("   [FAIL] forward-compatible rules JSON failed to decode");
    } else {
        // The decoded fields pass through make before they are judged, so the check covers
        // decoding and rebuilding together. Two rules go in; one must come out, and its name must
        // be "Known".
        const SuperPresetRulesState rebuilt = SuperPresetRulesState::make(
            decoded->isEnabled, decoded->notifyOnSwitch, decoded->rules);
        report.check(rebuilt.rules.size() == 1 &&
                         rebuilt.rules.front().name == QStringLiteral("Known"),
                     "a rule with an unknown future condition kind is dropped gracefully; known "
                     "rules still load");
    }
}

} // namespace tavrin::selfcheck
