// The volume-keys suite: the arming rule, decoding, step size, persistence of the
// opt-in, the key source's grant, a tap of the suite's own fed injected keys, and the
// volume actions of the application state.
#include "selfcheck/VolumeKeysSelfTest.h"

#include "appstate/OutputController.h"
#include "appstate/PreferencesController.h"
#include "appstate/VolumeKeyArming.h"
#include "desktop/VolumeKeyTap.h"
#include "platform/input/InputBackends.h"
#include "platform/input/VolumeKeySource.h"
#include "selfcheck/SelfCheckArguments.h"
#include "selfcheck/SelfTestAppState.h"
#include "selfcheck/detail/EQSelfCheckSupport.h"
#include "state/AppSettingsStateJson.h"
#include "state/json/JsonText.h"

#include <QDir>
#include <QFile>
#include <QUuid>
#include <cmath>
#include <fmt/format.h>
#include <map>
#include <unistd.h>

namespace tavrin::selfcheck {

namespace input = platform::input;

namespace {
// Set by `run` before the suite starts and read by `runSteps`. Empty means that every step runs.
std::optional<std::int64_t> g_onlyStep;

/// The suite's fixture files: a fresh state file and presets folder, removed when it goes.
struct FixtureFiles {
    // A new UUID for each instance, because several steps build a fixture in the same process. No
    // file of that name exists yet, so the first state made from it starts from defaults.
    QString stateFile = eqcheck::temporaryPath(QStringLiteral("tavrin-volumekeys-state-") +
                                               QUuid::createUuid().toString(QUuid::WithoutBraces) +
                                               QStringLiteral(".json"));
    QString presetsFolder =
        eqcheck::temporaryPath(QStringLiteral("tavrin-volumekeys-presets-") +
                               QUuid::createUuid().toString(QUuid::WithoutBraces));
    // Declare the fixture before the application state that uses it: locals are destroyed in
    // reverse order, so the state closes before its files are removed.
    ~FixtureFiles() {
        (void)QFile::remove(stateFile);
        (void)QDir(presetsFolder).removeRecursively();
    }
};

/// One device's volume and mute, for measuring a press without any state around it.
class RecordingTarget final : public VolumeKeyTarget {
public:
    // The UID is fixed and the other methods ignore the one they are given, so a press always
    // finds an active output and there is no case of a missing device to handle.
    std::optional<QString> activeOutputUID() const override { return QStringLiteral("dev"); }
    std::optional<double> storedVolume(const QString&) const override { return volume; }
    void setVolume(double v, const QString&) override { volume = v; }
    bool isMuted(const QString&) const override { return muted; }
    void setMuted(bool m, const QString&) override { muted = m; }
    // Starts at 0.5 so that a step up and a step down both have room and no clamp at an end can
    // shorten them. `stepOf` subtracts the same value, so the two must change together.
    double volume = 0.5;
    bool muted = false;
};

// Returns the signed change made by one press on a new target. 0.5, 1/16 and 1/64 are exact in
// binary, so the callers may compare the result with `==`: 0.5625 − 0.5 is exactly 0.0625.
double stepOf(const VolumeKeyPress& press) {
    RecordingTarget target;
    applyVolumeKey(press, target);
    return target.volume - 0.5;
}

const char* kindName(VolumeKeyKind kind) {
    switch (kind) {
    case VolumeKeyKind::up:
        return "up";
    case VolumeKeyKind::down:
        return "down";
    case VolumeKeyKind::mute:
        return "mute";
    }
    // Reached only by a value outside the enumeration. With no `default` label in the switch,
    // compilers can warn when a new kind is added and not handled.
    return "?";
}

// Used as the detail text of the arming check. Only the failed state carries a message, which is
// quoted so that an empty one is still visible.
std::string statusText(const VolumeKeyTap::Status& status) {
    switch (status.kind) {
    case VolumeKeyTap::Status::Kind::off:
        return "off";
    case VolumeKeyTap::Status::Kind::capturing:
        return "capturing";
    case VolumeKeyTap::Status::Kind::needsPermission:
        return "needsPermission";
    case VolumeKeyTap::Status::Kind::failed:
        return "failed(\"" + status.message.toStdString() + "\")";
    }
    return "?";
}

// An empty `kind` turns the question round: the payload must then give no press. It calls the
// parser alone, so it says nothing about whether a tap would swallow the event; `feed` answers
// that.
bool decodesAs(std::int32_t subtype, std::uint32_t data1, std::uint64_t flags,
               std::optional<VolumeKeyKind> kind) {
    const auto press = VolumeKeyTap::parse(subtype, data1, flags);
    return kind ? press && press->kind == *kind : !press;
}

// What a tap of its own does with an event: swallowed (false) or passed on (true),
// and the presses it delivered.
struct TapRun {
    bool passedOn = true;
    std::vector<VolumeKeyPress> presses;
};
// Arms a new tap on a simulated source, delivers one event and returns both outcomes. They are
// kept apart because a key release is swallowed without giving a press. The handler refers to the
// local `run`, so the tap is disarmed before `run` is returned.
TapRun feed(const input::SystemDefinedEvent& event) {
    input::SimulatedVolumeKeySource source;
    VolumeKeyTap tap(source);
    TapRun run;
    tap.onPress = [&run](const VolumeKeyPress& press) {
        run.presses.push_back(press);
    };
    tap.arm();
    run.passedOn = source.deliver(event);
    eqcheck::pace(0.0);
    tap.disarm();
    return run;
}

// A device without an entry reads as 1.0, unity. The checks that use this expect other values, so
// a volume that was not stored makes them fail.
double volumeOf(AppState& state, const QString& uid) {
    const PerDeviceSettings* entry = state.output().deviceEntry(uid);
    return entry ? entry->volume : 1.0;
}
} // namespace

// Reads the number after the first occurrence of the switch. Anything that is not a plain decimal
// number gives an empty result, which runs the whole suite instead of stopping with an error.
std::optional<std::int64_t> VolumeKeysSelfTest::onlyStep(const QStringList& arguments) {
    const qsizetype at = arguments.indexOf(QLatin1String(SelfCheckArguments::kOnlySwitch));
    if (at < 0 || at + 1 >= arguments.size())
        return std::nullopt;
    const QString text = arguments[at + 1];
    // Skips one leading sign. A text that is empty or just a sign has nothing left after it and is
    // rejected.
    qsizetype i = (text.startsWith(QLatin1Char('+')) || text.startsWith(QLatin1Char('-'))) ? 1 : 0;
    if (i >= text.size())
        return std::nullopt;
    // `isDigit` also accepts decimal digits of other scripts, so the upper bound at '9' limits the
    // text to ASCII digits.
    for (qsizetype k = i; k < text.size(); ++k)
        if (!text[k].isDigit() || text[k].unicode() > '9')
            return std::nullopt;
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok, 10);
    // A number too large for 64 bits clears `ok` and counts as no choice. A number that fits but
    // names no step, such as 9 or −1, is returned, and then no step runs.
    return ok ? std::optional<std::int64_t>(value) : std::nullopt;
}

