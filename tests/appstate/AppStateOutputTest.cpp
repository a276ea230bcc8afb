// Output device, per-device volume, balance and mute, loudness reference, and the
// synchronisation with the hardware and the plug-in's device, through AppState on a
// stepped simulated machine.
#include "AppStateOutputFixture.h"
#include "appstate/PreferencesController.h"
#include "desktop/VolumeKeyTap.h"
#include "devices/DeviceChangeEvent.h"
#include "engine/dsp/LoudnessCompensation.h"
#include "engine/effects/LoudnessEffect.h"
#include "platform/log/Log.h"

#include <QFile>
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace tavrin {
namespace {

using test::AppStateOutputTest;
using test::countEmissions;
// Clamping alone does not stop a NaN, since comparisons with it are false; the setters have to
// reject it explicitly.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The engine is stopped in each case, so its volume stage carries the whole level of the active
// output. A command is checked in four places: the stored entry, the stage, the pending save and
// the file.
TEST_F(AppStateOutputTest, VolumeCommandsStoreClampedValuesPushTheActiveOutputAndSave) {
    struct Case {
        const char* name;
        std::optional<double> before; ///< the speakers' stored volume
        const char* uid;
        double volume;
        std::optional<double> stored; ///< the device's entry afterwards
        float stage;                  ///< the engine's volume stage afterwards
        bool saves;
    };
    // The range is 0 to 2, so 2.5 is stored as 2.0 and -1 as 0. A device without an entry already
    // counts as unity, which is why setting 1.0 there neither creates an entry nor saves. Values
    // that are not finite leave everything as it was.
    const std::vector<Case> cases = {
        {"boost is capped at double", std::nullopt, speakersUID, 2.5, 2.0, 2.0f, true},
        {"below silence is silence", 0.8, speakersUID, -1.0, 0.0, 0.0f, true},
        {"an ordinary level", std::nullopt, speakersUID, 0.3, 0.3, 0.3f, true},
        {"unity on a device without an entry stores nothing", std::nullopt, speakersUID, 1.0,
         std::nullopt, 1.0f, false},
        {"unity on a device with an entry is stored", 0.8, speakersUID, 1.0, 1.0, 1.0f, true},
        {"a number that is no number is ignored", 0.8, speakersUID, nan, 0.8, 0.8f, false},
        {"infinity is ignored", 0.8, speakersUID, std::numeric_limits<double>::infinity(), 0.8,
         0.8f, false},
        {"another device is remembered but not heard", 0.8, headsetUID, 0.5, 0.5, 0.8f, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state.reset();
        QFile::remove(statePath());
        // Full-scale hardware matches a missing entry. Any lower level would be taken over at
        // launch and create an entry before the test begins.
        setHardwareVolume(speakersUID, 1.0f);
        AppState& app = c.before ? makeFrom(withVolume(speakersUID, *c.before)) : make();
        settle();
        app.output().applyDeviceVolume(QString::fromLatin1(speakersUID));
        // Lets a save left over from starting run out, so a pending save seen below comes from
        // setVolume alone.
        advance(1.0);
        const auto fileBefore = onDisk();

        app.output().setVolume(c.volume, QString::fromLatin1(c.uid));
        EXPECT_EQ(storedVolume(app, c.uid), c.stored);
        EXPECT_FLOAT_EQ(stageVolume(app), c.stage);
        EXPECT_EQ(app.hasPendingSave(), c.saves);
        // The two steps bracket the save's delay: nothing written after 0.39 s, done by 0.41 s.
        advance(0.39);
        EXPECT_EQ(onDisk(), fileBefore) << "the save waits 0.4 s";
        advance(0.02);
        if (c.saves) {
            ASSERT_TRUE(onDisk().has_value());
            EXPECT_EQ(onDisk()->perDeviceSettings, app.output().perDeviceSettings());
        } else {
            EXPECT_EQ(onDisk(), fileBefore);
        }
        // The engine is stopped: the hardware is never touched.
        EXPECT_FLOAT_EQ(outputVolume(id(speakersUID)).value_or(-1),
                        float(std::min(c.before.value_or(1.0), 1.0)));
    }
}

// A mute is kept apart from the volume: it silences the stage while the stored 0.6 stays, so
// lifting it needs no other record of the level.
TEST_F(AppStateOutputTest, RaisingTheVolumeLiftsAMuteAndMutesAreNeverSaved) {
    AppState& app = makeFrom(withVolume(speakersUID, 0.6));
    settle();
    const QString speakers = QString::fromLatin1(speakersUID);
    const auto notices = countEmissions(app.output(), &OutputController::mutedDeviceUIDsChanged);

    app.output().setMuted(true, speakers);
    EXPECT_TRUE(muted(app, speakersUID));
    EXPECT_FLOAT_EQ(stageVolume(app), 0.0f);
    EXPECT_EQ(storedVolume(app, speakersUID), 0.6);
    EXPECT_FALSE(app.hasPendingSave()) << "a mute is not saved";

    // The level is clamped to 0, and only a volume above silence lifts a mute.
    app.output().setVolume(-1.0, speakers);
    EXPECT_TRUE(muted(app, speakersUID)) << "silence keeps the mute";
    EXPECT_FLOAT_EQ(stageVolume(app), 0.0f);

    app.output().setVolume(0.3, speakers);
    EXPECT_FALSE(muted(app, speakersUID));
    EXPECT_FLOAT_EQ(stageVolume(app), 0.3f);
    EXPECT_GE(*notices, 2);

    // Muted again before the state is destroyed, so the restart has a mute it could wrongly bring
    // back. The second's wait writes the 0.3 to the file.
    app.output().setMuted(true, speakers);
    advance(1.0);
    ASSERT_TRUE(onDisk().has_value());
    state.reset();
    // A level set while Tavrin is off is memory only; had the system volume stayed
    // elsewhere, the next start would take that over instead.
    setHardwareVolume(speakersUID, 0.3f);
    AppState& again = make();
    settle();
    EXPECT_TRUE(again.output().mutedDeviceUIDs().empty()) << "a restart begins unmuted";
    EXPECT_EQ(storedVolume(again, speakersUID), 0.3);
}

// While running, the level is split: the hardware takes the smaller of volume and 1, the stage
// takes what lies above. A volume of 1.5 is 1.0 in hardware and 1.5 in the stage; 0.4 is 0.4 in
// hardware and 1.0 in the stage. A mute sets the stage to 0 and leaves the hardware level where it
// was.
TEST_F(AppStateOutputTest, ARunningOutputTakesTheVolumeUpToUnityInHardwareAndTheBoostInTheEngine) {
    struct Case {
        const char* name;
        double stored;
        bool muted;
        float hardware;
        float stage;
        float virtualDevice; ///< what the plug-in's device shows the system
    };
    const std::vector<Case> cases = {
        {"boost", 1.5, false, 1.0f, 1.5f, 1.0f},
        {"attenuation", 0.4, false, 0.4f, 1.0f, 0.4f},
        {"muted", 0.4, true, 0.4f, 0.0f, 0.4f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state.reset();
        QFile::remove(statePath());
        // The hardware starts at a level none of the cases expects, and muted, so the values
        // checked below must have been written by the state.
        setHardwareVolume(speakersUID, 0.9f);
        setHardwareMute(speakersUID, true);
        AppState& app = make();
        settle();
        enable(app);
        ASSERT_EQ(app.output().activeOutputUID(), QString::fromLatin1(speakersUID));
        ASSERT_TRUE(app.engine().isRouting());
        const QString speakers = QString::fromLatin1(speakersUID);
        app.output().setVolume(c.stored, speakers);
        app.output().setMuted(c.muted, speakers);
        // Also delivers the notices caused by the state's own writes to the plug-in's device. With
        // a boost of 1.5 that device reports 1.0, and taking this for a user's wish would lose the
        // boost.
        settle();

        EXPECT_NEAR(outputVolume(id(speakersUID)).value_or(-1), c.hardware, 1e-6);
        EXPECT_EQ(isOutputMuted(id(speakersUID)), false) << "the engine's mute is the only one";
        EXPECT_FLOAT_EQ(stageVolume(app), c.stage);
        // Compared with a tolerance because the device holds single precision: 0.4f is not exactly
        // 0.4 as a double.
        EXPECT_NEAR(outputVolume(id(platform::audio::kPluginDeviceUID)).value_or(-1),
                    c.virtualDevice, 1e-6);
        EXPECT_EQ(isOutputMuted(id(platform::audio::kPluginDeviceUID)), c.muted);
        EXPECT_EQ(storedVolume(app, speakersUID), c.stored) << "the echo changes nothing";
        EXPECT_EQ(muted(app, speakersUID), c.muted);
        app.engine().disable();
        settle();
    }
}

// The plug-in's device cannot show more than 1.0, so a report of full scale is ambiguous. It is
// ignored when the stored volume is already above 1, as with 1.6, and taken as a real change when
// it is below, as with 0.5.
TEST_F(AppStateOutputTest, TheSystemVolumeOnThePluginDeviceIsTakenOverWithoutUndoingABoost) {
    struct Case {
        const char* name;
        double stored;
        float reported;
        double expected;
    };
    const std::vector<Case> cases = {
        {"the slider moves down", 0.8, 0.5f, 0.5},
        {"full scale echoes a boost", 1.6, 1.0f, 1.6},
        {"full scale raises an attenuation", 0.5, 1.0f, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state.reset();
        QFile::remove(statePath());
        // The hardware agrees with the memory, so starting takes nothing over.
        setHardwareVolume(speakersUID, float(std::min(c.stored, 1.0)));
        AppState& app = makeFrom(withVolume(speakersUID, c.stored));
        settle();
        enable(app);
        ASSERT_EQ(storedVolume(app, speakersUID), c.stored);
        std::vector<bool> syncing;
        // Records the flag at each change, because it is back to false by the time the work has
        // settled and a check afterwards could not show that it was ever raised.
        QObject::connect(&app.output(), &OutputController::isSyncingDeviceVolumeChanged,
                         [&] { syncing.push_back(app.output().isSyncingDeviceVolume()); });

        setHardwareVolume(platform::audio::kPluginDeviceUID, c.reported);
        settle();
        EXPECT_EQ(storedVolume(app, speakersUID), c.expected);
        EXPECT_FALSE(app.output().isSyncingDeviceVolume());
        // A takeover raises the flag once and lowers it once. The boost case has nothing to take
        // over and is left out of this check.
        if (c.expected != c.stored) {
            EXPECT_EQ(syncing, (std::vector<bool>{true, false}));
        }
        app.engine().disable();
        settle();
    }
}

TEST_F(AppStateOutputTest, TheMuteKeyOnThePluginDeviceMutesTheActiveOutput) {
    setHardwareVolume(speakersUID, 0.7f);
    AppState& app = makeFrom(withVolume(speakersUID, 0.7));
    settle();
    enable(app);
    setHardwareMute(platform::audio::kPluginDeviceUID, true);
    settle();
    EXPECT_TRUE(muted(app, speakersUID));
    EXPECT_FLOAT_EQ(stageVolume(app), 0.0f);
    setHardwareMute(platform::audio::kPluginDeviceUID, false);
    settle();
    EXPECT_FALSE(muted(app, speakersUID));
    EXPECT_FLOAT_EQ(stageVolume(app), 1.0f);
    EXPECT_NEAR(outputVolume(id(speakersUID)).value_or(-1), 0.7, 1e-6);
}

// Switches outputs while the engine runs and checks what has to follow: the volume, the balance,
// the plug-in's displayed level, the event and the time stamp.
TEST_F(AppStateOutputTest, PerDeviceVolumeFollowsASwitchOfTheRunningOutputAndItsHardwareVolume) {
    PersistedState saved = withVolume(speakersUID, 0.8);
    saved.perDeviceSettings[QString::fromLatin1(headsetUID)].volume = 0.8;
    saved.perDeviceSettings[QString::fromLatin1(headsetUID)].balance = -0.5;
    setHardwareVolume(speakersUID, 0.8f);
    AppState& app = makeFrom(saved);
    settle();
    enable(app);
    std::vector<DeviceChangeEvent> events;
    app.deviceEvents().subscribe([&](const DeviceChangeEvent& e) { events.push_back(e); });
    // Moves the headset's hardware away from its stored 0.8 while the speakers are active, so the
    // stored value is out of date when the headset is chosen.
    setHardwareVolume(headsetUID, 0.3f);
    // The stamp holds whole seconds. Without rounding down, a choice made at 100.7 s would be
    // stamped 100 and look older than the time taken before it.
    const double wallBefore = std::floor(platform::dispatch::Clock::wallNow());

    app.selectOutputDevice(QString::fromLatin1(headsetUID));
    settle();

    ASSERT_EQ(app.output().activeOutputUID(), QString::fromLatin1(headsetUID));
    EXPECT_EQ(app.engine().preferredOutputUID(), std::optional<std::string>(headsetUID));
    // The expected value is the float widened to double, about 0.30000001, because that is what a
    // takeover stores; a plain 0.3 would not compare equal.
    EXPECT_EQ(storedVolume(app, headsetUID), std::optional(double(0.3f)))
        << "the hardware's own volume is taken over";
    EXPECT_EQ(storedVolume(app, speakersUID), 0.8);
    EXPECT_NEAR(outputVolume(id(headsetUID)).value_or(-1), 0.3, 1e-6);
    EXPECT_FLOAT_EQ(stageVolume(app), 1.0f);
    EXPECT_FLOAT_EQ(app.engine().outputVolume()->balance(), -0.5f);
    EXPECT_NEAR(outputVolume(id(platform::audio::kPluginDeviceUID)).value_or(-1), 0.3, 1e-6);
    // One choice gives one event, although it also moves the running engine and takes over a
    // volume.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], (DeviceChangeEvent{headsetUID, "Headset"}));
    const auto& entry = app.output().perDeviceSettings().at(QString::fromLatin1(headsetUID));
    ASSERT_TRUE(entry.lastSelectedAt.has_value());
    EXPECT_EQ(*entry.lastSelectedAt, std::floor(*entry.lastSelectedAt));
    EXPECT_GE(*entry.lastSelectedAt, wallBefore);
    // Changing the device counts as engine churn, which makes the next linear-phase render wait
    // longer.
    EXPECT_TRUE(app.equalizer().lastEngineChurnUptime().has_value());
}

// With the engine stopped, a choice moves the system's default output itself and the hardware
// volume is read but not written.
TEST_F(AppStateOutputTest, SelectingWhileStoppedMovesTheDefaultAndTakesOverTheHardwareVolume) {
    struct Case {
        const char* name;
        double stored;
        float hardware;
        double expected;
    };
    // The hardware's level replaces the stored one unless both say the same. A 0.8f read back is
    // about 0.80000001 and counts as equal to 0.8, while 0.79 does not. Full-scale hardware agrees
    // with a stored 1.4, because it cannot show the part above 1.
    const std::vector<Case> cases = {
        {"the hardware was turned down", 0.8, 0.3f, double(0.3f)},
        {"a small difference still counts", 0.8, 0.79f, double(0.79f)},
        {"a boost survives full-scale hardware", 1.4, 1.0f, 1.4},
        {"single precision is no difference", 0.8, 0.8f, 0.8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state.reset();
        QFile::remove(statePath());
        // The case before has moved the default to the headset; without this, the choice would
        // have nothing to change.
        setDefaultOutput(speakersUID);
        setHardwareVolume(headsetUID, c.hardware);
        PersistedState saved;
        saved.perDeviceSettings[QString::fromLatin1(headsetUID)].volume = c.stored;
        AppState& app = makeFrom(saved);
        settle();
        std::vector<DeviceChangeEvent> events;
        app.deviceEvents().subscribe([&](const DeviceChangeEvent& e) { events.push_back(e); });

        app.selectOutputDevice(QString::fromLatin1(headsetUID));
        settle();

        EXPECT_EQ(defaultDevice(platform::audio::kPropertyDefaultOutputDevice), id(headsetUID));
        EXPECT_EQ(app.engine().preferredOutputUID(), std::optional<std::string>(headsetUID));
        EXPECT_FALSE(app.engine().isRunning());
        EXPECT_EQ(app.deviceManager().systemDefaultUID(), std::optional<std::string>(headsetUID));
        EXPECT_EQ(storedVolume(app, headsetUID), c.expected);
        EXPECT_FLOAT_EQ(stageVolume(app), float(c.expected))
            << "stopped: the engine carries all of it";
        EXPECT_FLOAT_EQ(outputVolume(id(headsetUID)).value_or(-1), c.hardware);
        EXPECT_EQ(events, (std::vector<DeviceChangeEvent>{{headsetUID, "Headset"}}));
    }
}

// Follows a choice from one state into the next through the saved file. A change made in the
// system's settings while processing counts as a choice, just like one made in the app.
TEST_F(AppStateOutputTest, TheChosenOutputIsSavedAndTakenAgainAtTheNextStart) {
    struct Case {
        const char* name;
        bool runningWhenChosen;
        bool pickedInSystemSettings;
    };
    const std::vector<Case> cases = {
        {"picked here while processing", true, false},
        {"picked here while stopped", false, false},
        {"picked in the system's settings while processing", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state.reset();
        QFile::remove(statePath());
        // Both outputs must start from the same place in each case, since the cases move the
        // default.
        setDefaultOutput(speakersUID);
        AppState& first = makeSettled();
        if (c.runningWhenChosen)
            enable(first);
        // While processing, moving the system's default away is how the user's pick elsewhere
        // reaches the state; it never calls selectOutputDevice.
        if (c.pickedInSystemSettings)
            setDefaultOutput(headsetUID);
        else
            first.selectOutputDevice(QString::fromLatin1(headsetUID));
        settle();
        ASSERT_EQ(first.engine().preferredOutputUID(), std::optional<std::string>(headsetUID));
        // No orderly quit: only the debounced save stands between the choice and a kill.
        advance(1.0);
        ASSERT_TRUE(onDisk().has_value());
        EXPECT_EQ(onDisk()->preferredOutputUID, QString::fromLatin1(headsetUID));

        state.reset();
        // A server that keeps nothing for Tavrin starts on its own pick.
        setDefaultOutput(speakersUID);
        // The default is back on the speakers, so only the saved choice can lead to the headset.
        AppState& second = makeSettled();
        EXPECT_EQ(second.engine().preferredOutputUID(), std::optional<std::string>(headsetUID));
        enable(second);
        EXPECT_EQ(second.output().activeOutputUID(), QString::fromLatin1(headsetUID));
        second.engine().disable();
        settle();
    }
}

// With this switch on, a run still works with volumes, balance and choice in memory, but the
// device part of the file stays what was loaded. The other settings go on being saved.
TEST_F(AppStateOutputTest, DevicesKeptOutOfTheSavedStateLeaveItsDevicesPartAsLoaded) {
    // What an earlier run on the computer's own devices saved.
    PersistedState saved;
    saved.perDeviceSettings[QStringLiteral("Real_UID")].volume = 0.7;
    saved.preferredOutputUID = QStringLiteral("Real_UID");
    AppState& app = makeFrom(saved);
    // Called after loading, so the loaded device entries are known, and before the first change
    // that could overwrite them.
    app.output().keepDevicesOutOfSavedState(true);
    settle();
    app.output().setVolume(0.3, QString::fromLatin1(speakersUID));
    app.selectOutputDevice(QString::fromLatin1(headsetUID));
    app.output().setBalance(-0.5, QString::fromLatin1(headsetUID));
    settle();
    // This run goes by them...
    EXPECT_EQ(storedVolume(app, speakersUID), 0.3);
    EXPECT_EQ(app.engine().preferredOutputUID(), std::optional<std::string>(headsetUID));
    // ...and the file, saved for another reason, keeps what it held.
    app.setHasCompletedOnboarding(true);
    // The onboarding flag is what makes the file change here, so the comparison below looks at a
    // file written during this run and not at the untouched original.
    advance(1.0);
    ASSERT_TRUE(onDisk().has_value());
    EXPECT_TRUE(onDisk()->hasCompletedOnboarding);
    EXPECT_EQ(onDisk()->perDeviceSettings, saved.perDeviceSettings);
    EXPECT_EQ(onDisk()->preferredOutputUID, saved.preferredOutputUID);
}

TEST_F(AppStateOutputTest, AChosenOutputThatIsGoneAtStartFallsBackAndIsTakenWhenItReturns) {
    PersistedState saved;
    saved.preferredOutputUID = QString::fromLatin1(headsetUID);
    // Removed before the state is built, so the saved choice already points at nothing on the
    // first look at the devices.
    ASSERT_TRUE(server->removeDevice(headsetUID));
    AppState& app = makeFrom(saved);
    settle();
    enable(app);
    EXPECT_EQ(app.output().activeOutputUID(), QString::fromLatin1(speakersUID))
        << "the default output stands in";
    advance(1.0);
    ASSERT_TRUE(onDisk().has_value());
    EXPECT_EQ(onDisk()->preferredOutputUID, QString::fromLatin1(headsetUID))
        << "standing in is no choice of the user's";

    server->replugDevice(headsetUID);
    settle();
    // The return is not acted on within the first notices alone; the clock has to move before the
    // output is expected to switch back.
    clock.advance(platform::dispatch::Seconds(2.0));
    settle();
    EXPECT_EQ(app.output().activeOutputUID(), QString::fromLatin1(headsetUID));
}

// A mode change restarts the bridge (a moment of silence) only when the mode takes
// another leg: Audiophile without a plug-in that serves it keeps the running leg.
TEST_F(AppStateOutputTest, ChangingTheCaptureModeRestartsOnlyWhenTheLegWouldChange) {
    struct Case {
        const char* name;
        bool servesSharedMemory;
        CapturePosture audiophile; ///< the posture after choosing Audiophile
        bool restarts;
    };
    const std::vector<Case> cases = {
        {"a plug-in that serves the link", true, CapturePosture::driverSharedMemory, true},
        {"no link to take (as on PipeWire)", false, CapturePosture::driverLoopback, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state.reset();
        QFile::remove(statePath());
        // Installed anew for each case, because shared memory support is part of the description
        // the plug-in is installed with.
        server->uninstallPlugin();
        platform::audio::PluginDescription plugin{true};
        plugin.sharedMemoryExport = c.servesSharedMemory;
        server->installPlugin(plugin);
        setDefaultOutput(speakersUID);
        AppState& app = makeSettled();
        enable(app);
        // The fixture denies system-audio recording, so Automatic starts on the loopback. Both
        // cases therefore begin on the same leg.
        ASSERT_EQ(app.engine().capturePosture(), CapturePosture::driverLoopback);
        // Stands in for watching the bridge: a restart passes through the engine's status, so no
        // change at all means the running leg was left alone.
        const auto statusChanges = countEmissions(app.engine(), &AudioEngine::statusChanged);

        app.preferences().setCaptureMode(CaptureMode::audiophile);
        settle();
        EXPECT_TRUE(app.engine().isRunning());
        EXPECT_EQ(app.engine().capturePosture(), c.audiophile);
        EXPECT_EQ(*statusChanges > 0, c.restarts);

        *statusChanges = 0;
        // The way back is counted separately. It restarts only if Audiophile had really taken
        // another leg, so both directions share the same expectation.
        app.preferences().setCaptureMode(CaptureMode::automatic);
        settle();
        EXPECT_TRUE(app.engine().isRunning());
        EXPECT_EQ(app.engine().capturePosture(), CapturePosture::driverLoopback);
        EXPECT_EQ(*statusChanges > 0, c.restarts) << "back to Automatic";
        app.engine().disable();
        settle();
    }
}

// Four ways of not being an output to play on: the plug-in's own device, one with inputs only, a
// third-party virtual device and a UID the server does not know. A refusal changes neither the
// preference nor the default, sends no event and creates no entry.
TEST_F(AppStateOutputTest, DevicesThatCannotPlayAreNeverSelected) {
    const char* refused[] = {platform::audio::kPluginDeviceUID, micUID, loopUID, "Gone_UID"};
    AppState& app = makeSettled();
    int events = 0;
    app.deviceEvents().subscribe([&](const DeviceChangeEvent&) { ++events; });
    for (const char* uid : refused) {
        SCOPED_TRACE(uid);
        app.selectOutputDevice(QString::fromLatin1(uid));
        settle();
        EXPECT_FALSE(app.engine().preferredOutputUID().has_value());
        EXPECT_EQ(defaultDevice(platform::audio::kPropertyDefaultOutputDevice), id(speakersUID));
    }
    EXPECT_EQ(events, 0);
    EXPECT_TRUE(app.output().perDeviceSettings().empty());
}

// Follows the volume's rules with a range of -1 to 1: centre is what a missing entry means and
// stores nothing, 1.5 becomes 1.0, and a NaN is ignored.
TEST_F(AppStateOutputTest, BalanceIsClampedRememberedPerDeviceAndHeardOnlyOnTheActiveOutput) {
    struct Case {
        const char* name;
        const char* uid;
        double balance;
        std::optional<double> stored; ///< balance of the entry afterwards
        float heard;
    };
    const std::vector<Case> cases = {
        {"centre without an entry stores nothing", speakersUID, 0.0, std::nullopt, 0.0f},
        {"beyond the right edge", speakersUID, 1.5, 1.0, 1.0f},
        {"left", speakersUID, -0.25, -0.25, -0.25f},
        {"no number", speakersUID, nan, std::nullopt, 0.0f},
        {"another device", headsetUID, 0.5, 0.5, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state.reset();
        QFile::remove(statePath());
        AppState& app = makeSettled();
        app.output().setBalance(c.balance, QString::fromLatin1(c.uid));
        const auto& map = app.output().perDeviceSettings();
        const auto it = map.find(QString::fromLatin1(c.uid));
        // Fatal, because the entry is read through the iterator below and a missing one would
        // leave it at the end of the map.
        ASSERT_EQ(it != map.end(), c.stored.has_value());
        if (c.stored) {
            EXPECT_EQ(it->second.balance, *c.stored);
            // An entry created by a balance alone starts at unity volume, the same level the
            // device had without one.
            EXPECT_EQ(it->second.volume, 1.0);
        }
        EXPECT_FLOAT_EQ(app.engine().outputVolume()->balance(), c.heard);
        EXPECT_EQ(app.hasPendingSave(), c.stored.has_value());
    }
}

// The attenuation is 20·log10(reference / volume), never below 0 and capped at 40 dB. Half of a
// full reference gives 6.02 dB, and 0.125 over 0.1 gives 1.94 dB. A volume of 0.00001 would give
// 100 dB and is capped. A missing reference counts as 1.
TEST_F(AppStateOutputTest, LoudnessFollowsTheVolumeBelowThePerDeviceReference) {
    struct Case {
        const char* name;
        std::optional<double> reference;
        double volume;
        double attenuationDB;
        const char* referenceText;
    };
    const std::vector<Case> cases = {
        {"half the reference", 1.0, 0.5, 6.0206, "100%"},
        {"a whisper is taken as the floor and capped", std::nullopt, 0.00001, 40.0, "100%"},
        {"at the reference", 0.6, 0.6, 0.0, "60%"},
        {"above the reference", 0.6, 0.9, 0.0, "60%"},
        {"an unusable reference", 0.0005, 0.0001, 0.0, "0%"},
        {"halves round away from zero", 0.125, 0.1, 1.9382, "13%"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state.reset();
        QFile::remove(statePath());
        PersistedState saved = withVolume(speakersUID, c.volume);
        // The speakers' entry is the only one withVolume creates, so the first is the right one.
        saved.perDeviceSettings.begin()->second.loudnessReferenceVolume = c.reference;
        AppState& app = makeFrom(saved);
        settle();
        EXPECT_NEAR(app.output().loudnessAttenuationDB(), c.attenuationDB, 1e-3);
        EXPECT_EQ(app.output().loudnessReferencePercentText(),
                  QString::fromLatin1(c.referenceText));
    }
}

TEST_F(AppStateOutputTest, TheLoudnessReferenceIsTakenFromTheVolumeAndDrivesTheStage) {
    AppState& app = makeFrom(withVolume(speakersUID, 0.5));
    settle();
    app.output().setLoudnessEnabled(true);
    app.output().setLoudnessStrength(0.75);
    EXPECT_EQ(app.output().loudnessStrengthText(), QStringLiteral("75%"));
    EXPECT_TRUE(app.output().loudnessStatusText().startsWith(QStringLiteral("Now adding ")));
    // Volume 0.5 against the default reference of 1 is a ratio of 2, about 6.02 dB, scaled by the
    // strength of 0.75.
    const LoudnessCompensation expected = equalLoudnessCompensation(20 * std::log10(2.0), 0.75);
    EXPECT_EQ(app.output().loudnessStatusText(),
              QStringLiteral("Now adding %1 dB of bass and %2 dB of treble.")
                  .arg(QString::number(expected.bassDB, 'f', 1),
                       QString::number(expected.trebleDB, 'f', 1)));
    // The stage gets the full value, while the text above shows it rounded to one decimal.
    EXPECT_DOUBLE_EQ(app.engine().loudness()->bassDB, expected.bassDB);

    const auto texts = countEmissions(app.output(), &OutputController::loudnessTextsChanged);
    // The reference becomes 0.5, equal to the volume, so the attenuation and the added bass drop
    // to 0 and the text changes to its idle form.
    app.output().setLoudnessReferenceToCurrentVolume();
    EXPECT_EQ(app.output().loudnessReferencePercentText(), QStringLiteral("50%"));
    EXPECT_EQ(app.output().loudnessAttenuationDB(), 0.0);
    EXPECT_EQ(app.engine().loudness()->bassDB, 0.0);
    EXPECT_EQ(app.output().loudnessStatusText(),
              QStringLiteral("Adding nothing right now. Lower the volume below your reference "
                             "level to hear it engage."));
    EXPECT_GE(*texts, 1);

    app.output().setVolume(0.25, QString::fromLatin1(speakersUID));
    // 0.25 is half of the new reference of 0.5, so the difference is 6.02 dB again.
    EXPECT_NEAR(app.output().loudnessAttenuationDB(), 6.0206, 1e-3);
    EXPECT_GT(app.engine().loudness()->bassDB, 0.0) << "a volume change re-applies loudness";

    app.output().resetLoudnessReference();
    EXPECT_EQ(app.output().loudnessReferencePercentText(), QStringLiteral("100%"));
    // Back at a reference of 1, the volume of 0.25 is a quarter of it, which is 12.04 dB.
    EXPECT_NEAR(app.output().loudnessAttenuationDB(), 12.0412, 1e-3);
    advance(0.5);
    ASSERT_TRUE(onDisk().has_value());
    EXPECT_EQ(onDisk()->loudness.strength, 0.75);
    // A reset removes the stored reference rather than writing 1, so the device goes by the
    // default again.
    EXPECT_FALSE(onDisk()
                     ->perDeviceSettings.at(QString::fromLatin1(speakersUID))
                     .loudnessReferenceVolume.has_value());

    // The strength keeps to the same pattern as volume and balance: a NaN leaves the old value,
    // and a number beyond the range is clamped, here from 3 to 1.
    app.output().setLoudnessStrength(nan);
    EXPECT_EQ(app.output().loudness().strength, 0.75);
    app.output().setLoudnessStrength(3.0);
    EXPECT_EQ(app.output().loudness().strength, 1.0);
}

TEST_F(AppStateOutputTest, CompareTakesLoudnessCompensationOutUntilItEnds) {
    AppState& app = makeFrom(withVolume(speakersUID, 0.5));
    settle();
    app.output().setLoudnessEnabled(true);
    const double boost = app.engine().loudness()->bassDB;
    // Without a boost to begin with, the zeros expected during the comparison would prove nothing.
    ASSERT_GT(boost, 0.0);

    app.setComparing(true);
    EXPECT_EQ(app.engine().loudness()->bassDB, 0.0);
    EXPECT_EQ(app.engine().loudness()->trebleDB, 0.0);
    app.setComparing(false);
    // The compensation comes back at its old strength because the settings were never changed,
    // only kept from the stage while comparing.
    EXPECT_DOUBLE_EQ(app.engine().loudness()->bassDB, boost);
}

// Commands meant for the current output have no device to act on and must not create an entry.
// Those that name a device are remembered, but the stage stays at unity and centre because that
// device is not the active one.
TEST_F(AppStateOutputTest, WithoutAnActiveOutputNothingIsAppliedButBalanceAndMuteAreRemembered) {
    // A null UID sets both defaults to device 0, which stands for no device here.
    setDefaultOutput(nullptr);
    AppState& app = makeSettled();
    ASSERT_FALSE(app.output().activeOutputUID().has_value());
    EXPECT_EQ(app.output().loudnessReferencePercentText(), QStringLiteral("100%"));
    EXPECT_EQ(app.output().loudnessAttenuationDB(), 0.0);
    app.output().setLoudnessReferenceToCurrentVolume();
    // A volume key acts on the active output, so without one it has to be dropped.
    app.applyVolumeKey({VolumeKeyKind::up});
    EXPECT_TRUE(app.output().perDeviceSettings().empty());

    app.output().setBalance(0.5, QString::fromLatin1(speakersUID));
    app.output().setMuted(true, QString::fromLatin1(speakersUID));
    EXPECT_TRUE(muted(app, speakersUID));
    EXPECT_EQ(app.output().perDeviceSettings().at(QString::fromLatin1(speakersUID)).balance, 0.5);
    EXPECT_FLOAT_EQ(app.engine().outputVolume()->balance(), 0.0f);
    EXPECT_FLOAT_EQ(stageVolume(app), 1.0f);
}

TEST_F(AppStateOutputTest, TheLastPresetIsRememberedPerDevice) {
    AppState& app = makeSettled();
    const QString headset = QString::fromLatin1(headsetUID);
    // This local name hides the fixture's id() for the rest of the test.
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // Clearing a preset that was never remembered must not leave an empty entry behind.
    app.output().rememberLastPreset(std::nullopt, headset);
    EXPECT_TRUE(app.output().perDeviceSettings().empty());
    app.output().rememberLastPreset(id, headset);
    PerDeviceSettings expected;
    expected.lastPresetID = id;
    EXPECT_EQ(app.output().perDeviceSettings().at(headset), expected);
    const auto notices = countEmissions(app.output(), &OutputController::perDeviceSettingsChanged);
    app.output().rememberLastPreset(id, headset);
    // Remembering the same preset again is no change, so listeners are not told.
    EXPECT_EQ(*notices, 0);
    app.output().rememberLastPreset(std::nullopt, headset);
    // Clearing empties the field but keeps the entry, which may hold the device's volume and
    // balance as well.
    EXPECT_FALSE(app.output().perDeviceSettings().at(headset).lastPresetID.has_value());
}

// Checks the displayed volume at rest and also at each signal on the way, because a wrong level
// that shows for a moment during a switch would be gone once the work has settled.
TEST_F(AppStateOutputTest, TheVolumeShownStaysWhatTheUserHadAsProcessingTurnsOnAndOff) {
    struct Case {
        const char* name;
        bool systemTap;
        std::optional<double> remembered; ///< from an earlier session
        float hardware;                   ///< the speakers' own volume at launch
        double shown;
    };
    const std::vector<Case> cases = {
        {"loopback, nothing remembered yet", false, std::nullopt, 0.4f, double(0.4f)},
        {"loopback, the system volume moved since", false, 0.8, 0.4f, double(0.4f)},
        {"loopback, a boost over full-scale hardware", false, 1.5, 1.0f, 1.5},
        {"system tap, nothing remembered yet", true, std::nullopt, 0.4f, double(0.4f)},
        {"system tap, the system volume moved since", true, 0.8, 0.4f, double(0.4f)},
        {"system tap, a boost over full-scale hardware", true, 1.5, 1.0f, 1.5},
    };
    const QString speakers = QString::fromLatin1(speakersUID);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state.reset();
        QFile::remove(statePath());
        setDefaultOutput(speakersUID);
        // The permission decides the leg: granted takes the system tap, denied the plug-in's
        // loopback.
        grantSystemAudio(c.systemTap);
        setHardwareVolume(speakersUID, c.hardware);
        // The plug-in's device keeps a level of its own from some earlier use.
        setHardwareVolume(platform::audio::kPluginDeviceUID, 0.25f);
        // Built by hand rather than with withVolume, because here the memory and the hardware are
        // meant to disagree.
        PersistedState saved;
        if (c.remembered)
            saved.perDeviceSettings[speakers].volume = *c.remembered;
        AppState& app = makeFrom(saved);
        settle();

        // What the toolbar shows: the active output's remembered volume, 1 without one.
        using Shown = std::pair<QString, double>;
        const auto shown = [&app] {
            const QString uid = app.output().activeOutputUID().value_or(QString());
            const auto* entry = app.output().deviceEntry(uid);
            return Shown{uid, entry ? entry->volume : 1.0};
        };
        const auto expectShown = [&](const Shown& seen, const char* when) {
            EXPECT_EQ(seen.first, speakers) << when;
            EXPECT_NEAR(seen.second, c.shown, 1e-9) << when;
        };
        expectShown(shown(), "before processing turns on");
        std::vector<Shown> seen;
        // Both signals can change what the toolbar shows, one by the device and one by its level,
        // so the display is sampled on each of them.
        for (const auto signal :
             {&OutputController::activeOutputChanged, &OutputController::perDeviceSettingsChanged})
            QObject::connect(&app.output(), signal, [&] { seen.push_back(shown()); });

        enable(app);
        ASSERT_EQ(app.engine().isRouting(), !c.systemTap);
        if (c.systemTap) {
            // Not the system's output on this leg: its level is nobody's wish.
            setHardwareVolume(platform::audio::kPluginDeviceUID, 1.0f);
            settle();
        }
        expectShown(shown(), "while processing");
        // The hardware carries the shown volume up to full scale; for 1.5 it stays at 1.0, and the
        // same holds after processing ends.
        EXPECT_NEAR(outputVolume(id(speakersUID)).value_or(-1), std::min(c.shown, 1.0), 1e-6);
        app.engine().disable();
        settle();
        expectShown(shown(), "after processing turned off");
        EXPECT_NEAR(outputVolume(id(speakersUID)).value_or(-1), std::min(c.shown, 1.0), 1e-6);
        // An empty record would let the loop below pass without checking anything.
        EXPECT_FALSE(seen.empty());
        for (const auto& each : seen)
            expectShown(each, "at some moment in between");
        EXPECT_EQ(app.output().deviceEntry(QString::fromLatin1(platform::audio::kPluginDeviceUID)),
                  nullptr)
            << "the plug-in's device is never an output with a volume of its own";
    }
}

// One state goes through the whole sequence, since the point is which of two levels is the newer.
// While off, a hardware change overwrites the memory; a level set in Tavrin afterwards is newer
// and wins when processing turns on.
TEST_F(AppStateOutputTest,
       WhileOffTheMemoryFollowsTheSystemVolumeAndALevelSetInTavrinIsHeardWhenOn) {
    setHardwareVolume(speakersUID, 0.4f);
    AppState& app = makeSettled();
    EXPECT_EQ(storedVolume(app, speakersUID), double(0.4f)) << "taken over at launch";

    setHardwareVolume(speakersUID, 0.6f);
    settle();
    EXPECT_EQ(storedVolume(app, speakersUID), double(0.6f)) << "the desktop's slider moved";

    // From here the memory says 0.3 and the hardware 0.6, and they stay apart until the engine is
    // enabled.
    app.output().setVolume(0.3, QString::fromLatin1(speakersUID));
    settle();
    EXPECT_EQ(storedVolume(app, speakersUID), 0.3);
    EXPECT_NEAR(outputVolume(id(speakersUID)).value_or(-1), 0.6, 1e-6) << "applies when on";

    enable(app);
    EXPECT_EQ(storedVolume(app, speakersUID), 0.3) << "the newer wish is not undone";
    EXPECT_NEAR(outputVolume(id(speakersUID)).value_or(-1), 0.3, 1e-6);
    app.engine().disable();
    settle();
    EXPECT_EQ(storedVolume(app, speakersUID), 0.3);

    // Another output becomes the system's while Tavrin is off: its own level comes along,
    // and the one left behind is no longer followed.
    setHardwareVolume(headsetUID, 0.7f);
    setDefaultOutput(headsetUID);
    settle();
    EXPECT_EQ(app.output().activeOutputUID(), QString::fromLatin1(headsetUID));
    EXPECT_EQ(storedVolume(app, headsetUID), double(0.7f));
    // The speakers are no longer the active output, so their entry must keep 0.3 in spite of the
    // new hardware level.
    setHardwareVolume(speakersUID, 0.9f);
    settle();
    EXPECT_EQ(storedVolume(app, speakersUID), 0.3);
}

// Missing permission is an expected situation: the engine uses the loopback, reports that once at
// notice level, and says nothing at the second power-on of the same state.
TEST_F(AppStateOutputTest, APowerOnWithoutTheCapturePermissionFallsBackWithOneNoticeAndNoError) {
    using platform::log::Level;
    AppState& app = makeSettled();
    // Created once the state has settled, so lines logged while starting are not collected.
    platform::log::CapturingSink log;
    const auto loud = [&log] {
        std::vector<std::string> lines;
        for (const auto& entry : log.entries())
            if (entry.level >= Level::notice)
                lines.push_back(std::string(platform::log::levelName(entry.level)) + " " +
                                entry.category + ": " + entry.message);
        return lines;
    };
    for (int power = 1; power <= 2; ++power) {
        SCOPED_TRACE(power);
        log.clear();
        enable(app);
        ASSERT_EQ(app.engine().capturePosture(), CapturePosture::driverLoopback);
        const std::vector<std::string> once = {
            "notice audio-engine: System-tap capture unavailable without the system-audio "
            "permission — falling back to the driver loopback posture."};
        // The complete list is compared, so an extra warning or error fails the test as surely as
        // a missing notice.
        EXPECT_EQ(loud(), power == 1 ? once : std::vector<std::string>{})
            << "a designed fall back is told once, never as an error";
        app.engine().disable();
        settle();
    }
}

// With the permission given, a system tap that cannot start is not a missing permission:
// the log says what happened, and the engine still plays through the virtual device.
TEST_F(AppStateOutputTest, APowerOnWhoseSystemTapFailsWithThePermissionSaysItFailed) {
    AppState& app = makeSettled();
    grantSystemAudio(true);
    // Without its own process object the tap would hear Tavrin itself: it refuses to start.
    server->failPropertyReads(platform::audio::kSystemObject,
                              platform::audio::kPropertyTranslatePIDToProcessObject,
                              platform::audio::kScopeGlobal);
    platform::log::CapturingSink log;
    // Started directly, because the fixture's enable() expects a running engine without moving the
    // clock, and here enabling takes virtual time before the loopback is tried.
    app.engine().enable();
    // Waits at most 100 steps of 0.05 s, 5 s of virtual time, so an attempt that never ends shows
    // up in the assertion below.
    for (int i = 0; i < 100 && app.engine().isEnabling(); ++i) {
        clock.advance(platform::dispatch::Seconds(0.05));
        settle();
    }
    ASSERT_TRUE(app.engine().isRunning()) << app.engine().status().message();
    EXPECT_EQ(app.engine().capturePosture(), CapturePosture::driverLoopback);
    EXPECT_TRUE(log.contains("audio-engine", "System-tap capture failed to start — falling back "
                                             "to the driver loopback posture."));
    EXPECT_FALSE(log.contains("audio-engine", "System-tap capture unavailable without the "
                                              "system-audio permission — falling back to the "
                                              "driver loopback posture."));
    // Not refused by design: the source that could not start is an error.
    const auto entries = log.entries();
    // Looked up by text and level together: the same message at a lower level would treat this
    // failure like the designed fallback.
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const auto& e) {
        return e.message == "Input source failed to start." &&
               e.level == platform::log::Level::error;
    }));
    app.engine().disable();
    settle();
}

} // namespace
} // namespace tavrin
