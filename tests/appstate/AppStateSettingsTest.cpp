/*
 * Runs commands of an application state and compares four results with what is expected: the
 * change notice, the section in memory, the pending save and the file on disk. A test builds a
 * state from a PersistedState, issues commands and then steps time with advance(), so both the
 * rule engine's debounce and the save delay are checked at known moments. Table tests destroy the
 * state between cases, and those that check saves also remove the file, so nothing carries over.
 * Most commands are also tried with a value that changes nothing, which must raise no notice and
 * queue no save.
 */
#include "AppStateFixture.h"
#include "analysis/AnalysisHub.h"
#include "appstate/AnalysisOverlayPresenter.h"
#include "appstate/AppStateRuleHost.h"
#include "audioengine/AudioEngine.h"
#include "capture/AppAudioCapture.h"
#include "devices/AudioSourcesCapture.h"
#include "devices/DeviceChangeEvent.h"
#include "devices/FilePlayerSource.h"
#include "engine/realtime/FrameRing.h"
#include "features/rules/RuleEngine.h"
#include "platform/permissions/Permissions.h"
#include "platform/workspace/Workspace.h"
#include "support/CrashReporter.h"
#include "support/StartLeg.h"
#include "support/TestValues.h"

#include <QFile>
#include <cmath>
#include <functional>
#include <limits>

namespace tavrin {
namespace {

using platform::workspace::RunningApplication;
using platform::workspace::SimulatedWorkspace;
using test::countEmissions;

using ::tavrin::test::kInf;
using ::tavrin::test::kNaN;
// The same string serves as the identifier in a pin's condition and as the uid of a published
// output device; a pin holds only because the two agree.
const QString kUSB = QStringLiteral("usb-headset-1");
const QString kHDMI = QStringLiteral("hdmi-1");
const QString kPlayerApp = QStringLiteral("org.example.player");

// Passes the uid as identifier and as display name, and leaves the rule's name unset. The rule
// keeps the id it was constructed with. Tests compare rules by id, so one that is needed again is
// kept in a variable; a second call with equal arguments gives a different rule.
SuperPresetRule pinRule(const QString& uid, const QUuid& preset, bool enabled = true) {
    SuperPresetRule rule;
    rule.condition = RuleCondition::outputDevice(uid, uid);
    rule.targetPresetID = preset;
    rule.isDevicePin = true;
    rule.isEnabled = enabled;
    return rule;
}

// Differs from a pin in its condition and in leaving isDevicePin at its default, so it stands for
// an ordinary rule that unpinning must not touch.
SuperPresetRule appRule(const QString& bundleID, const QUuid& preset) {
    SuperPresetRule rule;
    rule.name = QStringLiteral("Player");
    rule.condition = RuleCondition::activeApp(bundleID, bundleID);
    rule.targetPresetID = preset;
    return rule;
}

/// The common fixture with a simulated workspace the rule engine watches, two presets
/// in the library and a record of the presets the rule engine asks to apply.
class AppStateSettingsTest : public test::AppStateTest {
protected:
    AppStateSettingsTest() {
        // The factory has to be in place before a state is built. It hands ownership of the
        // workspace to its caller and keeps only the raw pointer, which each newly made workspace
        // replaces.
        AppState::setWorkspaceFactory([this] {
            auto made = std::make_unique<SimulatedWorkspace>();
            workspace = made.get();
            return made;
        });
        // Both presets are in the library before a state exists, so rules that name them can be
        // resolved from the first evaluation on.
        presetA = savePreset("Warm");
        presetB = savePreset("Bright");
    }
    // The state is a member of the base fixture and would otherwise be destroyed after this
    // class's own members, while its apply callback still refers to `applied`. Resetting it here
    // ends it first. The empty factory then replaces the static one, whose lambda captured this
    // fixture and would dangle in the next test.
    ~AppStateSettingsTest() override {
        state.reset();
        AppState::setWorkspaceFactory({});
    }

    QUuid savePreset(const QString& name) {
        Preset preset;
        preset.name = name;
        return presets.save(preset).id;
    }
    /// Built from `saved`; the rule engine's applies are recorded from the start.
    AppState& makeRecording(const PersistedState& saved) {
        AppState& app = makeFrom(saved);
        // The replacement callback only notes the id. A winning rule therefore leaves the active
        // preset alone, and a pending save seen in these tests comes from the command and not from
        // an applied preset.
        app.ruleEngineHost().setApplyPreset([this](const Preset& p) { applied.push_back(p.id); });
        return app;
    }
    /// Past the rule engine's debounce, with the evaluations it ran; the record is then
    /// emptied.
    std::vector<QUuid> evaluationsAfter(double seconds) {
        advance(seconds);
        // Handing out the record and emptying it in one step makes consecutive calls cover
        // separate spans: a call with 0.25 followed by one with 0.1 tells what ran in the first
        // quarter second and what ran in the tenth after it.
        return std::exchange(applied, {});
    }

    /// One command table of a section: each case runs on a fresh state built from
    /// `saved`. The section then is the saved one with the case's edit (none: unchanged,
    /// with no notice and no save), and is on disk 0.4 s later.
    template <class Section>
    struct SectionCase {
        const char* name;
        std::function<void(AppState&)> command;
        // An empty function is itself the expectation "nothing changes": the runner derives the
        // notice count, the pending save and the unchanged section from whether this is set.
        std::function<void(Section&)> expect;
    };
    /// The state or the controller a section lives in.
    static AppState& ownerOf(AppState& app, AppState*) { return app; }
    // The pointer parameter is never read; its type alone selects the overload. A section that
    // lives in a further controller needs its own overload here before runSectionTable accepts
    // that controller as Owner.
    static MixerController& ownerOf(AppState& app, MixerController*) { return app.mixer(); }
    static PreferencesController& ownerOf(AppState& app, PreferencesController*) {
        return app.preferences();
    }

    // The member pointers let one runner serve different sections: `field` picks the section in
    // both the saved and the reloaded state, `current` reads it from its owner, and `changed` is
    // the signal that is counted. For "moved panel", the saved origin 10, 20 is copied, the case
    // sets Y to 25, and then memory, one notice, a pending save and the file must all agree with
    // that copy.
    template <class Section, class Owner = AppState>
    void runSectionTable(const PersistedState& saved, Section PersistedState::* field,
                         const Section& (Owner::*current)() const, void (Owner::*changed)(),
                         const std::vector<SectionCase<Section>>& cases) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            // The old state goes before its file does, so nothing it may still write can land
            // after the removal and pass for the new state's output.
            state.reset();
            QFile::remove(statePath());
            AppState& app = makeFrom(saved);
            Owner& owner = ownerOf(app, static_cast<Owner*>(nullptr));
            // Counting starts once the state is built, so notices raised while it loads are not
            // mistaken for the command's.
            const auto notices = countEmissions(owner, changed);
            c.command(app);
            // The expectation starts from the whole saved section and the case edits only its own
            // field. A command that also disturbs a neighbouring field therefore fails the
            // comparison.
            Section expected = saved.*field;
            if (c.expect)
                c.expect(expected);
            EXPECT_EQ((owner.*current)(), expected);
            EXPECT_EQ(*notices, c.expect ? 1 : 0);
            EXPECT_EQ(app.hasPendingSave(), bool(c.expect));
            // Just past the 0.4 s save delay. Cases without a change also need a file here,
            // holding the section as it was given to makeFrom.
            advance(0.41);
            const auto disk = onDisk();
            // A failed ASSERT returns from this helper only: the remaining cases of the table are
            // skipped, while the calling test goes on after the call.
            ASSERT_TRUE(disk);
            EXPECT_EQ((*disk).*field, expected);
        }
    }