int VolumeKeysSelfTest::run(const QStringList& arguments) {
    // Must come before the suite is started, since `runSteps` takes just the report and learns of
    // the choice through this variable.
    g_onlyStep = onlyStep(arguments);
    SelfCheckReport report(SelfCheckReport::Kind::standardOutput);
    return SelfCheckSuite::run(arguments, report);
}

void VolumeKeysSelfTest::runSteps(SelfCheckReport& report) {
    report.title("Tavrin — Volume Keys self-test", kRuleLength);
    // The position in this table is the step number minus one and has to agree with the number in
    // each step's heading: 3 selects `steps[2]`, which is `checkSteps`.
    void (*const steps[])(SelfCheckReport&) = {checkPredicate, checkDecode,     checkSteps,
                                               checkPersist,   checkPermission, checkLiveTap,
                                               checkActions};
    // The 7 is the length of the table above. A new step needs both changed, or it will not run.
    for (std::int64_t n = 1; n <= 7; ++n)
        if (!g_onlyStep || *g_onlyStep == n)
            steps[n - 1](report);
    report.result(kRuleLength);
}

// --- Step 1 ------------------------------------------------------------------------------

void VolumeKeysSelfTest::checkPredicate(SelfCheckReport& report) {
    report.stepHeader("1. PREDICATE — the keys are taken only where they are dead", true);
    const auto arms = [](CapturePosture posture, bool running, bool optedIn, bool hardware) {
        return volumeKeysShouldArm(posture, running, optedIn, hardware);
    };
    constexpr auto tap = CapturePosture::systemTap;
    // The one combination that arms. The checks after it each change a single input from here, so
    // a failure points to the condition that was lost.
    report.check("driverless + fixed-volume + running + opted in ⇒ arm",
                 arms(tap, true, true, false), "");
    report.check("no opt-in ⇒ never", !arms(tap, true, false, false), "");
    report.check("engine off ⇒ never (Tavrin off must look like Tavrin absent)",
                 !arms(tap, false, true, false), "");
    report.check("hardware-volume output ⇒ never (built-in speakers keep their keys)",
                 !arms(tap, true, true, true), "");
    for (const auto& [posture, name] :
         {std::pair{CapturePosture::driverLoopback, "driverLoopback"},
          std::pair{CapturePosture::driverSharedMemory, "driverSharedMemory"}})
        report.check(std::string(name) +
                         " ⇒ never (Tavrin is the default device; its own controls take the keys)",
                     !arms(posture, true, true, false), "");
    // Every arming situation is one where the keys cannot otherwise reach the output
    // (driverless capture onto an output without hardware volume): over all inputs.
    bool refinement = true;
    // Runs through 3 × 2 × 2 × 2 = 24 combinations. It tests one direction only, that arming
    // implies system-tap capture without hardware volume. A rule that refused everything would
    // pass here, which is why the positive check at the top of this step is needed.
    for (const auto posture : {CapturePosture::driverLoopback, CapturePosture::systemTap,
                               CapturePosture::driverSharedMemory})
        for (const bool running : {false, true})
            for (const bool optedIn : {false, true})
                for (const bool hardware : {false, true})
                    if (arms(posture, running, optedIn, hardware) &&
                        !(posture == CapturePosture::systemTap && !hardware))
                        refinement = false;
    report.check("arming is a refinement of the notice, not a second opinion", refinement, "");
}

