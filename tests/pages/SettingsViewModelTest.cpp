/*
 * Calls the settings view model as its page would, then checks the live state, the saved file and
 * what the shell's hooks received. model() builds the view model on first use and makes the
 * application state if the test has not, so a replaced audio server, hotkey backend or update
 * checker has to be in place before that call. Driver states are simulated by a probe override
 * followed by refreshStatus(). Tests that read the saved file move the clock on first. Tests that
 * take things down early drop the view model before the state it works on.
 */
#include "pages/settings/SettingsViewModel.h"

#include "app/AppTesting.h"
#include "app/PageFamilies.h"
#include "appstate/PreferencesController.h"
#include "desktop/HotkeyCenter.h"
#include "installer/DriverInstaller.h"
#include "platform/input/InputBackends.h"
#include "platform/input/SimulatedHotkeyBackend.h"
#include "support/ProductInfo.h"
#include "support/Updater.h"
#include "support/WaitFor.h"

#include <QDir>
#include <QFileInfo>

namespace tavrin::pages::settings {
namespace {

// Answers each update check when the test says so.
class HeldChecker : public UpdateChecking {
public:
    void checkForUpdate(UpdateChannel, const QString&, const std::optional<QString>&,
                        Completion completion) override {
        pending.push_back(std::move(completion));
    }
    // Grows by one with each check that really starts, which is how a test sees that a repeated
    // request was ignored.
    std::vector<Completion> pending;
};

// The settings tabs' view model over the registry's own adapter: each gesture must reach
// the application state (and its saved file), and the tabs' sentences follow.
class SettingsViewModelTest : public test::ShellTest {
protected:
    // Builds the view model through the page registry, as the application does, and returns the
    // same one from then on. A test that resets object_ and wants a new model must also clear
    // model_, or the old pointer would be returned.
    SettingsViewModel& model() {
        if (!model_) {
            app::registerPageFamilies(registry_);
            const PageEntry* entry = registry_.named(QStringLiteral("Settings"));
            // EXPECT is used because ASSERT returns without a value and cannot stand in a function
            // that returns a reference.
            EXPECT_NE(entry, nullptr);
            EXPECT_EQ(entry->section, AppSection::settings);
            // A state the test has already made, for example to set an update checker, is used as
            // it is; otherwise one is made here.
            object_ = entry->makeViewModel(state ? *state : make());
            model_ = qobject_cast<SettingsViewModel*>(object_.get());
            EXPECT_NE(model_, nullptr);
        }
        return *model_;
    }
    // Dereferences the state, so model() or make() must have run before.
    const AppSettingsState& settings() { return state->preferences().settings(); }
    /// The processes the shell was asked to start.
    void recordLaunches() {
        // Records instead of starting a process, and returns true so that the caller takes the
        // launch as done. Program and arguments are joined by spaces, giving entries such as
        // "xdg-open" followed by the address.
        shell.processLauncher = [this](const QString& program, const QStringList& arguments) {
            launches.push_back(program + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')));
            return true;
        };
    }
    // Reads the list model by index and role, the way a view does. A role without a value comes
    // back as an empty string.
    QString row(int index, HotkeyRowsModel::Role role) {
        return model().hotkeyRows()->data(model().hotkeyRows()->index(index), role).toString();
    }
    // Row numbers in the shortcut list; the tests below tie them to the actions volumeUp and
    // volumeDown.
    static constexpr int kVolumeUp = 1;
    static constexpr int kVolumeDown = 2;

    // Declared before the view model and therefore destroyed after it.
    PageRegistry registry_;
    std::unique_ptr<QObject> object_;
    // Points into object_ and owns nothing.
    SettingsViewModel* model_ = nullptr;
    QStringList launches;
};

// Where the server gives no process an output of its own (PipeWire), the switch says so
// and stays off: turning it on stores nothing, and a choice kept from before shows off.
TEST_F(SettingsViewModelTest, ExclusiveAccessStaysOffAndSaysWhyWhereTheServerOffersNone) {
    SettingsViewModel& m = model();
    EXPECT_TRUE(m.exclusiveAccessOffered());
    EXPECT_EQ(m.exclusiveAccessSubtitle(),
              "Locks the output device to Tavrin while it's on. Nothing else can mix into it.");
    // Switched on while it is still offered, so that there is an earlier choice left to hide once
    // the server refuses.
    m.setExclusiveAccess(true);
    ASSERT_TRUE(m.exclusiveAccess());
    // The built-in machine's speakers, the default output, as PipeWire's devices are.
    namespace audio = platform::audio;
    // Makes the hog-mode property read-only on this device, which is how the view model learns
    // that exclusive access cannot be had.
    machine->setPropertySettable(machine->deviceID(test::kSpeakers),
                                 audio::globalAddress(audio::kPropertyHogMode), false);
    // The offer depends on the default output, so the device just changed has to be that one.
    ASSERT_EQ(defaultOutputUID(), test::kSpeakers);
    EXPECT_FALSE(m.exclusiveAccessOffered());
    EXPECT_FALSE(m.exclusiveAccess()) << "a choice kept from before";
    // Clears the kept choice first; without it, the next call would ask for a value that is
    // already stored and prove nothing.
    m.setExclusiveAccess(false);
    m.setExclusiveAccess(true);
    EXPECT_FALSE(m.exclusiveAccess());
    EXPECT_FALSE(settings().exclusiveAccess);
    // Moves the clock on before the file is read. A read straight after the gesture could still
    // find the previous contents.
    advance(1.0);
    const auto disk = onDisk();
    ASSERT_TRUE(disk);
    EXPECT_FALSE(disk->settings.exclusiveAccess);
    EXPECT_EQ(m.exclusiveAccessSubtitle(),
              "Not available with simulated machine: it lets no app hold an output device on its "
              "own, so Tavrin shares it with other apps and still processes what they play.");
}

TEST_F(SettingsViewModelTest, TheTabsComeInTheirOrderAndOnlyKnownTabsCanBeChosen) {
    SettingsViewModel& m = model();
    EXPECT_EQ(m.tabTitles(),
              (QStringList{"General", "Shortcuts", "Driver", "Updates", "Help & About"}));
    EXPECT_EQ(m.tab(), SettingsViewModel::General);
    m.setTab(SettingsViewModel::Help);
    EXPECT_EQ(m.tab(), SettingsViewModel::Help);
    // 5 is one past the last index, 4, and -1 lies before the first. Both are ignored rather than
    // clamped: clamping -1 would have moved the choice to General.
    m.setTab(5);
    m.setTab(-1);
    EXPECT_EQ(m.tab(), SettingsViewModel::Help);
}

// Every switch of the General and Help tabs goes through its state command and lands in
// state.json.
TEST_F(SettingsViewModelTest, TheSwitchesReachTheStateAndAreSaved) {
    SettingsViewModel& m = model();
    // Each switch is described by three functions: one that flips it, one that reads it from a
    // loaded file and one that reads it back from the view model.
    struct Case {
        const char* name;
        std::function<void(bool)> flip;
        std::function<bool(const PersistedState&)> saved;
        std::function<bool()> shown;
    };
    const Case cases[] = {
        {"low latency", [&](bool on) { m.setLowLatencyMode(on); },
         [](const PersistedState& s) { return s.settings.lowLatencyMode; },
         [&] {
             return m.lowLatencyMode();
         }},
        {"true peak", [&](bool on) { m.setTruePeakLimiter(on); },
         [](const PersistedState& s) { return s.settings.truePeakLimiter; },
         [&] {
             return m.truePeakLimiter();
         }},
        {"exclusive", [&](bool on) { m.setExclusiveAccess(on); },
         [](const PersistedState& s) { return s.settings.exclusiveAccess; },
         [&] {
             return m.exclusiveAccess();
         }},
        {"volume keys", [&](bool on) { m.setVolumeKeyCapture(on); },
         [](const PersistedState& s) { return s.settings.volumeKeyCapture; },
         [&] {
             return m.volumeKeyCapture();
         }},
        {"automatic checks", [&](bool on) { m.setAutomaticUpdateChecks(on); },
         [](const PersistedState& s) { return s.settings.automaticUpdateChecks; },
         [&] {
             return m.automaticUpdateChecks();
         }},
        {"diagnostics", [&](bool on) { m.setDiagnosticsSharing(on); },
         [](const PersistedState& s) { return s.settings.diagnosticsEnabled; },
         [&] {
             return m.diagnosticsEnabled();
         }},
        {"crash reports", [&](bool on) { m.setCrashReportsEnabled(on); },
         [](const PersistedState& s) { return s.settings.crashReportsEnabled; },
         [&] {
             return m.crashReportsEnabled();
         }},
        {"hotkeys", [&](bool on) { m.setHotkeysEnabled(on); },
         [](const PersistedState& s) { return s.settings.hotkeys.isEnabled; },
         [&] {
             return m.hotkeysEnabled();
         }},
        {"dock", [&](bool on) { m.setShowInDock(on); },
         [](const PersistedState& s) { return s.showInDock; },
         [&] {
             return m.showInDock();
         }},
    };
    for (const Case& c : cases) {
        // Goes on and then off, so at least one of the two steps is a real change whatever the
        // default is.
        for (const bool on : {true, false}) {
            c.flip(on);
            // Checked before the clock moves: the view model has to show the new value at once,
            // ahead of the saving.
            EXPECT_EQ(c.shown(), on) << c.name;
            advance(1.0);
            const auto disk = onDisk();
            ASSERT_TRUE(disk) << c.name;
            EXPECT_EQ(c.saved(*disk), on) << c.name;
        }
    }
}

TEST_F(SettingsViewModelTest, LaunchAtLoginWritesAndRemovesTheAutostartEntry) {
    SettingsViewModel& m = model();
    const QString entry = QDir(qEnvironmentVariable("XDG_CONFIG_HOME"))
                              .filePath(QStringLiteral("autostart/com.quarrowhill.tavrin.desktop"));
    EXPECT_FALSE(m.launchAtLogin());
    m.setLaunchAtLogin(true);
    // The file exists as soon as the setter returns, while the saved preference is checked only
    // after the clock has moved.
    EXPECT_TRUE(QFileInfo::exists(entry));
    EXPECT_TRUE(m.launchAtLogin());
    advance(1.0);
    EXPECT_TRUE(onDisk()->launchAtLogin);
    m.setLaunchAtLogin(false);
    // The desktop entry and the stored preference have to go together, otherwise the switch and
    // the next login would disagree.
    EXPECT_FALSE(QFileInfo::exists(entry));
    advance(1.0);
    EXPECT_FALSE(onDisk()->launchAtLogin);
}

TEST_F(SettingsViewModelTest, CustomizeAsksTheShellAndDoesNothingWithoutOne) {
    SettingsViewModel& m = model();
    m.openCustomization(); // no window action yet: nothing happens
    std::optional<AppSection> asked;
    // Installed only after the first call, so that call met an empty hook and had to get by
    // without it.
    shell.openMainWindowHook = [&](std::optional<AppSection> section) {
        asked = section;
    };
    m.openCustomization();
    EXPECT_EQ(asked, AppSection::customization);
}

TEST_F(SettingsViewModelTest, TheVolumeKeyLineShowsOnlyWhileTheSettingIsOn) {
    SettingsViewModel& m = model();
    // With the setting off, the line is an empty map, which leaves the page nothing to show.
    EXPECT_TRUE(m.volumeKeyLine().isEmpty());
    m.setVolumeKeyCapture(true);
    // The sentence expected below belongs to a stopped engine; with a running one the line would
    // be another.
    ASSERT_FALSE(state->engine().isRunning());
    EXPECT_EQ(m.volumeKeyLine().value(QStringLiteral("text")).toString(),
              QStringLiteral("Turn Tavrin on to use the volume keys."));
}

// The plug-in is installed but its device does not answer the shared-memory handshake:
// the audiophile leg cannot run, so choosing it warns.
TEST_F(SettingsViewModelTest, TheCaptureModeIsStoredAndWarnsWhileThePlugInCannotServeIt) {
    auto machine = platform::audio::MachineDescription::builtInDefault();
    // Changed before the server is created from the description, so the application state is built
    // on a plug-in that lacks the export from the start.
    machine.plugin.sharedMemoryExport = false;
    test::ScopedAudioServer olderPlugIn{
        std::make_shared<platform::audio::SimulatedAudioServer>(machine)};
    SettingsViewModel& m = model();
    // Runs the availability test explicitly, so that the answer below is a result and not a
    // starting value.
    m.testAudiophileAvailability();
    ASSERT_FALSE(m.audiophileAvailable());
    EXPECT_FALSE(m.showsAudiophileWarning()) << "automatic never warns";
    // Passed as a number because the page hands over the mode as an integer, which is also why
    // unknown values have to be handled.
    m.setCaptureMode(static_cast<int>(CaptureMode::audiophile));
    EXPECT_EQ(settings().captureMode, CaptureMode::audiophile);
    EXPECT_TRUE(m.showsAudiophileWarning());
    EXPECT_FALSE(state->engine().isRunning()) << "choosing a mode does not start the engine";
    EXPECT_EQ(m.captureLegLine().value(QStringLiteral("symbol")).toString(),
              QStringLiteral("power"));
    // Not a capture mode: the call is ignored and the stored choice stays.
    m.setCaptureMode(7);
    EXPECT_EQ(settings().captureMode, CaptureMode::audiophile);
    advance(1.0);
    EXPECT_EQ(onDisk()->settings.captureMode, CaptureMode::audiophile);
    // The view model goes first, since it works on the state that is reset next.
    object_.reset();
    state.reset(); // before the machine it was built on goes
}

TEST_F(SettingsViewModelTest, TheDriverTabFollowsTheInstaller) {
    SettingsViewModel& m = model();
    DriverInstaller& installer = state->driverInstaller();
    DriverInstaller::Status status;
    // Captures the local by reference. Later assignments to status are what the installer finds at
    // its next refreshStatus(); until that call the tab keeps showing the old state.
    installer.installProbeOverride = [&] {
        return status;
    };
    // The default status counts as not installed, as the Install button shows.
    installer.refreshStatus();
    EXPECT_EQ(m.installButton(), QStringLiteral("Install…"));
    EXPECT_FALSE(m.showsUninstall());
    EXPECT_TRUE(m.showsNoDriverNote()) << "the engine does not capture through a plug-in";

    status = DriverInstaller::Status::failed("The helper quit.");
    installer.refreshStatus();
    EXPECT_EQ(m.driverStatusLine().value(QStringLiteral("text")).toString(),
              QStringLiteral("Problem: The helper quit."));
    EXPECT_EQ(m.driverStatusLine().value(QStringLiteral("symbol")).toString(),
              QStringLiteral("xmark.octagon.fill"));
    EXPECT_EQ(m.installButton(), QStringLiteral("Repair…"));
    // A failed driver can still be removed, so the uninstall button is offered for it as well as
    // for an installed one.
    EXPECT_TRUE(m.showsUninstall());
    EXPECT_FALSE(m.showsNoDriverNote());
    EXPECT_EQ(m.uninstallMessage(),
              QStringLiteral("Tavrin keeps processing your audio. Audiophile mode and Routing's "
                             "virtual devices stop working until you install the driver again."));
}

// The install button opens the guided window with the reason its action names (an outdated
// copy's update is the texts' test), and the tab stays as it was: the window shows the progress,
// and a successful install refreshes the status.
TEST_F(SettingsViewModelTest, TheDriverTabInstallsThroughTheGuidedWindowWithItsReason) {
    using Kind = DriverInstaller::Status::Kind;
    // One row for each status kind, with the button it leads to and the reason the window has to
    // receive.
    struct Case {
        const char* name;
        DriverInstaller::Status status;
        QString button;
        RoutingInstallReason reason;
    };
    const std::vector<Case> cases = {
        {"no plug-in",
         {Kind::notInstalled, {}},
         QStringLiteral("Install…"),
         RoutingInstallReason::settingsInstall},
        {"installed and current",
         {Kind::installed, {}},
         QStringLiteral("Reinstall…"),
         RoutingInstallReason::settingsReinstall},
        {"awaiting approval",
         {Kind::needsApproval, {}},
         QStringLiteral("Repair…"),
         RoutingInstallReason::repair},
        {"awaiting a reload",
         {Kind::reloadPending, {}},
         QStringLiteral("Repair…"),
         RoutingInstallReason::repair},
        {"failed", DriverInstaller::Status::failed("No helper."), QStringLiteral("Repair…"),
         RoutingInstallReason::repair},
    };
    std::vector<RoutingInstallReason> presented;
    std::function<void()> finish;
    // Takes the place of the guided window: it notes the reason and keeps the callback, so that
    // the test can play a successful install later.
    shell.presentDriverInstallHook = [&](RoutingInstallReason reason,
                                         std::function<void()> onInstalled) {
        presented.push_back(reason);
        finish = std::move(onInstalled);
    };
    SettingsViewModel& m = model();
    DriverInstaller& installer = state->driverInstaller();
    DriverInstaller::Status status;
    installer.installProbeOverride = [&] {
        return status;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied on each pass, so the comparison below also proves that one press opens the
        // window exactly once.
        presented.clear();
        status = c.status;
        // The button and the reason follow the refreshed status, so this has to come before either
        // is read.
        installer.refreshStatus();
        ASSERT_EQ(m.installButton(), c.button);
        m.installDriver();
        ASSERT_EQ(presented, std::vector<RoutingInstallReason>{c.reason});
        EXPECT_FALSE(m.driverWorking()) << "the window shows the progress, not the tab";
        EXPECT_TRUE(installer.lastMessageText().isEmpty()) << "the installer itself did not run";
    }
    // The window's success refreshes what the tab shows.
    status = {Kind::installed, {}};
    // Left over from the last pass, the failed driver, whose button was Repair.
    ASSERT_TRUE(finish);
    // The status was set to installed just before, and refreshStatus() is not called here. The
    // button can change to Reinstall only if the callback refreshes by itself.
    finish();
    EXPECT_EQ(m.installButton(), QStringLiteral("Reinstall…"));
}

// Where Tavrin makes its own devices (PipeWire) nothing is installed: the tab says what
// happens there, shows no install, repair or uninstall, and those gestures do nothing.
TEST_F(SettingsViewModelTest, TheDriverTabAndCaptureModesSayWhatTheAudioServerNeeds) {
    // The same installed device is looked at on both kinds of server, so whatever differs between
    // the rows comes from driverNeeded alone.
    struct Case {
        const char* name;
        bool driverNeeded;
        QString status;
        bool uninstall;
        QString warningTitle;
    };
    const std::vector<Case> cases = {
        {"a server that takes the plug-in", true, QStringLiteral("Installed and ready"), true,
         QStringLiteral("Audiophile mode needs the audio driver")},
        {"a server on which Tavrin makes its devices", false, QStringLiteral("Nothing to install"),
         false, QStringLiteral("Audiophile mode works as Automatic here")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Everything is rebuilt for each row: the view model goes first, then its pointer is
        // cleared so that model() makes a new one, then the state. On the first pass nothing
        // exists yet and these lines have no effect.
        object_.reset();
        model_ = nullptr;
        state.reset();
        // Set while there is no state, so the one made by model() meets the server in this form.
        machine->setDevicesNeedDriver(c.driverNeeded);
        SettingsViewModel& m = model();
        // Tavrin's device is there either way.
        state->driverInstaller().installProbeOverride = [] {
            return DriverInstaller::Status{DriverInstaller::Status::Kind::installed, {}};
        };
        state->driverInstaller().refreshStatus();
        EXPECT_EQ(m.driverNeeded(), c.driverNeeded);
        EXPECT_EQ(m.driverStatusLine().value(QStringLiteral("text")).toString(), c.status);
        EXPECT_EQ(m.showsUninstall(), c.uninstall);
        EXPECT_EQ(m.audiophileWarningTitle(), c.warningTitle);
        // The installed device is the same in both rows, so the note depends here on the server
        // and not on a missing plug-in.
        EXPECT_EQ(m.showsNoDriverNote(), !c.driverNeeded);
        // Joins the detail texts of all capture modes, so one search covers them whichever mode
        // carries the sentence.
        const QString details = [&] {
            QStringList all;
            for (const QVariant& mode : m.captureModes())
                all << mode.toMap().value(QStringLiteral("detail")).toString();
            return all.join(QLatin1Char('\n'));
        }();
        // Works in both directions: the sentence must be there when a driver is needed and absent
        // when it is not.
        EXPECT_EQ(details.contains(QStringLiteral("Needs the audio driver")), c.driverNeeded)
            << details.toStdString();
        // The gestures below are expected to do nothing only where no driver is needed; with the
        // plug-in they would start real work.
        if (c.driverNeeded)
            continue;
        // The note names the audio server in use, here the simulated one.
        EXPECT_TRUE(m.noDriverNote().contains(QStringLiteral("simulated machine")));
        m.installDriver();
        m.installDriverForAudiophile();
        m.uninstallDriver();
        EXPECT_FALSE(m.driverWorking()) << "nothing to install or remove runs";
        // An empty message shows that the installer was not even started, which the busy flag
        // alone could not tell from a run that had already ended.
        EXPECT_TRUE(state->driverInstaller().lastMessageText().isEmpty());
    }
    machine->setDevicesNeedDriver(true);
}

// Without a helper to answer, a removal fails: the tab shows the installer's sentence,
// keeps onboarding as it was and lets the user retry.
TEST_F(SettingsViewModelTest, AFailedRemovalReportsTheInstallersSentenceAndEndsTheBusyState) {
    SettingsViewModel& m = model();
    DriverInstaller& installer = state->driverInstaller();
    // Reports an installed driver, so that there is something to remove.
    installer.installProbeOverride = [] {
        return DriverInstaller::Status{DriverInstaller::Status::Kind::installed, {}};
    };
    installer.refreshStatus();
    // Set beforehand, because a reset could not be noticed on a flag that was already false.
    state->setHasCompletedOnboarding(true);
    m.uninstallDriver();
    // The removal ends some time later, so the clock is moved until the busy state is over. The
    // limit of 400 steps keeps a removal that hangs from blocking the run; the check below then
    // fails.
    for (int i = 0; i < 400 && m.driverWorking(); ++i)
        advance(1.0);
    EXPECT_FALSE(m.driverWorking());
    EXPECT_FALSE(m.driverLastMessage().isEmpty());
    EXPECT_TRUE(state->hasCompletedOnboarding()) << "onboarding is reset only by a removal";
}

// A recording lets go of the global grabs; each key does what the row promises.
TEST_F(SettingsViewModelTest, ShortcutsAreRecordedRefusedRemovedAndCancelled) {
    SettingsViewModel& m = model();
    HotkeyCenter& center = state->hotkeyCenter();
    // Needed first, since no row records while global shortcuts are off.
    m.setHotkeysEnabled(true);

    m.toggleRecording(kVolumeUp);
    // While the grabs are held, a combination already in use would trigger its action instead of
    // reaching the row.
    EXPECT_TRUE(center.isSuspended());
    EXPECT_EQ(row(kVolumeUp, HotkeyRowsModel::ButtonRole), QStringLiteral("Type shortcut…"));
    // True means that the key was used up by the recording, even though it was refused as a
    // shortcut.
    EXPECT_TRUE(m.handleKey(Qt::Key_U, Qt::ShiftModifier)) << "consumed";
    EXPECT_EQ(m.recordingRow(), kVolumeUp) << "an unusable key keeps recording";
    EXPECT_FALSE(settings().hotkeys.binding(HotkeyAction::volumeUp));

    EXPECT_TRUE(m.handleKey(Qt::Key_F5, Qt::NoModifier));
    // -1 stands for no row recording.
    EXPECT_EQ(m.recordingRow(), -1);
    EXPECT_FALSE(center.isSuspended()) << "the grabs come back when recording ends";
    const HotkeyBinding f5{96, 0};
    EXPECT_EQ(settings().hotkeys.binding(HotkeyAction::volumeUp), f5);
    EXPECT_EQ(row(kVolumeUp, HotkeyRowsModel::ButtonRole), f5.displayString());

    // The same keys for another action: refused, named, nothing stored.
    m.toggleRecording(kVolumeDown);
    // F5 already belongs to the volume-up row at this point. The refusal looks at the other rows'
    // bindings, so the note can name the action that has it.
    m.handleKey(Qt::Key_F5, Qt::NoModifier);
    EXPECT_FALSE(settings().hotkeys.binding(HotkeyAction::volumeDown));
    EXPECT_EQ(row(kVolumeDown, HotkeyRowsModel::NoteRole),
              QStringLiteral("Already used by “Volume up”. Remove it there first."));
    m.toggleRecording(kVolumeDown);
    EXPECT_TRUE(row(kVolumeDown, HotkeyRowsModel::NoteRole).isEmpty())
        << "the record button clears the conflict";

    // Escape cancels; Delete removes.
    m.handleKey(Qt::Key_Escape, Qt::NoModifier);
    EXPECT_EQ(m.recordingRow(), -1);
    // Cancelling leaves the other row's stored shortcut alone.
    EXPECT_EQ(settings().hotkeys.binding(HotkeyAction::volumeUp), f5);
    m.toggleRecording(kVolumeUp);
    // The two keys differ in Qt but both remove; Backspace is the one tried here.
    m.handleKey(Qt::Key_Backspace, Qt::NoModifier);
    EXPECT_FALSE(settings().hotkeys.binding(HotkeyAction::volumeUp));
    EXPECT_EQ(row(kVolumeUp, HotkeyRowsModel::ButtonRole), QStringLiteral("Record Shortcut"));

    // False leaves the key to whatever else on the page wants it.
    EXPECT_FALSE(m.handleKey(Qt::Key_F6, Qt::NoModifier)) << "not recording: not consumed";
    advance(1.0);
    EXPECT_FALSE(onDisk()->settings.hotkeys.binding(HotkeyAction::volumeUp));
}

TEST_F(SettingsViewModelTest, ASecondRowTakesOverAndTheGrabsComeBackWithThePage) {
    SettingsViewModel& m = model();
    HotkeyCenter& center = state->hotkeyCenter();
    m.setHotkeysEnabled(false);
    m.toggleRecording(0);
    EXPECT_EQ(m.recordingRow(), -1) << "with global shortcuts off no row records";
    m.setHotkeysEnabled(true);
    m.toggleRecording(0);
    // Row 0 is still recording here. The second row takes over directly, and the grabs stay
    // suspended throughout.
    m.toggleRecording(3);
    EXPECT_EQ(m.recordingRow(), 3);
    EXPECT_TRUE(center.isSuspended());
    // Destroys the view model in the middle of a recording. If it did not give the grabs back,
    // global shortcuts would stay dead after leaving the page.
    object_.reset();
    // Would otherwise point to the destroyed object.
    model_ = nullptr;
    EXPECT_FALSE(center.isSuspended());
}

// A shortcut another program holds is stored but shown with the system's refusal, until
// a combination that can be taken replaces it.
TEST_F(SettingsViewModelTest, ARefusedGrabShowsTheSystemsSentenceUnderTheRow) {
    auto backend = std::make_shared<platform::input::SimulatedHotkeyBackend>();
    // Exchanged before model() makes the state, so that the hotkey center takes its grabs from the
    // simulated backend; the former backend is kept to be put back.
    const auto previous = platform::input::installHotkeyBackend(backend);
    // 96 is the stored code of F5, so control with F5 counts as taken.
    backend->holdByOtherApplication(96, HotkeyBinding::controlKey);
    SettingsViewModel& m = model();
    m.setHotkeysEnabled(true);
    m.toggleRecording(kVolumeUp);
    m.handleKey(Qt::Key_F5, Qt::ControlModifier);
    // Unlike a conflict between two rows, this one shows up only when the system is asked for the
    // grab, so the sentence is the center's own.
    EXPECT_EQ(row(kVolumeUp, HotkeyRowsModel::NoteRole), HotkeyCenter::existsText());
    m.toggleRecording(kVolumeUp);
    // F6 with control is free, and the successful grab clears the note.
    m.handleKey(Qt::Key_F6, Qt::ControlModifier);
    EXPECT_TRUE(row(kVolumeUp, HotkeyRowsModel::NoteRole).isEmpty());
    // View model and state go before the former backend returns, so nothing built over the
    // simulated one is left when it is replaced.
    object_.reset();
    state.reset();
    platform::input::installHotkeyBackend(previous);
}

// A manual check shows its progress and each of its results.
TEST_F(SettingsViewModelTest, AManualCheckShowsProgressAndEveryResult) {
    auto checker = std::make_shared<HeldChecker>();
    // Makes the state early, so the checker is in place when model() picks that state up.
    make().setUpdateChecker(checker);
    SettingsViewModel& m = model();
    recordLaunches();
    EXPECT_EQ(m.updateCase(), QStringLiteral("idle"));
    EXPECT_TRUE(m.lastChecked().isEmpty()) << "no check has run";
    EXPECT_EQ(m.checkButton(), QStringLiteral("Check now"));

    m.checkForUpdates();
    EXPECT_EQ(m.updateCase(), QStringLiteral("checking"));
    EXPECT_EQ(m.checkButton(), QStringLiteral("Checking…"));
    // Ignored because the first check is still open; the single pending entry below shows it.
    m.checkForUpdates();
    ASSERT_EQ(checker->pending.size(), 1u) << "no second check while one runs";
    checker->pending.back()(UpdateState::failed(
        UpdateFailure::Kind::network, QStringLiteral("The update server is out of reach.")));
    EXPECT_EQ(m.updateFailure(), QStringLiteral("The update server is out of reach."));
    EXPECT_FALSE(m.updateFailureIsSecurity());
    EXPECT_EQ(m.checkButton(), QStringLiteral("Try Again"));
    // A failed check counts as a check too, so the time appears even though no answer came from
    // the server.
    EXPECT_TRUE(m.lastChecked().startsWith(QStringLiteral("Last checked ")));

    m.checkForUpdates();
    checker->pending.back()(UpdateState::failed(UpdateFailure::Kind::security,
                                                QStringLiteral("The signature is invalid.")));
    // A security failure is told apart by its kind, not by its wording, so that the page can
    // present it differently.
    EXPECT_TRUE(m.updateFailureIsSecurity());

    m.checkForUpdates();
    checker->pending.back()(UpdateState::upToDate());
    EXPECT_EQ(m.updateCase(), QStringLiteral("upToDate"));

    UpdateAvailability available;
    available.item.shortVersion = QStringLiteral("2.4");
    available.item.releaseNotesHTML = QStringLiteral("<p>Faster <b>meters</b></p>");
    // Not a web address, so the link has to stay hidden and opening it has to do nothing.
    available.item.releaseNotesURL = QUrl(QStringLiteral("javascript:alert(1)"));
    available.requiresDriverUpdate = true;
    available.signatureVerified = true;
    m.checkForUpdates();
    checker->pending.back()(UpdateState::available(available));
    EXPECT_EQ(m.availableHeadline(), QStringLiteral("Version 2.4 is available"));
    EXPECT_EQ(m.releaseNotes(), QStringLiteral("Faster meters")) << "markup is never shown";
    EXPECT_FALSE(m.hasReleaseNotesLink()) << "only web addresses are opened";
    EXPECT_TRUE(m.updateNeedsDriver());
    // Called although the link is hidden: the method checks the address itself and does not rely
    // on the page.
    m.openReleaseNotes();
    EXPECT_TRUE(launches.isEmpty());

    // Opens the downloads page in the browser. As the update also needs a driver and no window
    // hook is set in this test, the installer itself is started, and its message shows that it
    // ran.
    m.installAvailableUpdate();
    ASSERT_FALSE(launches.isEmpty());
    EXPECT_EQ(launches.front(),
              QStringLiteral("xdg-open ") + downloadsPageURL().toString(QUrl::FullyEncoded));
    EXPECT_FALSE(m.driverLastMessage().isEmpty())
        << "the update's driver is installed as well (here the helper cannot be reached)";
}

// Audiophile mode's Install Driver… and an update's driver step open the guided
// installation window with their own reason; the installer does not run behind it.
TEST_F(SettingsViewModelTest, DriverInstallsFromTheSettingsGoThroughTheGuidedWindow) {
    auto checker = std::make_shared<HeldChecker>();
    make().setUpdateChecker(checker);
    std::vector<RoutingInstallReason> presented;
    std::function<void()> finish;
    // With this hook set, driver installs are handed to the window instead of being run by the
    // installer directly.
    shell.presentDriverInstallHook = [&](RoutingInstallReason reason,
                                         std::function<void()> onInstalled) {
        presented.push_back(reason);
        finish = std::move(onInstalled);
    };
    SettingsViewModel& m = model();
    recordLaunches();

    m.installDriverForAudiophile();
    ASSERT_EQ(presented, std::vector<RoutingInstallReason>{RoutingInstallReason::audiophileMode});
    EXPECT_FALSE(m.driverWorking()) << "the window shows the progress, not the tab";
    ASSERT_TRUE(finish);
    // Reports success without a changed status; the tab must not become busy because of it.
    finish();
    EXPECT_FALSE(m.driverWorking());

    UpdateAvailability available;
    available.item.shortVersion = QStringLiteral("2.4");
    available.requiresDriverUpdate = true;
    available.signatureVerified = true;
    m.checkForUpdates();
    checker->pending.back()(UpdateState::available(available));
    m.installAvailableUpdate();
    // The list was not cleared after the first request, so this checks both reasons and their
    // order.
    EXPECT_EQ(presented, (std::vector<RoutingInstallReason>{RoutingInstallReason::audiophileMode,
                                                            RoutingInstallReason::update}));
    // The update test without a window hook expects a message at this point; the hook alone makes
    // the difference.
    EXPECT_TRUE(m.driverLastMessage().isEmpty()) << "the installer itself was not started";
}

TEST_F(SettingsViewModelTest, TheChannelIsStoredOnlyForAKnownChoice) {
    SettingsViewModel& m = model();
    m.setUpdateChannel(1);
    EXPECT_EQ(settings().updateChannel, UpdateChannel::beta);
    // Only 0 and 1 name a channel, so 2 leaves beta in place instead of falling back to another
    // one.
    m.setUpdateChannel(2);
    EXPECT_EQ(settings().updateChannel, UpdateChannel::beta);
    advance(1.0);
    EXPECT_EQ(onDisk()->settings.updateChannel, UpdateChannel::beta);
}

TEST_F(SettingsViewModelTest, TheHelpTabOpensItsPagesAndHidesMetricsWithoutConsent) {
    SettingsViewModel& m = model();
    recordLaunches();
    m.openPage(QStringLiteral("refunds"));
    m.openPage(QStringLiteral("nowhere"));
    // Two calls but one launch: an unknown page name is dropped without opening anything.
    ASSERT_EQ(launches.size(), 1);
    EXPECT_TRUE(launches.front().endsWith(QStringLiteral("/refunds")));
    // Stored "on" by default, but nothing is sent before the review: the switches say so.
    EXPECT_FALSE(m.diagnosticsEnabled());
    EXPECT_FALSE(m.crashReportsEnabled());
    EXPECT_TRUE(m.metricsSummary().isEmpty());
    m.setDiagnosticsSharing(true);
    EXPECT_TRUE(m.diagnosticsEnabled()) << "choosing on is the review";
    EXPECT_FALSE(m.metricsSummary().isEmpty());
    // Each switch gives its own consent; turning diagnostics on must not turn crash reports on
    // with it.
    EXPECT_FALSE(m.crashReportsEnabled());
    m.setDiagnosticsSharing(false);
    EXPECT_TRUE(m.metricsSummary().isEmpty());
    m.setDiagnosticsSharing(true);
    // The summary follows the switch in both directions, so turning it off hides the figures
    // without ending them for good.
    EXPECT_FALSE(m.metricsSummary().isEmpty());
    EXPECT_EQ(m.auditSubtitle(),
              QStringLiteral("Turn Tavrin on first. There is nothing to audit while it is out of "
                             "the audio path."));
    // The method checks the engine itself, so a call that gets past the page still starts nothing.
    m.runAudit();
    EXPECT_FALSE(m.isAuditing()) << "nothing to audit while the engine is off";
    EXPECT_TRUE(m.auditLine().isEmpty());
}

TEST_F(SettingsViewModelTest, AnExportNamesTheBundleAndRevealsIt) {
    SettingsViewModel& m = model();
    QStringList revealed;
    // Stands in for the file manager and returns true, as if the file had been shown.
    shell.revealFileHook = [&](const QString& path) {
        revealed << path;
        return true;
    };
    m.exportDiagnostics();
    // The bundle is written on a worker, which hands the path back through the main queue.
    EXPECT_TRUE(test::waitFor([&] {
        // Both steps are needed on each try: the clock lets the simulated queue deliver its work
        // and processEvents() runs what Qt has waiting, while the worker takes real time.
        clock.advance(platform::dispatch::Seconds(0.001));
        QCoreApplication::processEvents();
        return !revealed.isEmpty();
    }));
    ASSERT_EQ(revealed.size(), 1);
    // Only the file name is shown, not the folder: a path ending in "a/b.zip" gives "b.zip" and
    // the closing full stop.
    EXPECT_EQ(m.exportedLine(), QStringLiteral("Saved a redacted bundle to ") +
                                    QFileInfo(revealed.front()).fileName() + QLatin1Char('.'));
}

} // namespace
} // namespace tavrin::pages::settings
