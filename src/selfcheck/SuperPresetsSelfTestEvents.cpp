// The Super Presets suite's event steps: a device rule through the state's own event
// publisher and the output command, an application rule, the debounce of a burst, and
// the device pin. Positive outcomes are awaited as conditions with generous limits, so
// a busy machine only makes a step slower.
#include "appstate/EqualizerController.h"
#include "appstate/PresetsController.h"
#include "appstate/RulesController.h"
#include "audioengine/AudioEngine.h"
#include "devices/AudioProperties.h"
#include "devices/DeviceChangeEvent.h"
#include "devices/DeviceManager.h"
#include "features/rules/RuleEngine.h"
#include "platform/dispatch/Dispatch.h"
#include "selfcheck/SuperPresetsSelfTest.h"
#include "selfcheck/detail/EQSelfCheckSupport.h"

#include <QObject>
#include <vector>

namespace tavrin::selfcheck {

namespace audio = platform::audio;
namespace dispatch = platform::dispatch;

namespace {
// An upper limit for a wait, not a delay: a condition that holds after 30 ms ends the wait then.
// Only a failing check takes the full ten seconds.
constexpr double kLimitSeconds = 10.0;

// Returns whether the condition came true within the limit, so the result can go straight into a
// check.
bool waitFor(const std::function<bool()>& condition) {
    return dispatch::waitUntil(condition, dispatch::Seconds(kLimitSeconds));
}

// Goes through the state's own publisher instead of calling the engine, so a rule fires only if
// the subscription between the two is in place.
void publish(AppState& state, const char* uid, const char* name) {
    state.deviceEvents().publish(DeviceChangeEvent{uid, name});
}
} // namespace

// --- Step 1 ------------------------------------------------------------------------------

void SuperPresetsSelfTest::deviceRuleStep(SelfCheckReport& report) {
    report.stepHeader("1. DEVICE RULE — a rule switches the preset on an output-device change");
    Fixture f;
    RuleEngine& engine = f.state().rules().ruleEngine();
    // Keeps the debounced passes short. The direct evaluate calls below do not wait for it; the
    // published event does.
    engine.setDebounceInterval(dispatch::Seconds(0.02));
    f.addDeviceRule(QStringLiteral("BuiltInSpeakerDevice"), QStringLiteral("Built-in Speakers"),
                    f.flat);
    f.addDeviceRule(QStringLiteral("USB-DAC-1234"), QStringLiteral("USB DAC"), f.bass);

    // Treble is the target of neither rule, so a switch to Flat or to Bass cannot be mistaken for
    // the starting state.
    f.state().presets().applyPreset(f.treble);
    engine.evaluate(
        deviceContext(QStringLiteral("BuiltInSpeakerDevice"), QStringLiteral("Built-in Speakers")),
        ActivationReason::outputDevice);
    report.check(f.isActive(f.flat), "context = Built-in Speakers → switched to Flat");
    engine.evaluate(deviceContext(QStringLiteral("USB-DAC-1234"), QStringLiteral("USB DAC")),
                    ActivationReason::outputDevice);
    report.check(f.isActive(f.bass), "context = USB DAC → switched to Bass");

    // Returns to Treble so that Flat, the expected result, is not already active when the event is
    // published.
    f.state().presets().applyPreset(f.treble);
    publish(f.state(), "BuiltInSpeakerDevice", "Built-in Speakers");
    report.check(waitFor([&] { return f.isActive(f.flat); }),
                 "a published device-change event (real subscription) fired the rule → Flat");

    // The default output as found, written back whatever happens below.
    const auto savedDefault = defaultDevice(audio::kPropertyDefaultOutputDevice);
    // The live part needs both an active output UID and a device the manager knows under it. If
    // either is absent, the step logs a line and goes on without failing.
    const auto active = f.state().output().activeOutputUID();
    const AudioOutputDevice* device =
        active ? f.state().deviceManager().outputDevice(active->toStdString()) : nullptr;
    if (active && device != nullptr) {
        const QString name = QString::fromStdString(device->name);
        // The machine's own output may carry one of the names above (the simulated
        // machine's speakers do): the earlier rules have served, so only the rule for
        // the selected device is left to answer.
        SuperPresetRulesState cleared = f.state().rules().superPresets();
        // Empties a copy and stores it, leaving the other settings of the rules section as they
        // were.
        cleared.rules.clear();
        f.state().rules().setSuperPresets(cleared);
        if (!active->isEmpty())
            f.addDeviceRule(*active, name.isEmpty() ? *active : name, f.treble);
        // The new rule targets Treble, so the step starts from Flat. The device selected is the
        // one already in use, so the command itself has to trigger the rules, not a change of
        // hardware.
        f.state().presets().applyPreset(f.flat);
        f.state().selectOutputDevice(*active);
        report.check(waitFor([&] { return f.isActive(f.treble); }),
                     "selecting the output device from within Tavrin (FR-DEV-5) fired the rule "
                     "→ Treble (device unchanged for the user)");
    } else {
        report.log("   [INFO] no real output device available to exercise the FR-DEV-5 "
                   "selectOutputDevice path — covered by (a)+(b)");
    }
    // Nothing in this step starts the audio engine, so finding it running would mean that a rule
    // switch had started it.
    report.check(!f.state().engine().isRunning(),
                 "auto-switch performed no engine reroute/teardown (pure click-free param "
                 "updates)");
    // Zero stands for no device, so the default is written back only if one was found at the
    // start.
    if (savedDefault && *savedDefault != 0)
        (void)setDefaultDevice(*savedDefault, audio::kPropertyDefaultOutputDevice,
                               "setDefaultOutputDevice");
}

// --- Step 2 ------------------------------------------------------------------------------

void SuperPresetsSelfTest::appRuleStep(SelfCheckReport& report) {
    report.stepHeader("2. APP RULE — a rule switches the preset on a foreground-app change");
    Fixture f;
    RuleEngine& engine = f.state().rules().ruleEngine();
    engine.setDebounceInterval(dispatch::Seconds(0.02));
    f.addAppRule(QStringLiteral("org.gnome.Music"), QStringLiteral("Music"), f.bass);

    f.state().presets().applyPreset(f.flat);
    // This handler is debounced, unlike evaluate, so the result is awaited instead of read at
    // once.
    engine.activeAppDidChange(QStringLiteral("org.gnome.Music"), QStringLiteral("Music"));
    report.check(waitFor([&] { return f.isActive(f.bass); }),
                 "activating Music (real app-activation handler) fired the rule → Bass");

    engine.activeAppDidChange(QStringLiteral("org.mozilla.firefox"), QStringLiteral("Firefox"));
    // Six times the 0.02 s debounce, which normally leaves the pass ample time to run before the
    // look below.
    eqcheck::pace(0.12);
    // Whether or not the debounced pass has run yet, an evaluation of the browser context
    // itself must leave Bass in place.
    engine.applyRules(ActivationReason::activeApp);
    // Checking the context as well is what gives the result its meaning: had the browser event
    // been lost, Bass would still be active simply because nothing had happened.
    report.check(engine.currentContext().activeAppBundleID ==
                         QStringLiteral("org.mozilla.firefox") &&
                     f.isActive(f.bass),
                 "activating an app with no rule leaves the active preset unchanged");
}

// --- Step 5 ------------------------------------------------------------------------------

void SuperPresetsSelfTest::noThrashStep(SelfCheckReport& report) {
    report.stepHeader(
        "5. IDEMPOTENT / NO-THRASH — re-fires don't re-apply; bursts debounce to one switch");
    Fixture f;
    RuleEngine& engine = f.state().rules().ruleEngine();
    // Long enough that the mid-burst look comes well before the pass is due, even on a
    // loaded machine.
    engine.setDebounceInterval(dispatch::Seconds(1.0));
    // Two devices with different targets, so the final preset tells which event of the burst was
    // used.
    f.addDeviceRule(QStringLiteral("DevA"), QStringLiteral("A"), f.bass);
    f.addDeviceRule(QStringLiteral("DevB"), QStringLiteral("B"), f.treble);

    f.state().presets().applyPreset(f.flat);
    // Direct evaluation does not wait for the one-second debounce, so this half of the step can
    // check its results immediately.
    engine.evaluate(deviceContext(QStringLiteral("DevA"), QStringLiteral("A")),
                    ActivationReason::outputDevice);
    report.check(f.isActive(f.bass), "first match for device A switches to Bass");
    // Marks the active curve by hand. Bass has 0 in band 9, so applying it again would put 0 back
    // in place of 11; the value surviving the second evaluation proves that no second apply took
    // place.
    f.state().equalizer().setAdvancedGain(11.0, 9);
    engine.evaluate(deviceContext(QStringLiteral("DevA"), QStringLiteral("A")),
                    ActivationReason::outputDevice);
    const std::vector<double>& gains = f.state().equalizer().eq().advanced.gainsDB;
    report.check(gains.size() > 9 && gains[9] == 11.0,
                 "re-firing the SAME rule did NOT re-apply (manual edit preserved)");

    // Flat is applied before the watcher is connected, so this change is not counted among the
    // switches.
    f.state().presets().applyPreset(f.flat);
    std::vector<OptionalUuid> switches;
    const QMetaObject::Connection watch =
        QObject::connect(&f.state().presets(), &PresetsController::activePresetIDChanged,
                         [&] { switches.push_back(f.state().presets().activePresetID()); });
    // Two events with no pause between them. The second must replace the first within the same
    // debounce interval, so device A never gets a pass of its own.
    engine.outputDeviceDidChange(QStringLiteral("DevA"), QStringLiteral("A"));
    engine.outputDeviceDidChange(QStringLiteral("DevB"), QStringLiteral("B"));
    // Looks at about 0.06 s of a 1 s interval: late enough to catch a switch made at once, far too
    // early for the pass that is due.
    eqcheck::pace(0.06);
    report.check(f.isActive(f.flat),
                 "mid-burst, no switch has applied yet (the A switch was coalesced away)");
    const bool settled = waitFor([&] { return f.isActive(f.treble); });
    eqcheck::pace(0.1); // a second, stray pass would show here
    // The watcher writes to a local vector that is destroyed before the fixture, so it is
    // disconnected here; a change signalled during teardown would otherwise reach a dead object.
    QObject::disconnect(watch);
    // Had device A been applied on the way, the list would hold Bass and then Treble, two entries.
    // One entry equal to Treble rules that out.
    report.check(settled && switches.size() == 1 && switches.front() == f.treble.id,
                 "after the burst settles, only the FINAL match (B → Treble) applied — one "
                 "switch, no thrash");
}

// --- Step 8 ------------------------------------------------------------------------------

void SuperPresetsSelfTest::devicePinStep(SelfCheckReport& report) {
    report.stepHeader("8. DEVICE PIN — the Devices-pane pin is an ordinary rule, and only its own");
    Fixture f;
    f.state().rules().ruleEngine().setDebounceInterval(dispatch::Seconds(0.02));
    const QString uid = QStringLiteral("USB-DAC-1234");
    // A hand-made rule for the same device, placed before the pin, lets the step tell the two
    // kinds apart and see which one wins.
    f.addDeviceRule(uid, QStringLiteral("USB DAC"), f.treble, QStringLiteral("Hand-made"));
    // Asks f.state() anew on each call, so the helper still works after the relaunch further down;
    // a captured controller reference would not.
    const auto pinnedIs = [&](const Preset& preset) {
        const auto pinned = f.state().rules().pinnedPreset(uid);
        return pinned && pinned->id == preset.id;
    };
    // The return type is spelled out because a lambda would otherwise return a copy of the list.
    // Callers get the live list, valid until the rules are next changed.
    const auto rules = [&]() -> const std::vector<SuperPresetRule>& {
        return f.state().rules().superPresets().rules;
    };

    f.state().presets().applyPreset(f.flat);
    // The list is now [Hand-made to Treble, pin to Bass]. Both match the device, so the event
    // below must give Treble.
    f.state().rules().pinDevice(uid, QStringLiteral("USB DAC"), f.bass.id);
    report.check(rules().size() == 2, "pinning added exactly one rule");
    report.check(pinnedIs(f.bass), "the pin reads back");
    report.check(!rules().empty() && rules().front().name == QStringLiteral("Hand-made"),
                 "the hand-made rule kept priority 0 — a pin does not jump the queue");
    publish(f.state(), "USB-DAC-1234", "USB DAC");
    report.check(waitFor([&] { return f.isActive(f.treble); }),
                 "the higher-priority hand-made rule still wins (first-match, unchanged)");

    // Finds the hand-made rule as the one without the pin flag. Removing it changes the list being
    // walked, so the loop has to end right there.
    for (const SuperPresetRule& rule : rules())
        if (!rule.isDevicePin) {
            f.state().rules().removeRule(rule.id);
            break;
        }
    // Back to Flat, because Treble is still active from the previous event. The pin is now the
    // only rule left, so the next event must give Bass.
    f.state().presets().applyPreset(f.flat);
    publish(f.state(), "USB-DAC-1234", "USB DAC");
    report.check(waitFor([&] { return f.isActive(f.bass); }),
                 "the pin fired on a real device-change event");

    // Same UID, new name and new target. The existing pin has to be recognised by its device, so
    // the list stays at one rule instead of growing to two.
    f.state().rules().pinDevice(uid, QStringLiteral("USB DAC (renamed)"), f.treble.id);
    report.check(rules().size() == 1, "re-pinning replaced rather than appended");
    report.check(pinnedIs(f.treble), "the target was replaced");
    report.check(!rules().empty() &&
                     rules().front().condition.displayName() == QStringLiteral("USB DAC (renamed)"),
                 "a renamed device stops showing its old name (matching was always the UID)");

    f.relaunch();
    report.check(pinnedIs(f.treble), "the pin survived a relaunch, still recognized as a pin");
    // Pauses the whole section through its main switch. The pin stays in the list with its own
    // settings untouched and must still report itself as paused.
    SuperPresetRulesState paused = f.state().rules().superPresets();
    paused.isEnabled = false;
    f.state().rules().setSuperPresets(paused);
    report.check(f.state().rules().isDevicePinPaused(uid),
                 "auto-switching paused ⇒ the pin reports itself inert");
    // Copies the current section again before switching it back on, so the removal below is tried
    // with the rules active.
    SuperPresetRulesState resumed = f.state().rules().superPresets();
    resumed.isEnabled = true;
    f.state().rules().setSuperPresets(resumed);
    f.state().rules().unpinDevice(uid);
    // Looks at both sides: no rule is left in the list, and the lookup by device finds nothing
    // either.
    report.check(rules().empty() && !f.state().rules().pinnedPreset(uid), "unpin removed the rule");
}

} // namespace tavrin::selfcheck