// --- Step 2 ------------------------------------------------------------------------------

void VolumeKeysSelfTest::checkDecode(SelfCheckReport& report) {
    report.stepHeader("2. DECODE — the NSSystemDefined aux-control payload", true);
    using input::SystemDefinedEvent;
    // The reference event: volume up, pressed, not a repeat. The variants below change one
    // property of it, so their different outcome can be put down to that property.
    const TapRun probe = feed(SystemDefinedEvent::mediaKey(0, 0x0A, false));
    // The tap listens to exactly the system-defined events: the same payload on a key-down
    // event (type 10) is not one of them.
    SystemDefinedEvent keyDownEvent = SystemDefinedEvent::mediaKey(0, 0x0A, false);
    keyDownEvent.type = 10;
    const TapRun keyDown = feed(keyDownEvent);
    // Needs both halves: the genuine event is swallowed with one press, and the same payload under
    // another type passes with none. The first alone would also hold for a tap that took every
    // event.
    report.check("event mask names NX_SYSDEFINED (14)",
                 !probe.passedOn && probe.presses.size() == 1 && keyDown.passedOn &&
                     keyDown.presses.empty(),
                 "");
    // The payload holds the key code from bit 16 up, the key state in the next byte (0x0A down,
    // 0x0B up) and the repeat flag in the lowest bit. 0x0A00 is thus key 0, volume up, pressed;
    // 0x10A00 below is key 1, volume down; 0x70A00 is key 7, mute.
    report.check("sound up decodes", decodesAs(8, 0x0A00, 0, VolumeKeyKind::up), "");
    report.check("sound down decodes", decodesAs(8, 0x10A00, 0, VolumeKeyKind::down), "");
    report.check("mute decodes", decodesAs(8, 0x70A00, 0, VolumeKeyKind::mute), "");
    report.check("key-up is not an action", decodesAs(8, 0x0B00, 0, std::nullopt), "");
    // The release has to be swallowed along with its press. If it passed, the desktop would
    // receive a key-up for a key-down it had not seen.
    const TapRun keyUp = feed(SystemDefinedEvent::mediaKey(0, 0x0B, false));
    report.check("key-up is still consumed (it is one of our keys)",
                 !keyUp.passedOn && keyUp.presses.empty(), "");
    // 0x0A01 is the pressed volume-up key with the repeat bit set: holding the key goes on
    // changing the volume, and the press is marked as a repeat.
    const auto repeat = VolumeKeyTap::parse(8, 0x0A01, 0);
    report.check("auto-repeat drives volume",
                 repeat && repeat->kind == VolumeKeyKind::up && repeat->isRepeat, "");
    // A mute press toggles, so a held key would switch the sound on and off for as long as it
    // repeats.
    report.check("a repeating mute is ignored (a strobe, not a control)",
                 decodesAs(8, 0x70A01, 0, std::nullopt), "");
    // Key 16 is none of the three volume keys, so its event goes on to whoever else wants it.
    const TapRun foreign = feed(SystemDefinedEvent::mediaKey(16, 0x0A, false));
    report.check("other media keys pass through untouched",
                 foreign.passedOn && foreign.presses.empty(), "");
    SystemDefinedEvent otherSubtype = SystemDefinedEvent::mediaKey(0, 0x0A, false);
    otherSubtype.subtype = 7;
    const TapRun subtype = feed(otherSubtype);
    // Checks the parser and the whole tap separately: the subtype must both give no press and
    // leave the event unswallowed.
    report.check(
        "a foreign system-defined subtype passes through",
        decodesAs(7, 0x0A00, 0, std::nullopt) && subtype.passedOn && subtype.presses.empty(), "");
}