    // Not owned. It points into the current state's workspace and is stale from state.reset()
    // until the next state has been built.
    SimulatedWorkspace* workspace = nullptr;
    QUuid presetA;
    QUuid presetB;
    std::vector<QUuid> applied;
};

// --- Super Presets -------------------------------------------------------------------------

TEST_F(AppStateSettingsTest, SuperPresetsCommandsStoreOnlyRealEditsWhichTheRuleEngineReevaluates) {
    // The pin comes first and targets A, the player's rule second and targets B. With both
    // conditions holding, list order decides, so A wins until an edit removes, disables, retargets
    // or overtakes the pin.
    const SuperPresetRule pin = pinRule(kUSB, presetA);
    const SuperPresetRule player = appRule(kPlayerApp, presetB);
    PersistedState saved;
    saved.superPresets.rules = {pin, player};
    SuperPresetRule retargeted = pin;
    retargeted.targetPresetID = presetB;
    // Same app as the player's rule but a different id. Saving it must change nothing, which shows
    // that saveRule finds its rule by id and does not add one it cannot find.
    SuperPresetRule stranger = appRule(kPlayerApp, presetA);

    struct Case {
        const char* name;
        std::function<void(AppState&)> command;
        /// Expected rules after the command; none: the section stays as it was.
        std::optional<std::vector<QUuid>> ruleIDs;
        /// The preset the evaluation after the edit applies.
        std::optional<QUuid> winner;
    };
    const QUuid unknown = QUuid::createUuid();
    // A set `winner` is what marks a case as a change. Edits that leave the outcome alone still
    // name one, since an edit makes the engine evaluate and apply again: "notices off" expects A
    // once more. Moving row 1 to 0 gives player, pin and so B; unpinning leaves only the player's
    // rule, also B. A case with a winner but no ids checks the notice, the evaluation and the
    // file, not the order.
    const std::vector<Case> cases = {
        {"pin the pinned device again",
         [&](AppState& a) { a.rules().pinDevice(kUSB, "USB", presetB); },
         std::vector{pin.id, player.id}, presetB},
        {"pin another device", [&](AppState& a) { a.rules().pinDevice(kHDMI, "TV", presetB); },
         std::nullopt /* checked below: three rules */, presetA},
        {"pin with an empty device", [&](AppState& a) { a.rules().pinDevice("", "USB", presetB); },
         std::nullopt, std::nullopt},
        {"pin to a missing preset", [&](AppState& a) { a.rules().pinDevice(kUSB, "USB", unknown); },
         std::nullopt, std::nullopt},
        {"unpin", [&](AppState& a) { a.rules().unpinDevice(kUSB); }, std::vector{player.id},
         presetB},
        {"unpin an empty device", [&](AppState& a) { a.rules().unpinDevice(""); }, std::nullopt,
         std::nullopt},
        {"remove a rule", [&](AppState& a) { a.rules().removeRule(player.id); },
         std::vector{pin.id}, presetA},
        {"remove an unknown rule", [&](AppState& a) { a.rules().removeRule(unknown); },
         std::nullopt, std::nullopt},
        {"move the last rule first", [&](AppState& a) { a.rules().moveRules({1}, 0); },
         std::vector{player.id, pin.id}, presetB},
        {"drop a rule onto its place", [&](AppState& a) { a.rules().moveRules({0}, 0); },
         std::nullopt, std::nullopt},
        {"disable the pin", [&](AppState& a) { a.rules().setRuleEnabled(false, pin.id); },
         std::vector{pin.id, player.id}, presetB},
        {"enable the enabled pin", [&](AppState& a) { a.rules().setRuleEnabled(true, pin.id); },
         std::nullopt, std::nullopt},
        {"enable an unknown rule", [&](AppState& a) { a.rules().setRuleEnabled(false, unknown); },
         std::nullopt, std::nullopt},
        {"save an edited rule", [&](AppState& a) { a.rules().saveRule(retargeted); },
         std::vector{pin.id, player.id}, presetB},
        {"save a rule not in the list", [&](AppState& a) { a.rules().saveRule(stranger); },
         std::nullopt, std::nullopt},
        {"notices off", [&](AppState& a) { a.rules().setNotifyOnSwitch(false); },
         std::vector{pin.id, player.id}, presetA},
        {"notices on while on", [&](AppState& a) { a.rules().setNotifyOnSwitch(true); },
         std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state.reset();
        QFile::remove(statePath());
        AppState& app = makeRecording(saved);
        // The USB headset plays and the player is in front: both rules hold.
        app.deviceEvents().publish({kUSB.toStdString(), "USB"});
        workspace->activate(RunningApplication{kPlayerApp, "Player", 42});
        // Lets the evaluation caused by the device and the app in front run, and throws its result
        // away, so that what is recorded later belongs to the command.
        evaluationsAfter(0.5);
        // Taken as a copy, so the comparison after the command is against the old rules and not
        // against the live section.
        const SuperPresetRulesState before = app.rules().superPresets();
        const auto notices = countEmissions(app.rules(), &RulesController::superPresetsChanged);

        c.command(app);

        const bool changes = c.winner.has_value();
        EXPECT_EQ(*notices, changes ? 1 : 0);
        if (!changes) {
            EXPECT_EQ(app.rules().superPresets(), before);
            EXPECT_FALSE(app.hasPendingSave());
            // One second is well beyond the debounce, so an evaluation queued by mistake would
            // have shown up by now.
            EXPECT_TRUE(evaluationsAfter(1.0).empty()) << "nothing to evaluate again";
            continue;
        }
        if (c.ruleIDs) {
            std::vector<QUuid> ids;
            for (const auto& rule : app.rules().superPresets().rules)
                ids.push_back(rule.id);
            EXPECT_EQ(ids, *c.ruleIDs);
        }
        // Together with the next check this brackets the debounce: nothing after 0.25 s, exactly
        // one apply after 0.35 s. A delay outside that span fails one of the two.
        EXPECT_TRUE(evaluationsAfter(0.25).empty()) << "the rule engine waits its debounce";
        EXPECT_EQ(evaluationsAfter(0.1), std::vector{*c.winner});
        // Brings the total since the command to 0.45 s, past the 0.4 s save delay, so the file can
        // be read.
        advance(0.1);
        const auto disk = onDisk();
        ASSERT_TRUE(disk.has_value());
        EXPECT_EQ(disk->superPresets, app.rules().superPresets());
    }

    // The pins in detail: a new pin goes last, a repinned one keeps its place, enabled.
    state.reset();
    // The list starts as USB pin (disabled, to A), then player. Pinning HDMI appends a third rule.
    // Pinning USB again finds the first one and updates its target, its display name and its
    // enabled flag in place, so the size stays 3 and HDMI stays at index 2.
    saved.superPresets.rules = {pinRule(kUSB, presetA, false), player};
    AppState& app = makeRecording(saved);
    app.rules().pinDevice(kHDMI, "TV", presetB);
    app.rules().pinDevice(kUSB, "USB Headset", presetB);
    const auto& rules = app.rules().superPresets().rules;
    ASSERT_EQ(rules.size(), 3u);
    EXPECT_EQ(rules[0].targetPresetID, presetB);
    EXPECT_TRUE(rules[0].isEnabled);
    EXPECT_EQ(rules[0].condition.displayName(), "USB Headset");
    EXPECT_EQ(rules[2].condition.identifier(), kHDMI);
    EXPECT_TRUE(rules[2].isDevicePin);
    EXPECT_TRUE(rules[2].name.isEmpty());
}

TEST_F(AppStateSettingsTest, UnpinningRemovesEveryPinOfTheDeviceButNotItsOrdinaryRules) {
    // Has the same device condition as a pin and differs in the flag alone, so unpinning must look
    // at isDevicePin as well as at the uid.
    SuperPresetRule ordinary = pinRule(kUSB, presetB);
    ordinary.isDevicePin = false;
    PersistedState saved;
    // The two USB pins stand at positions 0 and 3 with other rules between them. Stopping at the
    // first match would leave three rules; the expected rest is the ordinary rule followed by the
    // HDMI pin, in their old order.
    saved.superPresets.rules = {pinRule(kUSB, presetA), ordinary, pinRule(kHDMI, presetA),
                                pinRule(kUSB, presetB)};
    AppState& app = makeFrom(saved);
    app.rules().unpinDevice(kUSB);
    ASSERT_EQ(app.rules().superPresets().rules.size(), 2u);
    EXPECT_EQ(app.rules().superPresets().rules[0], ordinary);
    EXPECT_EQ(app.rules().superPresets().rules[1].condition.identifier(), kHDMI);
}

TEST_F(AppStateSettingsTest, APinReportsItsPresetAndWhetherItIsPaused) {
    struct Case {
        const char* name;
        std::vector<SuperPresetRule> rules;
        bool superPresetsOn;
        bool presetDeleted;
        std::optional<QString> pinned; ///< the preset's name
        // True when the pin exists and resolves to a preset but cannot act, because either the
        // rule or Super Presets as a whole is off. With no pin, or a pin whose preset is gone, it
        // is false.
        bool paused;
    };
    // In the last case the disabled pin to "Bright" comes before an enabled one to "Warm". The
    // first pin in list order answers both questions, so the result is "Bright" and paused,
    // although a later pin is enabled.
    const std::vector<Case> cases = {
        {"no pin", {appRule(kPlayerApp, presetA)}, true, false, std::nullopt, false},
        {"enabled pin", {pinRule(kUSB, presetA)}, true, false, "Warm", false},
        {"enabled pin, Super Presets off", {pinRule(kUSB, presetA)}, false, false, "Warm", true},
        {"disabled pin", {pinRule(kUSB, presetB, false)}, true, false, "Bright", true},
        {"pin to a deleted preset", {pinRule(kUSB, presetA)}, true, true, std::nullopt, false},
        {"first of two pins",
         {pinRule(kUSB, presetB, false), pinRule(kUSB, presetA)},
         true,
         false,
         "Bright",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state.reset();
        presets.reload();
        PersistedState saved;
        saved.superPresets.rules = c.rules;
        saved.superPresets.isEnabled = c.superPresetsOn;
        AppState& app = makeFrom(saved);
        // Deleted only after the state has loaded the rule, so the rule was taken in while its
        // preset still existed and the lookup has to cope with the preset having gone since.
        if (c.presetDeleted)
            presets.deletePreset(presetA);
        const auto pinned = app.rules().pinnedPreset(kUSB);
        EXPECT_EQ(pinned ? std::optional(pinned->name) : std::nullopt, c.pinned);
        EXPECT_EQ(app.rules().isDevicePinPaused(kUSB), c.paused);
        // No case pins HDMI, so this catches an answer that ignores the uid and reports some other
        // device's pin.
        EXPECT_FALSE(app.rules().isDevicePinPaused(kHDMI));
        EXPECT_FALSE(app.rules().pinnedPreset(""));
    }
}

TEST_F(AppStateSettingsTest, TurningNoticesOffClearsTheLastSwitchAndTurningThemOnKeepsIt) {
    PersistedState saved;
    saved.superPresets.rules = {pinRule(kUSB, presetA)};
    AppState& app = makeRecording(saved);
    app.deviceEvents().publish({kUSB.toStdString(), "USB"});
    // A real switch has to happen first; without a recorded activation, the check that turning
    // notices off clears it would pass for nothing.
    ASSERT_EQ(evaluationsAfter(0.5), std::vector{presetA});
    ASSERT_TRUE(app.rules().ruleEngine().lastActivation());

    app.rules().setNotifyOnSwitch(false);
    EXPECT_FALSE(app.rules().ruleEngine().lastActivation());
    EXPECT_FALSE(app.rules().superPresets().notifyOnSwitch);

    // Put in by hand because the previous activation was just cleared. Its fresh rule id makes it
    // recognisable, so equality at the end means this very record was kept and not replaced by a
    // similar one.
    const RuleActivation shown{QUuid::createUuid(), "rule", "Warm", ActivationReason::launch};
    app.rules().ruleEngine().setLastActivation(shown);
    // Checked without stepping time, since the edit also queues an evaluation, and once that ran
    // it could record an activation of its own.
    app.rules().setNotifyOnSwitch(true);
    EXPECT_EQ(app.rules().ruleEngine().lastActivation(), shown);
}

TEST_F(AppStateSettingsTest, TheRuleEngineStartedWithTheStateAppliesPresetsThroughIt) {
    PersistedState saved;
    saved.superPresets.rules = {pinRule(kUSB, presetA), appRule(kPlayerApp, presetB)};
    AppState& app = makeFrom(saved);
    // No start call precedes this: building the state is enough to set the engine watching.
    ASSERT_TRUE(app.rules().ruleEngine().isMonitoring());
    // The apply goes through the state: the active preset is what a rule applied last.
    app.ruleEngineHost().setApplyPreset([&app, this](const Preset& p) {
        // Unlike the callback of makeRecording, this one also sets the active preset, so the test
        // can follow a rule's choice into the state and on to the file.
        applied.push_back(p.id);
        app.presets().setActivePresetID(p.id);
    });
    EXPECT_TRUE(evaluationsAfter(0.5).empty()) << "no output known at launch: no rule holds";

    // The output moves to the headset: its pin wins after the debounce.
    app.deviceEvents().publish({kUSB.toStdString(), "USB Headset"});
    // Quiet at 0.2 s, applied by 0.35 s: the device event goes through the same debounce as a rule
    // edit.
    EXPECT_TRUE(evaluationsAfter(0.2).empty());
    EXPECT_EQ(evaluationsAfter(0.15), std::vector{presetA});
    EXPECT_EQ(app.presets().activePresetID(), presetA);
    ASSERT_TRUE(app.rules().ruleEngine().lastActivation());
    EXPECT_EQ(app.rules().ruleEngine().lastActivation()->reason, ActivationReason::outputDevice);
    EXPECT_EQ(app.rules().ruleEngine().lastActivation()->presetName, "Warm");
    // Setting the active preset queued a save of its own; half a second is past its delay.
    advance(0.5);
    EXPECT_EQ(onDisk()->activePresetID, presetA);

    // Moving the player's rule first makes the player win on the next evaluation.
    workspace->activate(RunningApplication{kPlayerApp, "Player", 7});
    // An app switch that leaves the same rule on top applies nothing, because the pin's preset was
    // applied already. That differs from a rule edit, after which the winner is applied again even
    // if it is the same.
    EXPECT_TRUE(evaluationsAfter(0.5).empty()) << "the pin still comes first";
    // The order becomes player, pin while both conditions hold, so B is applied. The activation's
    // reason is the edit of the list and not the app switch that happened before it.
    app.rules().moveRules({1}, 0);
    EXPECT_EQ(evaluationsAfter(0.5), std::vector{presetB});
    EXPECT_EQ(app.rules().ruleEngine().lastActivation()->reason, ActivationReason::rulesChanged);

    // Switched off, nothing is applied.
    SuperPresetRulesState off = app.rules().superPresets();
    // Edits a copy and hands back the whole section. The player is still in front and its rule
    // still comes first, so with Super Presets on, the events below would find a rule that holds.
    off.isEnabled = false;
    app.rules().setSuperPresets(off);
    app.deviceEvents().publish({kHDMI.toStdString(), "TV"});
    app.deviceEvents().publish({kUSB.toStdString(), "USB"});
    EXPECT_TRUE(evaluationsAfter(1.0).empty());
}

TEST_F(AppStateSettingsTest, APendingRuleEvaluationEndsWithTheState) {
    PersistedState saved;
    saved.superPresets.rules = {pinRule(kUSB, presetA)};
    AppState& app = makeRecording(saved);
    app.deviceEvents().publish({kUSB.toStdString(), "USB"});
    app.rules().pinDevice(kHDMI, "TV", presetB); // an evaluation is pending
    // From here on `app` refers to a destroyed object. Only fixture members may be used, which is
    // why the outcome is read from `applied`.
    state.reset();
    advance(1.0); // no pending work may reach the destroyed state
    EXPECT_TRUE(applied.empty());
}

// --- App mixer -----------------------------------------------------------------------------

TEST_F(AppStateSettingsTest, AppMixerCommandsReachTheCaptureLanesAndTheFile) {
    namespace permissions = platform::permissions;
    // The simulated permissions are reset here and again at the end, so the authorization given
    // for this test does not reach others. It is granted before the capture is engaged, which has
    // to return a leg below.
    permissions::resetSimulated();
    permissions::setState(permissions::PermissionKind::systemAudioRecording,
                          permissions::PermissionState::authorized);
    const auto addApp = [&](std::int32_t pid, const std::string& bundle, const std::string& name) {
        platform::audio::ClientDescription c;
        c.pid = pid;
        c.bundleID = bundle;
        c.name = name;
        c.playing = true;
        c.signal = platform::audio::ClientDescription::Signal::silence;
        server->addClient(c);
    };
    addApp(test::simulatedPID(501), "org.example.a", "A");
    addApp(test::simulatedPID(502), "org.example.b", "B");
    const QString a = "org.example.a";
    const QString b = "org.example.b";

    // Volume, mute, bands and preamp are all set to distinct values, so a command that resets more
    // than its own field is noticed.
    AppLevel mutedA;
    mutedA.volume = 0.8;
    mutedA.isMuted = true;
    mutedA.eq.gainsDB = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    mutedA.eq.preampDB = -2.0;
    PersistedState saved;
    saved.appMixer.isEnabled = true;
    saved.appMixer.levels[a] = mutedA;

    struct Case {
        const char* name;
        std::function<void(AppState&)> command;
        /// The levels afterwards; none: unchanged.
        std::optional<std::map<QString, AppLevel>> levels;
    };
    // Copies the saved levels and replaces or adds a single entry, so an expected map also states
    // that the other app's entry is untouched.
    const auto levelsWith = [&](const QString& key, AppLevel level) {
        auto levels = saved.appMixer.levels;
        levels[key] = level;
        return levels;
    };
    // A volume of 1.7 is clamped to 1.0, and raising the volume lifts the mute. Volume 0, by
    // contrast, is stored but leaves the mute as it was.
    AppLevel full = mutedA;
    full.volume = 1.0;
    full.isMuted = false;
    AppLevel silent = mutedA;
    silent.volume = 0.0;
    AppLevel unmuted = mutedA;
    unmuted.volume = 0.4;
    unmuted.isMuted = false;
    AppLevel boosted = mutedA;
    boosted.eq.gainsDB[3] = 24.0;
    AppLevel mutedB = AppLevel::defaultLevel();
    mutedB.isMuted = true;
    AppLevel eqB = AppLevel::defaultLevel();
    // The request is -40 dB on band 9, the last of ten; it is limited to -24 and the new app's
    // other bands stay at 0.
    eqB.eq.gainsDB = {0, 0, 0, 0, 0, 0, 0, 0, 0, -24.0};
    AppLevel eqA = mutedA;
    // From {30, -30, NaN} with preamp 20: the gains are limited to 24 and -24, the NaN becomes 0,
    // the short curve is filled up to ten bands with zeros and the preamp is limited to 12. The
    // same NaN sent through setAppEQGain is refused instead and changes nothing.
    eqA.eq.gainsDB = {24, -24, 0, 0, 0, 0, 0, 0, 0, 0};
    eqA.eq.preampDB = 12.0;

    // An app without an entry is treated unevenly on purpose of the command: setting full volume
    // stores an entry even though it equals the default level, while unmuting an app that was not
    // muted stores none. Valid bands run from 0 to 9, so 10 and -1 are ignored.
    const std::vector<Case> cases = {
        {"volume above 1", [&](AppState& s) { s.mixer().setAppVolume(a, 1.7); },
         levelsWith(a, full)},
        {"volume 0 keeps the mute", [&](AppState& s) { s.mixer().setAppVolume(a, 0.0); },
         levelsWith(a, silent)},
        {"a raised volume unmutes", [&](AppState& s) { s.mixer().setAppVolume(a, 0.4); },
         levelsWith(a, unmuted)},
        {"full volume for a new app", [&](AppState& s) { s.mixer().setAppVolume(b, 1.0); },
         levelsWith(b, AppLevel::defaultLevel())},
        {"a volume that is no number", [&](AppState& s) { s.mixer().setAppVolume(a, kNaN); },
         std::nullopt},
        {"an infinite volume", [&](AppState& s) { s.mixer().setAppVolume(b, kInf); }, std::nullopt},
        {"an empty bundle id", [&](AppState& s) { s.mixer().setAppVolume("", 0.5); }, std::nullopt},
        {"unmute a new app", [&](AppState& s) { s.mixer().setAppMuted(b, false); }, std::nullopt},
        {"mute a new app", [&](AppState& s) { s.mixer().setAppMuted(b, true); },
         levelsWith(b, mutedB)},
        {"mute the muted app", [&](AppState& s) { s.mixer().setAppMuted(a, true); }, std::nullopt},
        {"band 3 at 30 dB", [&](AppState& s) { s.mixer().setAppEQGain(30.0, 3, a); },
         levelsWith(a, boosted)},
        {"band 10", [&](AppState& s) { s.mixer().setAppEQGain(6.0, 10, a); }, std::nullopt},
        {"band -1", [&](AppState& s) { s.mixer().setAppEQGain(6.0, -1, a); }, std::nullopt},
        {"a gain that is no number", [&](AppState& s) { s.mixer().setAppEQGain(kNaN, 2, a); },
         std::nullopt},
        {"top band of a new app", [&](AppState& s) { s.mixer().setAppEQGain(-40.0, 9, b); },
         levelsWith(b, eqB)},
        {"a whole curve, clamped",
         [&](AppState& s) { s.mixer().setAppEQ({30, -30, kNaN}, a, 20.0); }, levelsWith(a, eqA)},
        {"reset", [&](AppState& s) { s.mixer().resetAppLevels(); }, std::map<QString, AppLevel>{}},
    };
    // One ring serves the whole table. It has to outlive the legs started on it, so it is
    // destroyed only after the loop, when the last leg has been stopped.
    FrameRing* ring = ringBufferCreate(8192, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state.reset();
        QFile::remove(statePath());
        AppState& app = makeFrom(saved);
        // The per-app capture feeds the chain: one lane per application, then the rest.
        auto leg =
            app.mixer().appMixerCapture().setEngaged(true, CapturePosture::driverSharedMemory);
        ASSERT_TRUE(leg);
        ASSERT_TRUE(test::startLeg(*leg, ring));
        // Listener callbacks and due clock work run before the lane plan is read, so the plan
        // reflects the clients added above.
        server->drainListeners();
        clock.runPending();
        const auto lanes = app.mixer().appMixerCapture().lanePlan();
        // Two application lanes and at least one for the rest. The keys are asserted because the
        // checks below rely on lane 0 being app A and lane 1 being app B.
        ASSERT_GE(lanes.size(), 3u);
        ASSERT_EQ(lanes[0].key, "org.example.a");
        ASSERT_EQ(lanes[1].key, "org.example.b");
        const auto notices = countEmissions(app.mixer(), &MixerController::appMixerChanged);

        c.command(app);

        const auto expected = c.levels.value_or(saved.appMixer.levels);
        EXPECT_EQ(app.mixer().appMixer().levels, expected);
        EXPECT_EQ(*notices, c.levels ? 1 : 0);
        EXPECT_EQ(app.hasPendingSave(), c.levels.has_value());
        const AppAudioTapSource& source = app.mixer().appMixerCapture().source();
        for (int lane = 0; lane < 2; ++lane) {
            const auto it = expected.find(QString::fromStdString(lanes[std::size_t(lane)].key));
            // An app with no stored entry plays at the default level. That covers app B in the
            // cases that touch only A, and both apps after a reset.
            const AppLevel level = it != expected.end() ? it->second : AppLevel::defaultLevel();
            // A mute reaches the lane as a target of 0 while the stored volume survives. With the
            // saved levels, lane 0 has target 0 although A's volume is still 0.8; after the volume
            // is set to 0.4 the target is 0.4, since that command also unmutes.
            EXPECT_EQ(source.mixer().target(lane), level.isMuted ? 0.0f : float(level.volume))
                << lane;
            const auto& laneGains = source.laneEQ(lane).gainsDB();
            // The lane's gains are widened into a vector of doubles and compared with the
            // normalized form of the stored curve, so both sides have the same type and length.
            EXPECT_EQ(std::vector<double>(laneGains.begin(), laneGains.end()),
                      AdvancedEQParams::normalizedGains(level.eq.gainsDB))
                << lane;
        }
        advance(0.41);
        if (c.levels) {
            ASSERT_TRUE(onDisk());
            EXPECT_EQ(onDisk()->appMixer.levels, expected);
        }
        // Stopped while the state that made the leg and the ring it was started on both still
        // exist; the next case begins by destroying the state.
        leg->stop();
        clock.runPending();
    }
    ringBufferDestroy(ring);
    permissions::resetSimulated();
}

// --- Audio sources -------------------------------------------------------------------------

TEST_F(AppStateSettingsTest, AudioSourceCommandsCompareTheirFieldAndKeepFiveRecentFiles) {
    // The file only has to exist. Its content is plain text, which shows that opening a recent
    // file depends on the file being there and not on its being playable.
    const QString existing = home.filePath("song.wav");
    {
        QFile f(existing);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not really audio");
    }
    const QString gone = home.filePath("gone.wav");
    PersistedState saved;
    saved.audioSources.filePath = gone;
    // `gone` is listed twice and never created. Opening it has to drop both copies, and moving
    // another file to the front must leave both where they are relative to each other.
    saved.audioSources.recentFilePaths = {"/m/1.wav", gone, "/m/2.wav", gone};

    // Choosing the file already chosen is no change, even though it is not at the front of the
    // recent list: the command compares the path and does not reorder. A first nullopt for the
    // input device is no change either, since none was set.
    runSectionTable<AudioSourcesState, MixerController>(
        saved, &PersistedState::audioSources, &MixerController::audioSources,
        &MixerController::audioSourcesChanged,
        {
            {"kind",
             [](AppState& a) { a.mixer().setAudioSourceKind(AudioSourceKind::inputDevice); },
             [](AudioSourcesState& s) {
                 s.kind = AudioSourceKind::inputDevice;
             }},
            {"same kind",
             [](AppState& a) { a.mixer().setAudioSourceKind(AudioSourceKind::system); },
             {}},
            {"loops", [](AppState& a) { a.mixer().setAudioSourceFileLoops(false); },
             [](AudioSourcesState& s) {
                 s.fileLoops = false;
             }},
            {"input device", [](AppState& a) { a.mixer().setAudioSourceInputDeviceUID("mic-1"); },
             [](AudioSourcesState& s) {
                 s.inputDeviceUID = "mic-1";
             }},
            {"no input device again",
             [](AppState& a) { a.mixer().setAudioSourceInputDeviceUID(std::nullopt); },
             {}},
            {"channel mode",
             [](AppState& a) {
                 a.mixer().setAudioSourceInputChannelMode(InputChannelMode::monoMix);
             },
             [](AudioSourcesState& s) {
                 s.inputChannelMode = InputChannelMode::monoMix;
             }},
            {"choose a file", [](AppState& a) { a.mixer().setAudioSourceFilePath("/m/2.wav"); },
             [](AudioSourcesState& s) {
                 s.filePath = "/m/2.wav";
                 // The old list is 1, gone, 2, gone. File 2 is taken out of its place and put in
                 // front, giving 2, 1, gone, gone. The path is read from the section because this
                 // lambda captures nothing.
                 const QString gone = s.recentFilePaths[1];
                 s.recentFilePaths = {"/m/2.wav", "/m/1.wav", gone, gone};
             }},
            {"choose the chosen file",
             [gone](AppState& a) { a.mixer().setAudioSourceFilePath(gone); },
             {}},
            {"clear the file", [](AppState& a) { a.mixer().setAudioSourceFilePath(std::nullopt); },
             [](AudioSourcesState& s) {
                 // Only the choice is cleared; the recent files stay available.
                 s.filePath.reset();
             }},
            {"open a deleted recent file",
             [gone](AppState& a) { a.mixer().openRecentAudioSourceFile(gone); },
             [](AudioSourcesState& s) {
                 // The recent list shrinks but the chosen path is left alone, even though here it
                 // is the very file that no longer exists.
                 s.recentFilePaths = {"/m/1.wav", "/m/2.wav"};
             }},
            {"open an existing recent file",
             [existing](AppState& a) { a.mixer().openRecentAudioSourceFile(existing); },
             [existing](AudioSourcesState& s) {
                 s.filePath = existing;
                 s.recentFilePaths.insert(s.recentFilePaths.begin(), existing);
                 // One new path in front of the four saved ones makes exactly five, so nothing
                 // falls off here; the line states the limit. The six files chosen further down do
                 // exceed it.
                 s.recentFilePaths.resize(5);
             }},
        });

    // Six files in turn: the newest five, newest first.
    state.reset();
    AppState& app = make();
    for (int i = 1; i <= 6; ++i)
        app.mixer().setAudioSourceFilePath(QString("/m/%1.wav").arg(i));
    // After six files the list is 6, 5, 4, 3, 2 and file 1 has been dropped. Choosing 3 again
    // moves it to the front instead of adding it twice, so 2 stays in the list.
    app.mixer().setAudioSourceFilePath("/m/3.wav");
    EXPECT_EQ(app.mixer().audioSources().recentFilePaths,
              (std::vector<QString>{"/m/3.wav", "/m/6.wav", "/m/5.wav", "/m/4.wav", "/m/2.wav"}));
}

TEST_F(AppStateSettingsTest, TheChosenFileFeedsTheEngineAndTheLoopFlagReachesItsPlayer) {
    AppState& app = make();
    app.mixer().setAudioSourceFilePath(home.filePath("loop.wav"));
    app.mixer().setAudioSourceKind(AudioSourceKind::file);
    // The override is a function that stays installed. What it returns decides: a source while a
    // file is chosen, and null for system audio, where the engine uses its own leg.
    ASSERT_TRUE(app.engine().inputSourceOverride());
    EXPECT_TRUE(app.engine().inputSourceOverride()()) << "the file source, not the engine's own";
    const auto& player = app.mixer().audioSourcesCapture().filePlayer();
    ASSERT_TRUE(player);
    EXPECT_TRUE(player->transport().loops);

    // The flag is passed on to the running player's transport, so playback is not rebuilt for it.
    app.mixer().setAudioSourceFileLoops(false);
    EXPECT_FALSE(player->transport().loops);
    EXPECT_EQ(app.mixer().audioSourcesCapture().filePlayer(), player)
        << "a loop change rebuilds nothing";

    app.mixer().setAudioSourceKind(AudioSourceKind::system);
    EXPECT_FALSE(app.engine().inputSourceOverride()()) << "system audio: the engine's own leg";
}

// --- Interface -----------------------------------------------------------------------------

std::vector<QString> ids(std::initializer_list<AppSection> sections) {
    std::vector<QString> out;
    for (const AppSection s : sections)
        out.push_back(appSectionID(s));
    return out;
}

TEST_F(AppStateSettingsTest, ModuleAndThemeCommandsStoreOnlyARealChange) {
    using S = AppSection;
    PersistedState saved;
    // Visible: devices, sources, separateLR, headphones, ... (equalizer hidden).
    saved.ui.hiddenModuleIDs = {appSectionID(S::equalizer)};
    // In the default order the equalizer is at index 2 and separateLR at 3. Because the equalizer
    // is hidden, sidebar row 2 is separateLR while row 2 of the full list is the equalizer, so a
    // mix-up of the two kinds of index gives a wrong order.
    const std::vector<QString> order = defaultModuleOrderIDs();
    // Builds an expected order from three parts: `front`, then the modules named in neither list
    // in their default order, then `rest`. For example, moved({}, {devices}) is the default order
    // with devices taken from the start and put at the end.
    const auto moved = [&](std::vector<QString> front, std::vector<QString> rest) {
        std::vector<QString> out = front;
        for (const QString& id : order)
            if (std::find(front.begin(), front.end(), id) == front.end() &&
                std::find(rest.begin(), rest.end(), id) == rest.end())
                out.push_back(id);
        out.insert(out.end(), rest.begin(), rest.end());
        return out;
    };
    Theme ocean;
    ocean.presetID = "ocean";
    ocean.accent = RGBAColor{0.1, 0.4, 0.9, 1.0};
    Theme unknown;
    unknown.presetID = "a-future-preset";
    Theme wild;
    wild.presetID = "custom";
    wild.accent = RGBAColor{1.5, -0.2, 0.5, 2.0};
    wild.curve = RGBAColor{kNaN, 0.5, 0.5, 1.0};
    // Channels are limited to 0 through 1, so the accent 1.5, -0.2, 0.5, 2.0 becomes 1, 0, 0.5, 1.
    // A colour with a NaN channel cannot be limited that way, so the whole curve colour is
    // dropped.
    Theme wildStored = wild;
    wildStored.accent = RGBAColor{1.0, 0.0, 0.5, 1.0};
    wildStored.curve.reset();

    // Sidebar destinations are limited to the list: 99 means the end and -5 the top. Rows that do
    // not exist, here 14 and -1, are ignored, and the settings module refuses to be hidden.
    runSectionTable<UICustomizationState, PreferencesController>(
        saved, &PersistedState::ui, &PreferencesController::ui, &PreferencesController::uiChanged,
        {
            {"hide a module", [](AppState& a) { a.preferences().setModule(S::mixer, false); },
             [](UICustomizationState& u) {
                 u.hiddenModuleIDs.insert(appSectionID(S::mixer));
             }},
            {"show the hidden module",
             [](AppState& a) { a.preferences().setModule(S::equalizer, true); },
             [](UICustomizationState& u) {
                 u.hiddenModuleIDs.clear();
             }},
            {"hide the settings",
             [](AppState& a) { a.preferences().setModule(S::settings, false); },
             {}},
            {"hide the hidden module",
             [](AppState& a) { a.preferences().setModule(S::equalizer, false); },
             {}},
            {"move in the full list", [](AppState& a) { a.preferences().moveModules({2}, 0); },
             [&](UICustomizationState& u) {
                 u.moduleOrder = moved(ids({S::equalizer}), {});
             }},
            {"sidebar: third visible row to the top",
             [](AppState& a) { a.preferences().moveSidebarModules({2}, 0); },
             [&](UICustomizationState& u) {
                 // The row number is translated to a module before the move, so the hidden
                 // equalizer keeps its place relative to the modules that were not moved.
                 u.moduleOrder = moved(ids({S::separateLR}), {});
             }},
            {"sidebar: first row past the end",
             [](AppState& a) { a.preferences().moveSidebarModules({0}, 99); },
             [&](UICustomizationState& u) {
                 u.moduleOrder = moved({}, ids({S::devices}));
             }},
            {"sidebar: a negative destination is the top",
             [](AppState& a) { a.preferences().moveSidebarModules({1}, -5); },
             [&](UICustomizationState& u) {
                 u.moduleOrder = moved(ids({S::sources}), {});
             }},
            {"sidebar: drop onto its own place",
             [](AppState& a) { a.preferences().moveSidebarModules({3}, 3); },
             {}},
            {"sidebar: rows outside the list",
             [](AppState& a) { a.preferences().moveSidebarModules({14, -1}, 0); },
             {}},
            {"reset", [](AppState& a) { a.preferences().resetModuleCustomization(); },
             [](UICustomizationState& u) {
                 u.hiddenModuleIDs.clear();
             }},
            {"choose a theme", [&](AppState& a) { a.preferences().setTheme(ocean); },
             [&](UICustomizationState& u) {
                 u.theme = ocean;
             }},
            {"choose the current theme",
             [](AppState& a) { a.preferences().setTheme(Theme{}); },
             {}},
            {"an unknown preset is kept", [&](AppState& a) { a.preferences().setTheme(unknown); },
             [&](UICustomizationState& u) {
                 u.theme = unknown;
             }},
            {"colours out of range", [&](AppState& a) { a.preferences().setTheme(wild); },
             [&](UICustomizationState& u) {
                 u.theme = wildStored;
             }},
        });

    // A colour that is no number is dropped, so choosing it again is no change.
    state.reset();
    AppState& app = make();
    // NaN compares unequal to itself, so a theme stored with one would look changed whenever it
    // was chosen again, with a notice and a save each time.
    app.preferences().setTheme(wild);
    // Lets the first save finish, so a pending save at the end could only come from the second,
    // identical choice.
    advance(0.41);
    const auto notices = countEmissions(app.preferences(), &PreferencesController::uiChanged);
    app.preferences().setTheme(wild);
    EXPECT_EQ(*notices, 0);
    EXPECT_FALSE(app.hasPendingSave());
}

// --- Analysis ------------------------------------------------------------------------------

struct OverlayLog {
    int made = 0;
    // Kept in call order, since the tests check the sequence as well as the calls themselves.
    std::vector<std::string> calls;
};

// Stands in for the real panel and does nothing but note which call arrived, so the tests see what
// the state asks of its presenter without a window.
class RecordingOverlay final : public AnalysisOverlayPresenter {
public:
    explicit RecordingOverlay(std::shared_ptr<OverlayLog> log)
        : log_(std::move(log)) {}
    void show(AppState&) override { log_->calls.push_back("show"); }
    void refresh() override { log_->calls.push_back("refresh"); }
    void orderOut() override { log_->calls.push_back("orderOut"); }
    void unregisterStreams() override { log_->calls.push_back("unregister"); }

private:
    std::shared_ptr<OverlayLog> log_;
};

// Has to run before the panel is first shown, because the presenter is made on demand and then
// reused. The factory keeps its own reference to the log, and `made` counts how often it was
// called.
std::shared_ptr<OverlayLog> installOverlay(AppState& app) {
    auto log = std::make_shared<OverlayLog>();
    app.setAnalysisOverlayFactory([log] {
        ++log->made;
        return std::make_unique<RecordingOverlay>(log);
    });
    return log;
}

TEST_F(AppStateSettingsTest, TheMeterPanelFollowsTheAnalysisSettings) {
    using Calls = std::vector<std::string>;
    AppState& app = make();
    const auto log = installOverlay(app);

    app.preferences().setOverlayShowsSpectrum(false);
    EXPECT_EQ(log->calls, Calls{}) << "no presenter yet: nothing to refresh";
    // Trace of the five calls: the first "visible" makes the presenter and shows it, the second
    // changes nothing, the spectrum switch refreshes it, hiding orders it out and then unregisters
    // its streams, and the last "visible" shows the same presenter again.
    app.preferences().setOverlayVisible(true);
    app.preferences().setOverlayVisible(true);
    app.preferences().setOverlayShowsSpectrum(true);
    app.preferences().setOverlayVisible(false);
    app.preferences().setOverlayVisible(true);
    EXPECT_EQ(log->made, 1) << "one presenter, reused";
    EXPECT_EQ(log->calls, (Calls{"show", "refresh", "orderOut", "unregister", "show"}));
    // Also clears the pending save of the commands above, so the check at the end speaks only for
    // the change made from outside.
    advance(0.41);
    ASSERT_TRUE(onDisk());
    EXPECT_TRUE(onDisk()->analysis.overlayVisible);
    EXPECT_TRUE(onDisk()->analysis.overlayShowsSpectrum);

    // From outside, the panel still follows, but nothing is saved.
    app.setApplyingExternalState(true);
    // The edited copy is applied as a whole section while the flag is set. The flag is lowered
    // again right after, because commands that follow are to be saved as usual.
    AnalysisState hidden = app.preferences().analysis();
    hidden.overlayVisible = false;
    app.preferences().setAnalysis(hidden);
    app.setApplyingExternalState(false);
    EXPECT_EQ(log->calls.back(), "unregister");
    EXPECT_FALSE(app.hasPendingSave());
}

TEST_F(AppStateSettingsTest, SmallAnalysisSettingsAreStoredOnlyWhenTheyChange) {
    // A known origin is stored first, so that "panel where it was" can repeat it exactly and
    // "moved panel" can change one coordinate alone.
    PersistedState saved;
    saved.analysis.overlayOriginX = 10.0;
    saved.analysis.overlayOriginY = 20.0;
    // An origin with one NaN coordinate is refused as a whole; the valid one is not stored on its
    // own.
    runSectionTable<AnalysisState, PreferencesController>(
        saved, &PersistedState::analysis, &PreferencesController::analysis,
        &PreferencesController::analysisChanged,
        {
            {"meter style", [](AppState& a) { a.preferences().setMeterStyle(MeterStyle::needles); },
             [](AnalysisState& s) {
                 s.meterStyle = MeterStyle::needles;
             }},
            {"same meter style",
             [](AppState& a) { a.preferences().setMeterStyle(MeterStyle::bars); },
             {}},
            {"moved panel",
             [](AppState& a) { a.preferences().saveAnalysisOverlayOrigin(10.0, 25.0); },
             [](AnalysisState& s) {
                 s.overlayOriginY = 25.0;
             }},
            {"panel where it was",
             [](AppState& a) { a.preferences().saveAnalysisOverlayOrigin(10.0, 20.0); },
             {}},
            {"an origin that is no number",
             [](AppState& a) { a.preferences().saveAnalysisOverlayOrigin(kNaN, 20.0); },
             {}},
        });

    // A first origin is stored even at 0, 0.
    state.reset();
    QFile::remove(statePath());
    AppState& app = make();
    // The origin is unset in a fresh state, and unset differs from 0. Treating the two as equal
    // would lose a panel placed exactly in the corner.
    app.preferences().saveAnalysisOverlayOrigin(0.0, 0.0);
    EXPECT_EQ(app.preferences().analysis().overlayOriginX, 0.0);
    EXPECT_EQ(app.preferences().analysis().overlayOriginY, 0.0);
}

TEST_F(AppStateSettingsTest, TheMeterPanelReturnsAtLaunchOnlyAfterOnboarding) {
    // The four combinations of both flags: only a completed onboarding together with a stored
    // visible panel leads to a "show".
    const struct {
        bool onboarded;
        bool visible;
        bool shown;
    } cases[] = {
        {true, true, true}, {false, true, false}, {true, false, false}, {false, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "onboarded " << c.onboarded << ", visible " << c.visible);
        state.reset();
        PersistedState saved;
        saved.hasCompletedOnboarding = c.onboarded;
        saved.analysis.overlayVisible = c.visible;
        AppState& app = makeFrom(saved);
        const auto log = installOverlay(app);
        EXPECT_EQ(log->made, 0) << "construction shows nothing";
        // The panel is restored by an explicit call, so the factory can still be installed between
        // building the state and showing it.
        app.restoreAnalysisOverlay();
        EXPECT_EQ(log->calls,
                  c.shown ? std::vector<std::string>{"show"} : std::vector<std::string>{});
    }
}

TEST_F(AppStateSettingsTest, TheAnalysersRunOnTheStatesEngine) {
    AppState& app = make();
    AnalysisHub& hub = app.analysisHub();
    const auto engine = hub.engine();
    ASSERT_TRUE(engine);
    // Volume, EQ stage and sample rate are compared with the state's engine, so a hub attached to
    // something else would be noticed; the hub's sample rate corresponds to the engine's chain
    // rate.
    EXPECT_EQ(engine->outputVolume(), app.engine().outputVolume());
    EXPECT_EQ(engine->eqStage(), app.engine().eqStage());
    EXPECT_EQ(engine->sampleRate(), app.engine().chainRate());

    // A stream runs only while it has a viewer: registering the first starts it and removing the
    // last stops it.
    hub.registerViewer(AnalysisStream::meters);
    EXPECT_TRUE(hub.isRunning(AnalysisStream::meters));
    hub.unregisterViewer(AnalysisStream::meters);
    EXPECT_FALSE(hub.isRunning(AnalysisStream::meters));
}

// --- Settings ------------------------------------------------------------------------------

TEST_F(AppStateSettingsTest, SettingsCommandsStoreTheirFieldAndConsentMarksTheReview) {
    using Case = SectionCase<AppSettingsState>;
    // Before the review the stored "on" sends nothing, so choosing "on" is the review; a
    // first choice of one switch leaves the other, not chosen, off.
    bool reviewedBefore = true;
    // Builds the expectation shared by both consent switches; the argument says which one was
    // chosen. `reviewedBefore` is captured by reference and read when a case runs, so one table
    // serves both rounds. Without earlier consent, "diagnostics off" expects crash reports off as
    // well, the consent marked, and then its own switch off.
    const auto reviewOf = [&reviewedBefore](bool diagnosticsChosen) {
        return [&reviewedBefore, diagnosticsChosen](AppSettingsState& s) {
            if (!reviewedBefore)
                (diagnosticsChosen ? s.crashReportsEnabled : s.diagnosticsEnabled) = false;
            s.hasReviewedDiagnosticsConsent = true;
        };
    };
    std::vector<Case> cases = {
        {"beta channel", [](AppState& a) { a.preferences().setUpdateChannel(UpdateChannel::beta); },
         [](AppSettingsState& s) {
             s.updateChannel = UpdateChannel::beta;
         }},
        {"stable channel again",
         [](AppState& a) { a.preferences().setUpdateChannel(UpdateChannel::stable); },
         {}},
        {"no automatic checks",
         [](AppState& a) { a.preferences().setAutomaticUpdateChecks(false); },
         [](AppSettingsState& s) {
             s.automaticUpdateChecks = false;
         }},
        {"automatic checks again",
         [](AppState& a) { a.preferences().setAutomaticUpdateChecks(true); },
         {}},
        {"diagnostics off", [](AppState& a) { a.preferences().setDiagnosticsSharing(false); },
         [review = reviewOf(true)](AppSettingsState& s) {
             review(s);
             s.diagnosticsEnabled = false;
         }},
        {"diagnostics on while on",
         [](AppState& a) { a.preferences().setDiagnosticsSharing(true); },
         {}},
        {"crash reports off", [](AppState& a) { a.preferences().setCrashReportsEnabled(false); },
         [review = reviewOf(false)](AppSettingsState& s) {
             review(s);
             s.crashReportsEnabled = false;
         }},
        {"crash reports on while on",
         [](AppState& a) { a.preferences().setCrashReportsEnabled(true); },
         {}},
    };
    for (const bool reviewed : {true, false}) {
        SCOPED_TRACE(reviewed ? "consent reviewed before" : "consent not reviewed before");
        reviewedBefore = reviewed;
        // The "on while on" cases depend on the round. With consent given they change nothing;
        // without it the choice marks the consent and turns the other switch off, with one notice
        // and a save. They are found by the end of their name, and the start of the name tells
        // which switch it is, so renaming a case changes what it expects.
        for (Case& c : cases)
            if (QString::fromUtf8(c.name).endsWith("on while on"))
                c.expect = reviewed ? std::function<void(AppSettingsState&)>()
                                    : std::function<void(AppSettingsState&)>(reviewOf(
                                          QString::fromUtf8(c.name).startsWith("diagnostics")));
        PersistedState saved;
        saved.settings.hasReviewedDiagnosticsConsent = reviewed;
        runSectionTable<AppSettingsState, PreferencesController>(
            saved, &PersistedState::settings, &PreferencesController::settings,
            &PreferencesController::settingsChanged, cases);
    }
}

TEST_F(AppStateSettingsTest, CrashReportingFollowsItsConsent) {
    PersistedState saved;
    saved.settings.crashReportsEnabled = false;
    // Starts with reports off, so switching them on is a real change. No time is stepped below:
    // reporting starts and stops within the command and does not wait for the save.
    AppState& app = makeFrom(saved);
    app.preferences().setCrashReportsEnabled(true);
    EXPECT_TRUE(crashReportingStarted());
    app.preferences().setCrashReportsEnabled(false);
    EXPECT_FALSE(crashReportingStarted());
    EXPECT_TRUE(app.preferences().settings().hasReviewedDiagnosticsConsent);
}

// --- Texts ---------------------------------------------------------------------------------

TEST(AppStateTexts, ControlCharactersAreThoseBelowASpace) {
    // The limit is the space at 0x20: 0x1F is the last character that counts, while 0x7F does not
    // count although Unicode classes it as a control character. The emoji is stored as two UTF-16
    // units, both far above the limit.
    const struct {
        QString text;
        bool expected;
    } cases[] = {
        {"", false},
        {"room.wav", false},
        {"with space and é ü 🎧", false},
        {QString("tab\there"), true},
        {QString("line\nbreak"), true},
        {QString(QChar(0x1F)), true},
        {QString(QChar(0x7F)), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AppState::containsControlCharacters(c.text), c.expected) << c.text.toStdString();
}

} // namespace
} // namespace tavrin
