/*
 * Exercises the hotkey code from plain values up to a registration with the current hotkey
 * service, and turns the results into a report and an exit status. The model, display and validity
 * steps work on values alone. The conflict, persistence and action steps build an app state on
 * temporary paths of their own, so no step sees another's settings. The live step drives a hotkey
 * center directly, without an app state. The entry point creates the report, lets the steps fill
 * it, and finishes it after the verdict.
 */
#include "selfcheck/HotkeysSelfTest.h"

#include "appstate/PresetsController.h"
#include "desktop/HotkeyCenter.h"
#include "platform/input/InputBackends.h"
#include "platform/input/SimulatedHotkeyBackend.h"
#include "selfcheck/SelfCheckArguments.h"
#include "selfcheck/SelfCheckSandbox.h"
#include "selfcheck/SelfTestAppState.h"
#include "state/HotkeysStateJson.h"
#include "state/json/JsonText.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QUuid>
#include <vector>

namespace tavrin::selfcheck {

namespace {

using platform::input::HotkeyEventKind;

constexpr HotkeyBinding kCmdE{14, HotkeyBinding::commandKey};
// The mask 0x1B00 sets four modifiers at once: the display step expects the same mask on key 0 to
// read Ctrl+Alt+Shift+Super+A.
constexpr HotkeyBinding kHyperF19{80, 0x1B00};
constexpr HotkeyBinding kBareA{0, 0};
constexpr HotkeyBinding kShiftA{0, HotkeyBinding::shiftKey};
constexpr HotkeyBinding kHyperA{0, 0x1B00};
constexpr HotkeyBinding kBareF19{80, 0};
constexpr HotkeyBinding kCmdUp{126, HotkeyBinding::commandKey};
// A key code expected to have no name, so that the display step can look for the bare number 255
// in the text.
constexpr HotkeyBinding kUnknownKey{255, 0};

std::string text(const QString& value) {
    return value.toStdString();
}

/// A state file and a presets folder of the step's own, removed when the step ends.
class IsolatedPaths {
public:
    // Composes the two names without creating anything on disk. The random part keeps two
    // instances, or two runs at the same time, from sharing a file.
    IsolatedPaths() {
        const QString folder = SelfCheckSandbox::suiteTemporaryFolder();
        stateFile_ = folder + QStringLiteral("tavrin-hotkeys-state-") +
                     QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() +
                     QStringLiteral(".json");
        presetsFolder_ = folder + QStringLiteral("tavrin-hotkeys-presets-") +
                         QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    }
    // Callers declare the paths before the app state, so destruction in reverse order ends the
    // state first and its files go last.
    ~IsolatedPaths() {
        QFile::remove(stateFile_);
        QDir(presetsFolder_).removeRecursively();
    }
    // A copy would delete the files when it ended, while the other object still pointed at them.
    IsolatedPaths(const IsolatedPaths&) = delete;
    IsolatedPaths& operator=(const IsolatedPaths&) = delete;