// --- Step 3 ------------------------------------------------------------------------------

void VolumeKeysSelfTest::checkSteps(SelfCheckReport& report) {
    report.stepHeader("3. STEPS — 1/16 a press, a quarter of that with Shift+Alt", true);
    // The fields are kind, repeat and fine adjustment, so this is a first press with the fine
    // step.
    const auto fine = [](VolumeKeyKind kind) {
        return VolumeKeyPress{kind, false, true};
    };
    report.check("one press = 1/16", stepOf({VolumeKeyKind::up}) == 0.0625, "");
    report.check("down is the same step negated", stepOf({VolumeKeyKind::down}) == -0.0625, "");
    // A quarter of 0.0625 is 0.015625. The two fallbacks differ on purpose: if parsing failed, the
    // first would give a press without fine adjustment and the second one with it, so either
    // failure breaks the check. Shift alone must not select the fine step.
    report.check("Shift+Alt = a quarter step",
                 stepOf(fine(VolumeKeyKind::up)) == 0.015625 &&
                     stepOf(fine(VolumeKeyKind::down)) == -0.015625 &&
                     VolumeKeyTap::parse(8, 0x0A00, input::kShiftFlag | input::kOptionFlag)
                         .value_or(VolumeKeyPress{})
                         .isFineAdjust &&
                     !VolumeKeyTap::parse(8, 0x0A00, input::kShiftFlag)
                          .value_or(VolumeKeyPress{VolumeKeyKind::up, false, true})
                          .isFineAdjust,
                 "");
    // Starts unmuted at 0.5, so the toggle has to end muted with the volume unchanged.
    RecordingTarget muted;
    applyVolumeKey({VolumeKeyKind::mute}, muted);
    report.check("mute is not a delta", muted.volume == 0.5 && muted.muted, "");

    // The bound shortcuts and the captured keys reach the same action.
    FixtureFiles files;
    // From here on the real application state is used instead of the recording target, because the
    // shortcuts act through it.
    auto isolated = makeSelfTestAppState(files.stateFile, files.presetsFolder);
    AppState& state = isolated->state();
    const auto uid = state.output().activeOutputUID();
    // Stays false when there is no active output, so the check then fails with the detail text,
    // whereas `checkActions` skips in the same situation.
    bool shared = false;
    if (uid) {
        state.output().setVolume(0.5, *uid);
        state.performHotkeyAction(HotkeyAction::volumeUp);
        const double up = volumeOf(state, *uid);
        state.performHotkeyAction(HotkeyAction::volumeDown);
        const double down = volumeOf(state, *uid);
        state.performHotkeyAction(HotkeyAction::toggleMute);
        const bool mutedByHotkey = state.output().mutedDeviceUIDs().contains(*uid);
        // Up from 0.5 gives 0.5625 and down returns to 0.5, the step that the captured keys made
        // above. The mute comes last because a volume-up action would lift it.
        shared = std::fabs(up - 0.5625) < 1e-9 && std::fabs(down - 0.5) < 1e-9 && mutedByHotkey;
    }
    report.check("the captured key and the bound shortcut share one vocabulary", shared,
                 uid ? "" : "no output device to act on");
}

