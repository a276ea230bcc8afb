/*
 * Checks what the toolbar, the tray icon and the tray panel tell the user about the engine, and
 * how the toolbar's device and volume controls read and change the state. The fixture builds the
 * AppState and keeps it in its own member, while the tests put the models on top. Where a test is
 * about what a control asks for, the ShellCommands only record the call, so the state itself does
 * not move.
 */
#include "app/ToolbarModel.h"

#include "AppTesting.h"
#include "app/MenuBarLabel.h"
#include "menubar/MenuBarViewModel.h"
#include "menubar/StateMenuBarControl.h"

namespace tavrin::app {
namespace {

class ToolbarModelTest : public test::ShellTest {};

TEST_F(ToolbarModelTest, labelsAndSignatureFollowTheOutputAndTheEngine) {
    AppState& app = make();
    app.setHasCompletedOnboarding(true); // turning on waits for setup
    // The commands are left empty, yet the switch below changes the state: turning on and off does
    // not need them.
    ToolbarModel toolbar(app, {});
    EXPECT_EQ(toolbar.deviceTitle(), "Built-in Speakers");
    EXPECT_EQ(toolbar.deviceSymbol(), "laptopcomputer");
    EXPECT_EQ(toolbar.deviceAccessibleValue(), "Built-in Speakers");
    // The signature changes with what the toolbar has to show: 2 here with an output and no
    // failure, 0 without an output, and 1 once the engine has also failed there.
    EXPECT_EQ(toolbar.signature(), 2);
    EXPECT_FALSE(toolbar.engineFailed());
    EXPECT_EQ(toolbar.powerHelp(), "Turn Tavrin on. Audio gets processed.");
    EXPECT_EQ(toolbar.powerAccessibleName(), "Tavrin bypassed");

    toolbar.setEnabled(true);
    EXPECT_TRUE(app.isEnabled());
    EXPECT_TRUE(app.engine().isRunning()) << app.engine().status().message();
    EXPECT_EQ(toolbar.powerHelp(), "Turn Tavrin off. Audio passes through untouched.");
    EXPECT_EQ(toolbar.powerAccessibleName(), "Tavrin on");
    // The engine renders to the speakers: still the active output.
    EXPECT_EQ(toolbar.activeOutputUID(), QString(test::kSpeakers));
    toolbar.setEnabled(false);
    EXPECT_FALSE(app.engine().isRunning());
}

// Every status surface (toolbar switch, tray icon, tray panel header) reports what the
// engine does, not the switch's wish.
struct PowerSurfaces {
    explicit PowerSurfaces(AppState& app)
        : toolbar(app, {})
        , tray(app)
        , control(app, {})
        , panel(control) {}
    ToolbarModel toolbar;
    MenuBarLabel tray;
    // The panel is built on this control, and members are initialised in the order of their
    // declaration, so the control has to stay above the panel.
    menubar::StateMenuBarControl control;
    menubar::MenuBarViewModel panel;
};

struct PowerExpectation {
    const char* state;
    // One flag stands for three checks: the toolbar's lit switch, the tray icon's full opacity and
    // the panel's processing state.
    bool lit;
    const char* accessibleName;
    const char* trayText;
    const char* pill;
};

void expectSurfaces(const PowerSurfaces& s, const PowerExpectation& e) {
    EXPECT_EQ(s.toolbar.powerStateName(), e.state);
    // The state's name is added to the checks of plain flags and numbers, whose failure would not
    // tell which step it came from.
    EXPECT_EQ(s.toolbar.powerLit(), e.lit) << e.state;
    EXPECT_EQ(s.toolbar.powerAccessibleName(), e.accessibleName);
    EXPECT_EQ(s.tray.accessibilityText(), e.trayText);
    // The icon has only two levels here, so setup, waiting, failed and off share the dimmed one
    // and differ by their text.
    EXPECT_DOUBLE_EQ(s.tray.opacity(), e.lit ? 1.0 : MenuBarLabel::kOffOpacity) << e.state;
    EXPECT_EQ(s.panel.isProcessing(), e.lit) << e.state;
    EXPECT_EQ(s.panel.pillText(), e.pill);
}

TEST_F(ToolbarModelTest, aResumeHeldBackForSetupIsNotShownAsProcessing) {
    PersistedState saved;
    // Saved as switched on but with setup unfinished: the resume keeps the wish and holds the
    // engine back.
    saved.isEnabled = true;
    saved.hasCompletedOnboarding = false;
    AppState& app = makeFrom(saved);
    PowerSurfaces surfaces(app);
    int openedSetup = 0;
    QObject::connect(&surfaces.toolbar, &ToolbarModel::onboardingRequested, [&] { ++openedSetup; });

    app.resumeEngineAtLaunch();
    ASSERT_TRUE(app.isEnabled());
    ASSERT_FALSE(app.engine().isRunning());
    expectSurfaces(
        surfaces, {"needsSetup", false, "Tavrin needs setup", "Tavrin needs setup", "Needs Setup"});
    // The switch leads to setup; it does not take the user's "on" away.
    surfaces.toolbar.pressPower();
    EXPECT_EQ(openedSetup, 1);
    EXPECT_TRUE(app.isEnabled());

    // Setup done, the engine not started yet: waiting, still not lit.
    app.setHasCompletedOnboarding(true);
    expectSurfaces(surfaces, {"waiting", false, "Tavrin waiting for audio",
                              "Tavrin is waiting for audio", "Waiting"});

    // The engine follows: now, and only now, everything shows processing.
    app.engine().enable();
    // The engine is started directly, because completing setup alone left it stopped in the step
    // before.
    ASSERT_TRUE(app.engine().isRunning()) << app.engine().status().message();
    expectSurfaces(surfaces, {"processing", true, "Tavrin on", "Tavrin is on", "Processing"});

    surfaces.toolbar.pressPower();
    EXPECT_FALSE(app.isEnabled());
    // Still 1 from the first press: with setup done, the same button switches off and no longer
    // asks for setup.
    EXPECT_EQ(openedSetup, 1);
    expectSurfaces(surfaces, {"off", false, "Tavrin bypassed", "Tavrin is off", "Bypassed"});
}

TEST_F(ToolbarModelTest, aFailedEngineIsNotShownAsProcessing) {
    // Must come before the application is built, so that it finds a machine with no output from
    // the start.
    test::ScopedAudioServer empty;
    PersistedState saved;
    saved.hasCompletedOnboarding = true;
    AppState& app = makeFrom(saved);
    {
        // The inner block ends the surfaces before the AppState they refer to is destroyed below.
        PowerSurfaces surfaces(app);
        surfaces.toolbar.pressPower();
        ASSERT_TRUE(app.isEnabled());
        ASSERT_TRUE(app.engine().status().isFailed()) << "the engine started without an output";
        expectSurfaces(surfaces, {"failed", false, "Tavrin stopped by an audio problem",
                                  "Tavrin has an audio problem", "Audio Problem"});
    }
    // The fixture would otherwise keep the application beyond the end of this test body, when the
    // empty server is already gone.
    state.reset();
}

TEST_F(ToolbarModelTest, withoutAnOutputTheMenuIsGenericAndTheVolumeGoes) {
    test::ScopedAudioServer empty;
    AppState& app = make();
    app.setHasCompletedOnboarding(true); // turning on waits for setup
    ToolbarModel toolbar(app, {});
    EXPECT_FALSE(toolbar.hasActiveOutput());
    EXPECT_EQ(toolbar.deviceTitle(), "Output Device");
    EXPECT_EQ(toolbar.deviceSymbol(), "hifispeaker.2");
    EXPECT_EQ(toolbar.deviceAccessibleValue(), "None");
    EXPECT_EQ(toolbar.signature(), 0);
    // The engine cannot start on an empty machine: the problem button appears.
    toolbar.setEnabled(true);
    ASSERT_TRUE(toolbar.engineFailed()) << "the engine started without an output";
    EXPECT_EQ(toolbar.signature(), 1);
    // The wording is taken from the engine, so the checks below cover only what the toolbar puts
    // around it.
    const QString message = QString::fromStdString(app.engine().status().message());
    EXPECT_FALSE(message.isEmpty());
    EXPECT_EQ(toolbar.problemHelp(), message + " Click to fix it.");
    EXPECT_EQ(toolbar.problemAccessibleName(), "Tavrin engine problem: " + message);
    state.reset();
}

TEST_F(ToolbarModelTest, everyPickedDeviceGoesToTheStateCommand) {
    AppState& app = make();
    std::vector<QString> picked;
    ShellCommands commands;
    commands.selectOutputDevice = [&](const QString& uid) {
        picked.push_back(uid);
    };
    ToolbarModel toolbar(app, commands);
    // The commands only record, so the headset never becomes the active output and the speakers
    // stay the active one for the next call.
    toolbar.chooseDevice(test::kHeadset);
    toolbar.chooseDevice(test::kSpeakers); // the active one too
    toolbar.chooseDevice("");              // a choice without an identifier does nothing
    EXPECT_EQ(picked, (std::vector<QString>{test::kHeadset, test::kSpeakers}));
}

TEST_F(ToolbarModelTest, volumeReadsTheStoredRecordAndWritesThroughTheState) {
    // Without a stored record the model falls back to this hardware volume, so it has to be known.
    setHardwareVolume(test::kSpeakers, 1.0f);
    AppState& app = make();
    std::vector<std::pair<double, QString>> writes;
    std::vector<bool> mutes;
    ShellCommands commands;
    commands.setVolume = [&](double v, const QString& uid) {
        writes.emplace_back(v, uid);
    };
    commands.setMuted = [&](bool m, const QString&) {
        mutes.push_back(m);
    };
    ToolbarVolumeModel volume(app, commands);
    volume.setDeviceUID(test::kSpeakers);

    // No record: the system volume, full here; no boost.
    EXPECT_DOUBLE_EQ(volume.volume(), 1.0);
    EXPECT_EQ(volume.volumePercent(), 100);
    EXPECT_FALSE(volume.boosting());

    const struct {
        double stored;
        int percent;
        bool boosting;
        const char* symbol;
    } cases[] = {
        {1.0, 100, false, "speaker.wave.2.fill"}, {1.0000005, 100, false, "speaker.wave.2.fill"},
        {1.01, 101, true, "speaker.wave.3.fill"}, {2.0, 200, true, "speaker.wave.3.fill"},
        {0.125, 13, false, "speaker.fill"},       {0.005, 1, false, "speaker.fill"},
        {0.5, 50, false, "speaker.wave.1.fill"},  {0.00005, 0, false, "speaker.slash.fill"},
    };
    for (const auto& c : cases) {
        // The settings are copied, changed and set as a whole, so the other devices' records stay.
        // On the first pass the index also creates the speakers' record.
        PerDeviceSettingsMap map = app.output().perDeviceSettings();
        map[test::kSpeakers].volume = c.stored;
        app.output().setPerDeviceSettings(map);
        EXPECT_EQ(volume.volumePercent(), c.percent) << c.stored;
        EXPECT_EQ(volume.boosting(), c.boosting) << c.stored;
        EXPECT_EQ(volume.speakerSymbol(), c.symbol) << c.stored;
    }

    // Muted: the read-out keeps the stored volume; symbol, help and spoken value change.
    PerDeviceSettingsMap half = app.output().perDeviceSettings();
    half[test::kSpeakers].volume = 0.5;
    app.output().setPerDeviceSettings(half);
    app.output().setMutedDeviceUIDs({test::kSpeakers});
    EXPECT_EQ(volume.volumePercent(), 50);
    EXPECT_EQ(volume.speakerSymbol(), "speaker.slash.fill");
    EXPECT_EQ(volume.muteHelp(), "Unmute");
    EXPECT_EQ(volume.sliderAccessibleValue(), "Muted");
    // The device is muted, so the toggle asks for false. The recorder leaves the mute in place.
    volume.toggleMute();
    // 1.5 lies in the boost range and must reach the command without being cut to 1.0, together
    // with the device's identifier.
    volume.setVolume(1.5);
    EXPECT_EQ(mutes, std::vector<bool>{false});
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_DOUBLE_EQ(writes[0].first, 1.5);
    EXPECT_EQ(writes[0].second, QString(test::kSpeakers));
}

} // namespace
} // namespace tavrin::app
