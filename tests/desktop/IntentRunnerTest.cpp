// The actions and queries against a recording stand-in of the application's commands,
// in virtual time: each action's call and dialog, the shared refusals, the wait for the
// application state, and the entity queries.
#include "desktop/IntentRunner.h"

#include "IntentTesting.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tavrin {
namespace {

using platform::dispatch::Seconds;
using platform::dispatch::VirtualTimeScheduler;
using test::RecordingIntentHost;

// Runs an IntentRunner on the main queue in virtual time, so its waits cost no real time. The host
// records the commands it is given in calls, and tests change its fields to set the starting
// situation. The runner reaches the host through the current pointer, which a test sets to null to
// play an application whose state is not there yet.
class IntentRunnerTest : public ::testing::Test {
protected:
    // The body runs once all members exist, so time is ready to be handed to the queue. The store
    // order, Classic Rock before Jazz, is what the stepping and query tests count on.
    IntentRunnerTest() {
        platform::dispatch::mainQueue().setScheduler(&time);
        Preset rock, jazz;
        rock.name = "Classic Rock";
        jazz.name = "Jazz";
        host.store.setPresets({rock, jazz});
    }
    // The main queue outlives the fixture. The destructor body runs before the members are
    // destroyed, so the queue lets go of time while it still exists.
    ~IntentRunnerTest() override { platform::dispatch::mainQueue().setScheduler(nullptr); }

    // Turns the callback into a return value. Five virtual seconds are more than the two or so
    // that the runner waits for the application state, so even that refusal arrives in time.
    // Without an answer the check fails and an empty outcome is returned, so the caller can go on.
    IntentOutcome perform(const Intent& intent) {
        std::optional<IntentOutcome> outcome;
        runner.perform(intent, [&](const IntentOutcome& o) { outcome = o; });
        time.advance(Seconds(5));
        EXPECT_TRUE(outcome.has_value());
        return outcome.value_or(IntentOutcome{});
    }
    // Sets only kind and state. Percent, direction and entityID keep the defaults of Intent, so a
    // test that depends on them sets them itself.
    static Intent make(IntentKind kind, SwitchAction state = SwitchAction::on) {
        Intent intent;
        intent.kind = kind;
        intent.state = state;
        return intent;
    }
    QUuid presetID(const QString& name) const {
        for (const auto& p : host.store.presets())
            if (p.name == name)
                return p.id;
        // A null QUuid for a name that is not in the store.
        return {};
    }