// --- Step 4 ------------------------------------------------------------------------------

void VolumeKeysSelfTest::checkPersist(SelfCheckReport& report) {
    report.stepHeader("4. PERSIST — opt-in, off by default, survives a relaunch", true);
    report.check("default is OFF (a permission is never a build's decision)",
                 !AppSettingsState::defaults().volumeKeyCapture, "");
    // A blob that has nothing but its schema version stands for settings saved without this field.
    // It must decode, and the missing field must read as off and not as an error.
    const auto blob = json::parseJsonText(R"({"schemaVersion":1})");
    const auto older =
        blob.ok() ? json::JsonValue<AppSettingsState>::decode(*blob.value, {}) : std::nullopt;
    report.check("a pre-20.12 blob decodes to OFF", older && !older->volumeKeyCapture, "");

    FixtureFiles files;
    {
        auto first = makeSelfTestAppState(files.stateFile, files.presetsFolder);
        first->state().setVolumeKeyCapture(true);
        // Has to run before the inner block ends: it saves the new setting, and the second state
        // reads the same file.
        first->state().flushOnTerminate();
    }
    // Built after the first state is gone, so the setting can reach it only through the file.
    auto second = makeSelfTestAppState(files.stateFile, files.presetsFolder);
    report.check("the opt-in is recalled",
                 second->state().preferences().settings().volumeKeyCapture, "");
    // The stored wish and the active tap are separate things. A state that has just started has
    // the opt-in but must leave the keyboard alone until something arms the tap.
    report.check("recall alone installs no tap",
                 second->state().volumeKeyTap().status() == VolumeKeyTap::Status::off(), "");
}

// --- Step 5 ------------------------------------------------------------------------------

void VolumeKeysSelfTest::checkPermission(SelfCheckReport& report) {
    report.stepHeader("5. PERMISSION — what this process holds (no prompt)", true);
    const auto source = input::currentVolumeKeySource();
    // Read before the permission query and compared with a second reading after it, so the check
    // covers the query itself as well as the creation of the source.
    const bool installedBefore = source->isInstalled();
    const bool trusted = source->isTrusted();
    report.log(fmt::format("  parent pid: {}  (1 = launched detached; anything else may INHERIT "
                           "that",
                           getppid()));
    report.log("              process's grants, so a `true` below can belong to the terminal)");
    report.log(std::string("  key source may watch the keyboard [trust]        = ") +
               (trusted ? "true" : "false"));
    report.check("reading the permission installs nothing",
                 !installedBefore && !source->isInstalled(), "");
    // The grant is logged without a verdict, since either answer is legitimate on a given machine.
    report.log(trusted ? "  → The key source is trusted: §6 will arm a real tap."
                       : "  → No grant on the key source: §6 SKIPS (a self-test never asks for a "
                         "permission).");
}

// --- Step 6 ------------------------------------------------------------------------------