    // Calling this twice on one object gives two states over the same files, which is how the
    // persistence step imitates a relaunch.
    std::unique_ptr<SelfTestAppState> makeState() const {
        return makeSelfTestAppState(stateFile_, presetsFolder_);
    }

private:
    QString stateFile_;
    QString presetsFolder_;
};

// A missing key and a key with another combination both give false; use holds to tell them apart.
bool maps(const HotkeysState& state, const char* key, const HotkeyBinding& binding) {
    const auto found = state.bindings.find(QString::fromLatin1(key));
    return found != state.bindings.end() && found->second == binding;
}

bool holds(const HotkeysState& state, const char* key) {
    return state.bindings.count(QString::fromLatin1(key)) != 0;
}

// Fields other than the bindings keep their defaults, and a key listed twice ends with its last
// binding.
HotkeysState withBindings(std::initializer_list<std::pair<const char*, HotkeyBinding>> entries) {
    HotkeysState state;
    for (const auto& [key, binding] : entries)
        state.bindings[QString::fromLatin1(key)] = binding;
    return state;
}

void testModel(SelfCheckReport& report) {
    report.stepHeader("1. MODEL — JSON round-trip + tolerant decode + migration", true);
    const HotkeysState state = withBindings({{"toggleEngine", kCmdE}, {"nextPreset", kHyperF19}});

    const json::JsonWriteResult written = json::writeJsonText(json::encodeJson(state));
    std::optional<HotkeysState> decoded;
    std::string failure;
    // The first stage that fails leaves its message and keeps the decoded value empty, so the
    // check below fails with the reason attached. The last branch assigns and tests the decoded
    // state in one expression.
    if (!written.ok()) {
        failure = written.error;
    } else {
        const json::JsonParseResult parsed = json::parseJsonText(*written.text);
        if (!parsed.ok())
            failure = parsed.error;
        else if (!(decoded = json::decodeJson<HotkeysState>(*parsed.value)))
            failure = "the document is not a hotkeys state";
    }
    report.check("state round-trips through JSON",
                 decoded && decoded->schemaVersion == state.schemaVersion &&
                     decoded->isEnabled == state.isEnabled && decoded->bindings == state.bindings,
                 failure);

    // A document without fields must still decode, with hotkeys enabled and no bindings: absence
    // means the default, not an error.
    const json::JsonParseResult empty = json::parseJsonText("{}");
    const std::optional<HotkeysState> fromEmpty =
        empty.ok() ? json::decodeJson<HotkeysState>(*empty.value) : std::nullopt;
    report.check("empty blob decodes to defaults",
                 fromEmpty && fromEmpty->isEnabled && fromEmpty->bindings.empty(), {});

    // Starts from the good state and adds three defects: version 0, an id that no action has, and
    // a key without modifiers. The two good bindings stay in, to show that cleaning removes the
    // bad entries and not the rest.
    HotkeysState dirty = state;
    dirty.schemaVersion = 0;
    dirty.bindings[QStringLiteral("some.future.action")] = kCmdE;
    dirty.bindings[QStringLiteral("volumeUp")] = kBareA;
    const HotkeysState migrated = dirty.sanitized();
    report.check("migration drops unknown action ids", !holds(migrated, "some.future.action"), {});
    report.check("migration drops invalid combos", !holds(migrated, "volumeUp"), {});
    report.check("migration keeps valid bindings",
                 maps(migrated, "toggleEngine", kCmdE) && maps(migrated, "nextPreset", kHyperF19),
                 {});
    report.check("migration stamps the version", migrated.schemaVersion == 1, {});
}

// The checks rest on what setHotkey returns: the action that already holds the combination when it
// refuses, or nothing when the binding was accepted.
void testConflicts(SelfCheckReport& report) {
    report.stepHeader("2. CONFLICTS — one combo, one action", true);
    // The program's own detector: the one recording a shortcut asks.
    {
        const IsolatedPaths paths;
        const auto app = paths.makeState();
        AppState& state = app->state();
        state.setHotkey(kCmdE, HotkeyAction::toggleEngine);
        // The reference is taken once and read after later setHotkey calls, so the checks count on
        // it following the live settings.
        const HotkeysState& stored = state.preferences().settings().hotkeys;
        report.check("detector finds the holder",
                     state.setHotkey(kCmdE, HotkeyAction::toggleMute) == HotkeyAction::toggleEngine,
                     {});
        // Recording an action's present combination again must not count as a conflict with
        // itself, and must leave the binding in place.
        report.check("self-exclusion for re-recording",
                     !state.setHotkey(kCmdE, HotkeyAction::toggleEngine) &&
                         maps(stored, "toggleEngine", kCmdE),
                     {});
        report.check("a free combo has no holder",
                     !state.setHotkey(kHyperF19, HotkeyAction::toggleMute) &&
                         maps(stored, "toggleMute", kHyperF19),
                     {});
    }

    // Uses a fresh state because the block above ended with toggleMute bound, while the check
    // below on the refused binding needs toggleMute to be absent.
    const IsolatedPaths paths;
    const auto app = paths.makeState();
    AppState& state2 = app->state();
    state2.setHotkey(kCmdE, HotkeyAction::toggleEngine);
    const std::optional<HotkeyAction> holder = state2.setHotkey(kCmdE, HotkeyAction::toggleMute);
    const HotkeysState& stored = state2.preferences().settings().hotkeys;
    report.check("intent refuses a duplicate and names the holder",
                 holder == HotkeyAction::toggleEngine, {});
    report.check("refused binding did not land", !holds(stored, "toggleMute"), {});
    report.check("original binding intact", maps(stored, "toggleEngine", kCmdE), {});
}

void testDisplay(SelfCheckReport& report) {
    report.stepHeader("3. DISPLAY — modifier names in a fixed order + key names", true);
    const QString hyper = kHyperA.displayString();
    report.check("Ctrl+Alt+Shift+Super order", hyper == QStringLiteral("Ctrl+Alt+Shift+Super+A"),
                 text(hyper));
    report.check("F-key name", kBareF19.displayString() == QStringLiteral("F19"), {});
    report.check("arrow name", kCmdUp.displayString() == QStringLiteral("Super+↑"), {});
    // Asks just that the number appears, so the wording around it may change without breaking the
    // check.
    report.check("unknown key falls back readably",
                 kUnknownKey.displayString().contains(QStringLiteral("255")), {});
}

// The samples lie on both sides of the rule: no modifier, Shift alone, Super, and an F-key without
// modifiers. Shift alone does not qualify, since Shift with a letter is ordinary typing.
void testValidity(SelfCheckReport& report) {
    report.stepHeader("4. VALIDITY — global shortcuts need Ctrl, Alt or Super (or an F-key)", true);
    report.check("bare letter rejected", !kBareA.isUsable(), {});
    report.check("shift-only letter rejected", !kShiftA.isUsable(), {});
    report.check("Super-letter accepted", kCmdE.isUsable(), {});
    report.check("bare F-key accepted", kBareF19.isUsable(), {});
}

void testPersistence(SelfCheckReport& report) {
    report.stepHeader("5. PERSIST — bindings survive a relaunch (real on-disk JSON)", true);
    const IsolatedPaths paths;
    auto first = paths.makeState();
    first->state().setHotkey(kCmdE, HotkeyAction::toggleEngine);
    first->state().setHotkey(kHyperF19, HotkeyAction::nextPreset);
    // The switch is on by default, as the empty document in the model step shows, so reading it
    // back as off proves that the value was stored.
    first->state().setHotkeysEnabled(false);
    // The first state is still alive when the second one reads the file, so the bindings must
    // reach the disk here and not in a destructor.
    first->state().flushOnTerminate();
    const auto relaunched = paths.makeState();
    const HotkeysState& recalled = relaunched->state().preferences().settings().hotkeys;
    report.check("bindings recalled",
                 maps(recalled, "toggleEngine", kCmdE) && maps(recalled, "nextPreset", kHyperF19),
                 {});
    report.check("master switch recalled", !recalled.isEnabled, {});
}

// Joins the failures as "id: message; id: message" and gives an empty text when there are none.
std::string failuresText(const HotkeyCenter& center) {
    std::string out;
    for (const auto& [action, message] : center.registrationFailures()) {
        if (!out.empty())
            out += "; ";
        // Indexes the name table with the enum's number, so the table must follow the enum's order
        // from zero. The name is read up to its terminating zero.
        out += text(QString::fromLatin1(
                   json::JsonEnumValues<HotkeyAction>::values[int(action)].second.data())) +
               ": " + text(message);
    }
    return out;
}

void testLiveRegistration(SelfCheckReport& report) {
    report.stepHeader("6. LIVE — register, dispatch, unregister a real hotkey", true);
    // Held for the whole step, because the center receives a plain reference to the backend.
    const std::shared_ptr<platform::input::HotkeyBackend> backend =
        platform::input::currentHotkeyBackend();
    // Null when the backend is not the simulated one. The simulated press further down is then
    // left out, as it goes through this pointer.
    auto* simulated = dynamic_cast<platform::input::SimulatedHotkeyBackend*>(backend.get());
    report.log(simulated ? "  hot-key service: the simulated machine's (no X display)"
                         : "  hot-key service: X11 key grabs on the display");
    HotkeyCenter center(*backend);
    std::vector<HotkeyAction> fired;
    // Records the action instead of performing it, so the checks can count what arrived and no app
    // state is needed.
    center.onAction = [&fired](HotkeyAction action) {
        fired.push_back(action);
    };
    center.apply(withBindings({{"toggleEngine", kHyperF19}}));
    report.check("hotkey registered with the OS", center.registeredCount() == 1,
                 failuresText(center));
    report.check("no registration failures", center.registrationFailures().empty(), {});

    // Feeds an event straight into the center, bypassing the service. The id is the action's enum
    // number.
    center.dispatch(HotkeyEventKind::pressed, std::uint32_t(HotkeyAction::toggleEngine));
    report.check("dispatch reaches the action",
                 fired == std::vector<HotkeyAction>{HotkeyAction::toggleEngine}, {});
    // No action has this id, so the count must stay at the one action recorded before.
    center.dispatch(HotkeyEventKind::pressed, 999);
    report.check("unknown id is ignored", fired.size() == 1, {});
    if (simulated) {
        // A press the machine delivers through the centre's own handler, as a user's.
        simulated->pressCombination(kHyperF19.keyCode, kHyperF19.carbonModifiers);
        // The expected two are the direct dispatch and this press; the unknown id added nothing.
        report.check("a pressed combination reaches its action through the service",
                     fired.size() == 2 && fired.back() == HotkeyAction::toggleEngine, {});
    }

    // Applies the same binding with the master switch off: the count must fall from 1 to 0, so
    // apply has to withdraw earlier registrations and not just add new ones.
    HotkeysState off = withBindings({{"toggleEngine", kHyperF19}});
    off.isEnabled = false;
    center.apply(off);
    report.check("master off unregisters everything", center.registeredCount() == 0, {});
}

void testActions(SelfCheckReport& report) {
    report.stepHeader(
        "7. ACTIONS — preset cycling + EQ toggle via performHotkeyAction (engine off)", true);
    const IsolatedPaths paths;
    const auto app = paths.makeState();
    AppState& state = app->state();
    const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    std::vector<QUuid> ids;
    // The three presets share one timestamp, so time cannot order them; the checks expect the
    // order of saving, which is also the order of the names.
    for (const char* name : {"A", "B", "C"}) {
        Preset preset;
        preset.schemaVersion = 2;
        preset.name = QString::fromLatin1(name);
        preset.createdAt = preset.modifiedAt = now;
        preset.payload.eq = state.equalizer().eq();
        ids.push_back(app->presets().save(preset).id);
    }
    // Asks the controller anew on each call, so one lambda serves before and after every step.
    const auto active = [&state] {
        return state.presets().activePresetID();
    };
    state.performHotkeyAction(HotkeyAction::nextPreset);
    report.check("no active + next starts at the first", active() == ids[0], {});
    // Two steps from A pass B and end on C. The next one must wrap to A, and going back from A
    // must give C again.
    state.performHotkeyAction(HotkeyAction::nextPreset);
    state.performHotkeyAction(HotkeyAction::nextPreset);
    report.check("next advances in order", active() == ids[2], {});
    state.performHotkeyAction(HotkeyAction::nextPreset);
    report.check("next wraps to the first", active() == ids[0], {});
    state.performHotkeyAction(HotkeyAction::previousPreset);
    report.check("previous wraps to the last", active() == ids[2], {});

    // Compares with the value found here rather than a fixed one, because the presets activated
    // above may have set the equalizer.
    const bool bypassed = state.equalizer().eq().isBypassed;
    state.performHotkeyAction(HotkeyAction::toggleEQ);
    report.check("toggleEQ flips the bypass", state.equalizer().eq().isBypassed != bypassed, {});
    state.performHotkeyAction(HotkeyAction::toggleEQ);
    report.check("toggleEQ flips back", state.equalizer().eq().isBypassed == bypassed, {});
}

} // namespace

int HotkeysSelfTest::run(const QStringList& arguments) {
    SelfCheckReport report(SelfCheckReport::Kind::standardOutput);
    runSteps(report);
    report.finish(SelfCheckArguments::reportPath(arguments, QString::fromLatin1(kReportFileName),
                                                 SelfCheckSandbox::temporaryFolder()));
    return report.exitStatus();
}

// Leaves the report unfinished, so whoever created it must finish it after this returns.
void HotkeysSelfTest::runSteps(SelfCheckReport& report) {
    report.title("Tavrin — Global Hotkeys self-test", kRuleLength);
    testModel(report);
    testConflicts(report);
    testDisplay(report);
    testValidity(report);
    testPersistence(report);
    testLiveRegistration(report);
    testActions(report);
    report.result(kRuleLength);
}

} // namespace tavrin::selfcheck