    // The order of declaration matters: time comes first and so is destroyed last, dir has to
    // exist before host takes its path, and runner comes after the pointer it reads.
    VirtualTimeScheduler time;
    QTemporaryDir dir;
    RecordingIntentHost host{dir.path() + "/presets"};
    IntentHost* current = &host;
    // The lambda captures the fixture and reads current whenever it is called, so a change of the
    // pointer reaches a runner that is already waiting.
    IntentRunner runner{[this] {
        return current;
    }};
};

TEST_F(IntentRunnerTest, SwitchesActAndAnswerWithTheNewValue) {
    struct Case {
        const char* what;
        std::function<void(RecordingIntentHost&)> before;
        IntentKind kind;
        SwitchAction state;
        QString dialog;
        QString call;
    };
    // Toggle rows depend on the starting value that their lambda sets. For the equalizer the sense
    // is reversed: the host stores a bypass, so turning it off calls setEQBypassed true. The first
    // row shows that switching on what is already on still calls the host.
    const std::vector<Case> cases = {
        {"on while on", [](auto& h) { h.enabled = true; }, IntentKind::setTavrinEnabled,
         SwitchAction::on, "Tavrin is on", "setEnabled true"},
        {"toggle power", [](auto& h) { h.enabled = true; }, IntentKind::setTavrinEnabled,
         SwitchAction::toggle, "Tavrin is off", "setEnabled false"},
        {"toggle bypassed eq", [](auto& h) { h.bypassed = true; }, IntentKind::setEqualizerEnabled,
         SwitchAction::toggle, "The equalizer is on", "setEQBypassed false"},
        {"eq off", [](auto&) {}, IntentKind::setEqualizerEnabled, SwitchAction::off,
         "The equalizer is bypassed", "setEQBypassed true"},
        {"compare on", [](auto&) {}, IntentKind::setCompare, SwitchAction::on,
         "Comparing with the original", "setComparing true"},
        {"compare toggle off", [](auto& h) { h.comparing = true; }, IntentKind::setCompare,
         SwitchAction::toggle, "Back to the processed sound", "setComparing false"},
        {"mute toggle unmutes", [](auto& h) { h.muted.insert("speakers"); }, IntentKind::setMute,
         SwitchAction::toggle, "Unmuted", "setMuted 0 speakers"},
        {"mute on", [](auto&) {}, IntentKind::setMute, SwitchAction::on, "Muted",
         "setMuted 1 speakers"},
        {"virtual output on", [](auto&) {}, IntentKind::setVirtualOutput, SwitchAction::on,
         "Virtual Output is on", "setVirtualOutputEnabled true"},
        {"virtual output toggle off", [](auto& h) { h.virtualOutput = true; },
         IntentKind::setVirtualOutput, SwitchAction::toggle, "Virtual Output is off",
         "setVirtualOutputEnabled false"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases share one host, so every field a row may set goes back to its start before the
        // row's own lambda runs.
        host.enabled = host.bypassed = host.comparing = host.virtualOutput = false;
        host.muted.clear();
        host.calls.clear();
        c.before(host);
        EXPECT_EQ(perform(make(c.kind, c.state)), (IntentOutcome{std::nullopt, c.dialog}));
        // Comparing the full list means exactly one call per action, with the new value in it.
        EXPECT_EQ(host.calls, QStringList{c.call});
    }
}

// The host keeps volume as a factor, where 1.0 is 100 percent and 2.0 the upper limit. The dialog
// gives the stored value as a whole percentage, so 85.3 is answered as 85%.
TEST_F(IntentRunnerTest, VolumeAnswersWithTheStoredClampedPercentage) {
    struct Case {
        std::optional<double> before;
        IntentKind kind;
        double percent;
        StepDirection direction;
        QString dialog;
    };
    // A step is about six points: 50% down gives 44%. With no stored volume the step starts from
    // 100% and gives 106%, and a step up from 200% stays there. Percent has no effect on the
    // adjusting rows.
    const std::vector<Case> cases = {
        {1.0, IntentKind::setVolume, 50, StepDirection::up, "Volume set to 50%"},
        {1.0, IntentKind::setVolume, 0, StepDirection::up, "Volume set to 0%"},
        {0.853, IntentKind::setVolume, 85.3, StepDirection::up, "Volume set to 85%"},
        {std::nullopt, IntentKind::adjustVolume, 0, StepDirection::up, "Volume set to 106%"},
        {2.0, IntentKind::adjustVolume, 0, StepDirection::up, "Volume set to 200%"},
        {0.5, IntentKind::adjustVolume, 0, StepDirection::down, "Volume set to 44%"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dialog.toStdString());
        host.volumes.clear();
        // Without a value the entry stays absent after the clear, which is a different start from
        // a stored 1.0.
        if (c.before)
            host.volumes["speakers"] = *c.before;
        Intent intent = make(c.kind);
        intent.percent = c.percent;
        intent.direction = c.direction;
        EXPECT_EQ(perform(intent), (IntentOutcome{std::nullopt, c.dialog}));
    }
    // Volume and mute are separate states, so setting the volume to 0 on a muted device must not
    // unmute it.
    host.muted.insert("speakers");
    Intent zero = make(IntentKind::setVolume);
    zero.percent = 0;
    perform(zero);
    EXPECT_TRUE(host.isMuted("speakers")) << "volume 0 leaves the mute alone";
}

TEST_F(IntentRunnerTest, InvalidParametersAreRefusedBeforeAnythingActs) {
    struct Case {
        const char* what;
        Intent intent;
    };
    // The copies are taken before any percent is set, so they share just the kind, and each then
    // gets its own bad value.
    Intent loud = make(IntentKind::setVolume), nan = loud, negative = loud,
           badPreset = make(IntentKind::applyPreset);
    loud.percent = 200.5;
    // NaN compares false with both limits, so a check for below 0 or above 200 alone would let it
    // through.
    nan.percent = std::nan("");
    negative.percent = -1;
    badPreset.entityID = "rock";
    // entityID is left empty on purpose, as that is the bad argument of this case.
    Intent noDevice = make(IntentKind::setOutputDevice);
    for (const auto& c : std::vector<Case>{{"over 200", loud},
                                           {"not a number", nan},
                                           {"negative", negative},
                                           {"preset not a UUID", badPreset},
                                           {"empty device", noDevice}}) {
        SCOPED_TRACE(c.what);
        const auto outcome = perform(c.intent);
        // The next line dereferences the failure, so the test has to stop here without one.
        ASSERT_TRUE(outcome.failure);
        EXPECT_EQ(outcome.failure->kind, IntentFailure::Kind::invalidArgument);
    }
    EXPECT_TRUE(host.calls.isEmpty());
}

TEST_F(IntentRunnerTest, SharedRefusalsComeFirstAndChangeNothing) {
    host.onboarded = false;
    // Walks the kinds by number from 0 to setVirtualOutput. This covers them all only while that
    // one is the last value and the numbers have no gaps.
    for (int k = 0; k <= int(IntentKind::setVirtualOutput); ++k) {
        Intent intent = make(IntentKind(k));
        // The arguments are valid for each kind, so the setup refusal is the one reason left to
        // fail. A device is named by its own id instead of a UUID, hence the exception.
        intent.entityID = presetID("Jazz").toString();
        if (intent.kind == IntentKind::setOutputDevice)
            intent.entityID = "usb";
        EXPECT_EQ(perform(intent).failure, IntentFailure::needsSetup()) << k;
    }
    EXPECT_TRUE(host.calls.isEmpty());

    host.onboarded = true;
    // Setup is done again but there is no current output. The three kinds below act on that output
    // and so cannot run.
    host.output.reset();
    for (const auto kind : {IntentKind::setVolume, IntentKind::adjustVolume, IntentKind::setMute})
        EXPECT_EQ(perform(make(kind)).failure,
                  IntentFailure::unavailable("Tavrin has no active output device right now."));
    EXPECT_TRUE(host.calls.isEmpty());
}

TEST_F(IntentRunnerTest, PresetsAndDevicesAreFoundByIdentity) {
    Intent apply = make(IntentKind::applyPreset);
    apply.entityID = presetID("Jazz").toString(QUuid::WithoutBraces);
    EXPECT_EQ(perform(apply), (IntentOutcome{std::nullopt, "Applied Jazz"}));
    // A new UUID is well formed but names no stored preset, so the answer is notFound and not
    // invalidArgument.
    apply.entityID = QUuid::createUuid().toString();
    const auto missing = perform(apply);
    EXPECT_EQ(missing.failure, IntentFailure::notFound("that preset"));
    EXPECT_EQ(missing.failure->message(), "Tavrin couldn't find that preset.");

    Intent device = make(IntentKind::setOutputDevice);
    device.entityID = "usb";
    EXPECT_EQ(perform(device), (IntentOutcome{std::nullopt, "Playing through USB Headset"}));
    device.entityID = "unplugged";
    EXPECT_EQ(perform(device).failure, IntentFailure::notFound("that output device"));
    // Four requests but two calls: the two that found nothing never reached the host.
    EXPECT_EQ(host.calls, (QStringList{"applyPreset Jazz", "selectOutputDevice usb"}));
}

TEST_F(IntentRunnerTest, SteppingActionsSayWhereTheyLanded) {
    Intent cycle = make(IntentKind::cyclePreset);
    cycle.direction = StepDirection::down;
    // With no preset applied before, a step down lands on Jazz, the last of the two.
    EXPECT_EQ(perform(cycle), (IntentOutcome{std::nullopt, "Applied Jazz"}));
    EXPECT_EQ(perform(make(IntentKind::nextOutputDevice)),
              (IntentOutcome{std::nullopt, "Playing through USB Headset"}));
    // Stepping through presets goes by way of the host's hotkey command, so no applyPreset call is
    // recorded.
    EXPECT_EQ(host.calls, (QStringList{"performHotkeyAction 5", "cycleOutputDevice"}));

    // Nowhere to go: said so, as a refusal.
    host.devices.resize(1);
    EXPECT_EQ(perform(make(IntentKind::nextOutputDevice)).failure,
              IntentFailure::unavailable("There is no other output device to switch to."));
    host.store.setPresets({});
    EXPECT_EQ(perform(cycle).failure,
              IntentFailure::unavailable("There are no presets to step through."));
}

// The rows vary whether the engine runs, whether a recording is under way and whether
// startRecording takes effect.
TEST_F(IntentRunnerTest, RecordingStartsAndStopsByTheRules) {
    struct Case {
        const char* what;
        bool running, recording, starts;
        SwitchAction state;
        IntentOutcome outcome;
        QStringList calls;
    };
    // Shared by four rows. The answer follows the state after the call, so a start that had no
    // effect also reports that recording is stopped.
    const auto stopped = IntentOutcome{std::nullopt, "Recording stopped"};
    // Unlike the other switches, on is refused while a recording runs, and off while idle answers
    // without calling the host. An empty call list in a row means the request was settled before
    // any command.
    const std::vector<Case> cases = {
        {"on",
         true,
         false,
         true,
         SwitchAction::on,
         {std::nullopt, "Recording"},
         {"startRecording"}},
        {"on, engine off",
         false,
         false,
         true,
         SwitchAction::on,
         {IntentFailure::unavailable("Turn Tavrin on to record"), {}},
         {}},
        {"on while recording",
         true,
         true,
         true,
         SwitchAction::on,
         {IntentFailure::unavailable("Tavrin can't start a recording right now."), {}},
         {}},
        {"start that fails quietly",
         true,
         false,
         false,
         SwitchAction::on,
         stopped,
         {"startRecording"}},
        {"off while idle", true, false, true, SwitchAction::off, stopped, {}},
        {"off while recording", true, true, true, SwitchAction::off, stopped, {"stopRecording"}},
        {"toggle while recording",
         true,
         true,
         true,
         SwitchAction::toggle,
         stopped,
         {"stopRecording"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host.calls.clear();
        host.engineRunning = c.running;
        host.recording = c.recording;
        host.recordingStarts = c.starts;
        EXPECT_EQ(perform(make(IntentKind::setRecording, c.state)), c.outcome);
        EXPECT_EQ(host.calls, c.calls);
    }
}

TEST_F(IntentRunnerTest, VirtualOutputNoticeIsTheFailure) {
    host.slotsFull = true;
    // The state defaults to on, so this asks for a virtual output while no slot is free. The
    // answer has to be the notice as a failure, not the dialog for a successful switch.
    EXPECT_EQ(perform(make(IntentKind::setVirtualOutput)).failure,
              IntentFailure::unavailable("All virtual device slots are in use. Remove a device in "
                                         "the Routing pane to turn on Virtual Output."));
}

TEST_F(IntentRunnerTest, WaitsAboutTwoSecondsForTheApplicationState) {
    current = nullptr;
    std::optional<IntentOutcome> outcome;
    // Calls the runner directly, because the fixture's perform would advance five seconds and skip
    // past the moments of interest.
    runner.perform(make(IntentKind::setTavrinEnabled),
                   [&](const IntentOutcome& o) { outcome = o; });
    time.advance(Seconds(1));
    EXPECT_FALSE(outcome);
    current = &host;
    // 0.05 seconds is one wait of the runner, since 40 of them make up two seconds. Once the host
    // is there, the next look finds it.
    time.advance(Seconds(0.05));
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->dialog, "Tavrin is on");

    current = nullptr;
    // Clears the first answer, or the check after 1.99 seconds would see it.
    outcome.reset();
    runner.perform(make(IntentKind::setTavrinEnabled),
                   [&](const IntentOutcome& o) { outcome = o; });
    // The 40th wait ends at 2.00 seconds, so 1.99 is just before the runner gives up and the 0.02
    // more is just after.
    time.advance(Seconds(1.99));
    EXPECT_FALSE(outcome) << "gave up before the 40th wait";
    time.advance(Seconds(0.02));
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->failure, IntentFailure::notRunning());
    EXPECT_EQ(outcome->failure->message(),
              "Tavrin could not be reached. Open Tavrin and try again.");
}

TEST_F(IntentRunnerTest, QueriesMatchTrimmedCaseInsensitiveInListOrder) {
    // std::get throws if the result holds a failure, so a refused query fails the test and cannot
    // pass for an empty list.
    const auto names = [&](const QString& query) {
        QStringList out;
        runner.presets(query, [&](const IntentRunner::QueryResult<PresetEntity>& r) {
            for (const auto& e : std::get<std::vector<PresetEntity>>(r))
                out << e.name;
        });
        time.runPending();
        return out;
    };
    EXPECT_EQ(names("ROCK"), QStringList{"Classic Rock"});
    // A query of spaces and a line break is empty once trimmed, and an empty query matches every
    // preset.
    EXPECT_EQ(names(" \n "), (QStringList{"Classic Rock", "Jazz"}));
    EXPECT_EQ(names("blues"), QStringList{});

    std::vector<PresetEntity> byID;
    // Four ids go in: Jazz twice, one unknown and Classic Rock. The unknown one is dropped, the
    // repeat is merged, and the order is that of the store and not of the request.
    runner.presets(std::vector<QUuid>{presetID("Jazz"), QUuid::createUuid(),
                                      presetID("Classic Rock"), presetID("Jazz")},
                   [&](const auto& r) { byID = std::get<std::vector<PresetEntity>>(r); });
    ASSERT_EQ(byID.size(), 2u);
    EXPECT_EQ(byID[0].name, "Classic Rock") << "library order, each once";

    std::vector<OutputDeviceEntity> devices;
    // The result is read right after the call, without running the queue: with the host present
    // the answer comes before outputDevices returns. The explicit QString picks the search over
    // the lookup by id.
    runner.outputDevices(QString("head"), [&](const auto& r) {
        devices = std::get<std::vector<OutputDeviceEntity>>(r);
    });
    EXPECT_EQ(devices, (std::vector<OutputDeviceEntity>{{"usb", "USB Headset"}}));

    current = nullptr;
    std::optional<IntentFailure> failure;
    runner.outputDevices(QStringList{"usb"}, [&](const auto& r) {
        if (const auto* f = std::get_if<IntentFailure>(&r))
            failure = *f;
    });
    // Queries wait for the application state as actions do, so three seconds take this one past
    // the limit.
    time.advance(Seconds(3));
    EXPECT_EQ(failure, IntentFailure::notRunning());
}

TEST(IntentTypesTest, ParsingAcceptsOnlyTheRawValuesAndUuidSyntax) {
    EXPECT_EQ(parseSwitchAction("toggle"), SwitchAction::toggle);
    // The raw values are matched by case, so "On" is not taken for "on".
    EXPECT_FALSE(parseSwitchAction("On"));
    EXPECT_FALSE(parseStepDirection("sideways"));
    const QUuid id = QUuid::createUuid();
    EXPECT_EQ(parseUuid(id.toString()), id);
    EXPECT_EQ(parseUuid(id.toString(QUuid::WithoutBraces).toUpper()), id);
    // In turn: empty, a plain word, an opening brace with no closing one, digits without hyphens,
    // and one digit too many. With braces or without, and in upper or lower case, a full UUID is
    // accepted.
    for (const QString& bad :
         QStringList{"", "rock", "{" + id.toString(QUuid::WithoutBraces), id.toString(QUuid::Id128),
                     id.toString(QUuid::WithoutBraces) + "0"})
        EXPECT_FALSE(parseUuid(bad)) << bad.toStdString();
}

} // namespace
} // namespace tavrin