void VolumeKeysSelfTest::checkLiveTap(SelfCheckReport& report) {
    report.stepHeader("6. LIVE TAP — arm, receive a real media key, consume it, disarm", true);
    // The keys come from a key source of the suite's own: the user's keyboard is never
    // grabbed and no key reaches the desktop.
    report.log("  keys injected through: the simulated key source (XTest injection is not used "
               "by this build)");
    input::SimulatedVolumeKeySource source;
    if (!source.isTrusted()) {
        report.log("  [SKIP] no grant on this key source — nothing to arm");
        return;
    }
    // Declared after `source`, to which it is bound, so it is destroyed first and the source
    // outlives it.
    VolumeKeyTap tap(source);
    std::vector<VolumeKeyPress> presses;
    tap.onPress = [&presses](const VolumeKeyPress& press) {
        presses.push_back(press);
    };
    const bool armed = tap.arm();
    // Asks the tap and the source separately: `arm` must report success and the source must show
    // that something is installed.
    report.check("a consuming tap on NX_SYSDEFINED was created", armed && source.isInstalled(),
                 statusText(tap.status()));
    // The remaining checks need an armed tap and would only repeat the same failure.
    if (!armed)
        return;
    report.check("status reports capturing", tap.status() == VolumeKeyTap::Status::capturing(), "");
    const bool downPassed = source.deliver(input::SystemDefinedEvent::mediaKey(0, 0x0A, false));
    // The matching release. It must be consumed too, which is why the check below asks for both
    // results to be false.
    const bool upPassed = source.deliver(input::SystemDefinedEvent::mediaKey(0, 0x0B, false));
    eqcheck::pace(0.0);
    std::string kinds;
    for (const VolumeKeyPress& press : presses)
        kinds += (kinds.empty() ? "" : ", ") + std::string(kindName(press.kind));
    // The detail lists the kinds that arrived, so a failure shows whether nothing came or the
    // wrong key did.
    report.check("the tap received a posted volume-up",
                 !presses.empty() && presses.front().kind == VolumeKeyKind::up && !downPassed &&
                     !upPassed,
                 presses.empty() ? "no event arrived" : "[" + kinds + "]");
    // Drops the volume-up press from above; otherwise the emptiness check below would find it and
    // fail.
    presses.clear();
    const bool foreignDown = source.deliver(input::SystemDefinedEvent::mediaKey(16, 0x0A, false));
    const bool foreignUp = source.deliver(input::SystemDefinedEvent::mediaKey(16, 0x0B, false));
    eqcheck::pace(0.0);
    // True from `deliver` means passed on. Both press and release of the foreign key must pass, so
    // that other programs see a complete pair.
    report.check("a foreign media key never reaches the handler",
                 presses.empty() && foreignDown && foreignUp, "");
    tap.disarm();
    report.check("disarm releases the keys",
                 tap.status() == VolumeKeyTap::Status::off() && !source.isInstalled(), "");
    // An earlier disarm must not leave the tap or its source in a condition where arming is
    // refused.
    report.check("re-arm after disarm", tap.arm(), "");
    // Needed before returning: the handler refers to `presses`, which is destroyed before `tap`.
    tap.disarm();
}

// --- Step 7 ------------------------------------------------------------------------------

void VolumeKeysSelfTest::checkActions(SelfCheckReport& report) {
    report.stepHeader("7. ACTIONS — presses land in the ordinary volume intents (engine off)",
                      true);
    FixtureFiles files;
    auto isolated = makeSelfTestAppState(files.stateFile, files.presetsFolder);
    AppState& state = isolated->state();
    const auto uid = state.output().activeOutputUID();
    // Presses act on the active output, so without one there is nothing to measure and the step is
    // skipped instead of failed.
    if (!uid) {
        report.log("  [SKIP] no output device on this machine");
        return;
    }
    // Sets a known start, so that the expected values below hold whatever level the state took
    // over from the device. The checks build on one another, so keep their order.
    state.output().setVolume(0.5, *uid);
    state.applyVolumeKey({VolumeKeyKind::up});
    double volume = volumeOf(state, *uid);
    report.check("volume up moves one step", std::fabs(volume - 0.5625) < 1e-9,
                 fmt::format("{}", volume));
    state.applyVolumeKey({VolumeKeyKind::down, false, true});
    volume = volumeOf(state, *uid);
    // Goes on from the level reached above: 0.5625 − 0.015625 = 0.546875.
    report.check("Shift+Alt down moves a quarter step", std::fabs(volume - 0.546875) < 1e-9, "");
    state.applyVolumeKey({VolumeKeyKind::mute});
    // The toggle lands on muted because the preceding volume commands left the output unmuted.
    report.check("mute toggles the transient mute", state.output().mutedDeviceUIDs().contains(*uid),
                 "");
    // An ordinary step up from 0.546875 while muted. Just the end of the mute is checked here, not
    // the new level.
    state.applyVolumeKey({VolumeKeyKind::up});
    report.check("volume up unmutes, as the desktop's own keys do",
                 !state.output().mutedDeviceUIDs().contains(*uid), "");
}

} // namespace tavrin::selfcheck
