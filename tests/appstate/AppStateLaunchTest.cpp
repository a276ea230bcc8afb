/*
 * Checks an AppState from launch onward against a simulated audio server, a private home folder
 * and a shell whose hooks record what they are asked. A typical test builds the state with make()
 * or makeFrom(), gives a command, moves the clock with advance() and compares the live state, the
 * engine and the file on disk. Table-driven tests destroy the previous state at the top of each
 * pass, because the fixture holds one state at a time. Local update checkers and frameworks let a
 * test decide when a check can start and how it answers.
 */
#include "AppStateLaunchFixture.h"
#include "appstate/AppStateTransparencyAudit.h"
#include "capture/DriverSharedMemoryLink.h"
#include "engine/effects/VolumeEffect.h"
#include "platform/log/Log.h"
#include "platform/login/LoginItem.h"
#include "support/CrashReporter.h"
#include "support/DiagnosticsService.h"
#include "support/DiagnosticsStore.h"
#include "support/RegionTokens.h"
#include "support/Telemetry.h"
#include "support/TelemetrySink.h"
#include "support/Updater.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <cmath>
#include <limits>

namespace tavrin {
namespace {

using platform::login::LoginItem;
using test::countEmissions;
using test::LaunchTest;

// A file that can't be opened reads as empty, so a missing file fails a content comparison instead
// of needing its own check.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// --- Engine settings ---------------------------------------------------------------------

TEST_F(LaunchTest, EngineSettingCommandsStoreSaveAndReachTheEngine) {
    // Each row pairs a command with two probes. The stored probe is used twice, on the live
    // settings and on the settings read back from disk, so both are held to the same condition.
    const struct {
        const char* name;
        std::function<void(AppState&)> command;
        std::function<bool(const AppSettingsState&)> stored;
        std::function<bool(AudioEngine&)> engineHasIt;
    } cases[] = {
        {"low latency", [](AppState& a) { a.preferences().setLowLatencyMode(true); },
         [](const AppSettingsState& s) { return s.lowLatencyMode; },
         [](AudioEngine& e) {
             return e.lowLatencyMode();
         }},
        {"true-peak limiter", [](AppState& a) { a.preferences().setTruePeakLimiter(true); },
         [](const AppSettingsState& s) { return s.truePeakLimiter; },
         [](AudioEngine& e) {
             // The engine is not started in this test, so outputVolume() has to give a usable
             // object on a stopped engine too.
             return e.outputVolume()->truePeakMode();
         }},
        {"exclusive access", [](AppState& a) { a.preferences().setExclusiveAccess(true); },
         [](const AppSettingsState& s) { return s.exclusiveAccess; },
         [](AudioEngine& e) {
             return e.exclusiveAccess();
         }},
        {"audiophile capture",
         [](AppState& a) { a.preferences().setCaptureMode(CaptureMode::audiophile); },
         [](const AppSettingsState& s) { return s.captureMode == CaptureMode::audiophile; },
         [](AudioEngine& e) {
             return e.audiophileModeRequested();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state.reset();
        AppState& app = make();
        // Counting starts after construction, so notices sent while the state was being built do
        // not count towards the one expected here.
        const auto notices =
            countEmissions(app.preferences(), &PreferencesController::settingsChanged);
        c.command(app);
        EXPECT_TRUE(c.stored(app.preferences().settings()));
        EXPECT_TRUE(c.engineHasIt(app.engine()));
        EXPECT_EQ(*notices, 1);
        c.command(app); // the same value again: no notice, no second save
        EXPECT_EQ(*notices, 1);
        // Saves are delayed, so the clock has to move before the file holds the new value.
        advance(1.0);
        const auto disk = onDisk();
        ASSERT_TRUE(disk);
        EXPECT_TRUE(c.stored(disk->settings));
    }
}

TEST_F(LaunchTest, LowLatencyReroutesOnlyARunningEngine) {
    AppState& app = make();
    // The connection has no context object, so it lasts as long as the engine, which outlives this
    // test body: the fixture's destructor disables a running engine later. A shared counter is
    // still valid if bridgeChanged comes then; a reference to a local would not be.
    auto bridges = std::make_shared<int>(0);
    QObject::connect(&app.engine(), &AudioEngine::bridgeChanged, [bridges] { ++*bridges; });
    app.preferences().setLowLatencyMode(true);
    EXPECT_EQ(*bridges, 0) << "stopped: stored for the next start";
    // Back to off, so that switching it on below is a real change; setting the same value again is
    // ignored.
    app.preferences().setLowLatencyMode(false);
    // Starting may itself change the bridge, so the count returns to zero afterwards and what
    // follows comes from the setting alone.
    startEngine(app);
    *bridges = 0;
    app.preferences().setLowLatencyMode(true);
    EXPECT_GT(*bridges, 0);
    EXPECT_TRUE(app.engine().isRunning());
}

TEST_F(LaunchTest, EngineHealthTextNamesAStoppedEngineAndOtherwiseGivesTwoLines) {
    AppState& app = make();
    EXPECT_EQ(app.engineHealthText(), "Engine health:    ? (engine not running)");
    startEngine(app);
    server->tick(speakers, 4);
    const QStringList lines = app.engineHealthText().split('\n');
    ASSERT_EQ(lines.size(), 2) << app.engineHealthText().toStdString();
    EXPECT_TRUE(lines[0].startsWith("Engine health:    fill ")) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains(" frames · ")) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains(" · same-rate · reprimes ")) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains(" · latency ≈ ")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith("Ring counters:    read ")) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].contains(" · written ") && lines[1].contains(" · underrun ") &&
                lines[1].contains(" · dropped "));
}

// --- Transparency audit ------------------------------------------------------------------

TEST(TransparencyAuditCountTest, FourSamplesASecondHalvesAwayFromZeroAtLeastFour) {
    // The count is seconds times four, rounded, with a floor of four. 2.6 s gives 10.4 and so 10;
    // 1.125 s gives 4.5, which rounds up to 5; 0.5 s gives 2, lifted to 4. Zero, negative, NaN and
    // infinite lengths also give 4, so infinity does not reach the upper limit, while a huge
    // finite length such as 1e300 stops at kMaxAuditSamples.
    const struct {
        double seconds;
        int samples;
    } cases[] = {{3.0, 12},
                 {2.6, 10},
                 {0.5, 4},
                 {1.125, 5},
                 {0.0, 4},
                 {-2.0, 4},
                 {std::numeric_limits<double>::quiet_NaN(), 4},
                 {std::numeric_limits<double>::infinity(), 4},
                 {1e300, AppState::kMaxAuditSamples}};
    for (const auto& c : cases)
        EXPECT_EQ(AppState::transparencyAuditSampleCount(c.seconds), c.samples) << c.seconds;
}

TEST_F(LaunchTest, AnAuditWithTheEqualizerOnNamesItAndTakesTheWholeWindow) {
    AppState& app = make();
    startEngine(app);
    // A gain other than zero puts the equalizer in the signal path, so the audit has a stage to
    // name and no sample can count as bit-perfect.
    app.equalizer().setBasicGain(6.0, 0);
    // The outer optional tells whether the callback has run, the inner one whether it brought a
    // result. A single optional could not tell "not answered yet" from "answered with none".
    std::optional<std::optional<AppState::TransparencyAuditResult>> answer;
    const auto audit = app.runTransparencyAudit(3.0, [&](auto result) { answer = result; });
    // With a sample each quarter second from 0, the twelfth is taken at 2.75 s. At 2.9 s the
    // samples are complete, yet the answer must wait for the window to end at 3 s.
    advance(2.9);
    EXPECT_FALSE(answer) << "the audit does not end before its window";
    advance(0.5);
    ASSERT_TRUE(answer && *answer);
    const auto& result = **answer;
    EXPECT_EQ(result.samples, 12);
    EXPECT_FALSE(result.heldBitPerfect);
    EXPECT_EQ(result.bitPerfectSamples, 0);
    EXPECT_NE(std::find(result.stagesSeen.begin(), result.stagesSeen.end(), "EQ"),
              result.stagesSeen.end());
    // Stage names come sorted, so the summary does not depend on the order in which the stages
    // were noticed.
    EXPECT_TRUE(std::is_sorted(result.stagesSeen.begin(), result.stagesSeen.end()));
    const auto lines = result.summary.split(u'\n');
    ASSERT_EQ(lines.size(), 2) << result.summary.toStdString();
    EXPECT_TRUE(lines[0].startsWith("Processing was active during the window: "))
        << result.summary.toStdString();
    EXPECT_TRUE(lines[0].endsWith(
        ". That's what you have engaged. Disable those stages to audit the pure path."));
    EXPECT_TRUE(lines[1].startsWith("Latency ≈ ")) << lines[1].toStdString();
}

// The output page, the diagnostics and the transparency check state one latency and one
// clock, read from one place and written one way: what the diagnostics say as an audit
// ends is what the audit ends with, and what the output page shows then.
TEST_F(LaunchTest, TheDiagnosticsAndTheAuditStateTheOutputPagesLatencyAndOneClock) {
    AppState& app = make();
    startEngine(app);
    server->tick(speakers, 4);
    std::optional<AppState::TransparencyAuditResult> result;
    QString health, figure, clockText;
    // The diagnostics, latency and clock are read inside the callback, at the moment the audit
    // ends. The clock runs on to 1.5 s after the one-second window, and figures read after that
    // could have moved away from the ones in the result.
    app.runTransparencyAudit(1.0, [&](auto r) {
        result = r;
        health = app.engineHealthText().split(u'\n').front();
        const auto latency = app.engine().latencyBreakdown();
        const auto clock = app.engine().conversionInfo();
        // A failed assertion here leaves only the callback; the test body then goes on with figure
        // and clockText empty.
        ASSERT_TRUE(latency && clock);
        figure = QString::fromStdString(AudioEngine::latencyFigure(*latency));
        clockText = QString::fromStdString(
            AudioEngine::clockDescription(clock->isLocked, clock->trimPPM, clock->lockLosses));
    });
    advance(1.5);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->latency, figure);
    EXPECT_TRUE(result->summary.endsWith("Latency " + figure + " · clock " + clockText))
        << result->summary.toStdString();
    // Both texts carry the same figure in different places: the audit summary ends with latency
    // and then clock, while the first diagnostics line has the clock in the middle and the latency
    // last.
    EXPECT_TRUE(health.endsWith(" · latency " + figure)) << health.toStdString();
    EXPECT_TRUE(health.contains(" · " + clockText + " · ")) << health.toStdString();
}

TEST_F(LaunchTest, AnAuditEndsWithNoneWhenStoppedCancelledOrOrphaned) {
    AppState& app = make();
    // Answers are collected in a list, not a single slot, so that a second answer to the same
    // audit shows up in the count.
    std::vector<std::optional<AppState::TransparencyAuditResult>> answers;
    const auto keep = [&](auto result) {
        answers.push_back(result);
    };

    app.runTransparencyAudit(3.0, keep); // engine stopped
    // The clock moves far less than the three-second window: with the engine stopped, the audit
    // must say so at once and not sit the window out.
    advance(0.01);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers.back());

    startEngine(app);
    const auto cancelled = app.runTransparencyAudit(3.0, keep);
    advance(0.6);
    // By 0.6 s samples have been taken, yet a cancelled audit still answers with none, unlike one
    // whose engine stops midway. The second cancel() and the five seconds that follow, well past
    // the planned end, must not bring another answer.
    cancelled->cancel();
    cancelled->cancel();
    advance(5.0);
    ASSERT_EQ(answers.size(), 2u) << "cancelled: answered once";
    EXPECT_FALSE(answers.back());

    // The handle outlives the AppState here, and the clock does not move between the start and the
    // reset, so the callback must be answered even though its state is gone. From the reset on,
    // app is a dangling reference and must not be used.
    const auto orphaned = app.runTransparencyAudit(3.0, keep);
    app.engine().disable();
    state.reset();
    advance(5.0);
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_FALSE(answers.back());
}

TEST_F(LaunchTest, AnEngineStoppingMidAuditJudgesTheSamplesTaken) {
    AppState& app = make();
    startEngine(app);
    app.equalizer().setBasicGain(6.0, 0);
    std::optional<AppState::TransparencyAuditResult> result;
    app.runTransparencyAudit(3.0, [&](auto r) { result = r; });
    advance(0.6); // samples at 0, 0.25 and 0.5 s
    app.engine().disable();
    advance(1.0);
    // A full three-second window would take twelve samples. The audit keeps the three it has and
    // gives a result, where an engine stopped from the beginning gives none.
    ASSERT_TRUE(result);
    EXPECT_EQ(result->samples, 3);
}

// --- Login item, appearance, Dock -----------------------------------------------------------

TEST_F(LaunchTest, LaunchAtLoginWritesAndRemovesTheAutostartEntry) {
    platform::log::CapturingSink log;
    AppState& app = make();
    const QString entry = LoginItem().entryPath();
    // This also guards the machine running the test: the entry must lie in the temporary home
    // before anything is written to or removed from that path.
    EXPECT_TRUE(entry.startsWith(home.path())) << "the private home's config folder";
    app.preferences().setLaunchAtLogin(true);
    EXPECT_TRUE(QFileInfo::exists(entry));
    EXPECT_TRUE(readAll(entry).contains("Exec="));
    EXPECT_TRUE(log.contains("state", "Launch-at-login set to true"));
    advance(1.0);
    EXPECT_TRUE(onDisk()->launchAtLogin);

    app.preferences().setLaunchAtLogin(false);
    EXPECT_FALSE(QFileInfo::exists(entry));
    EXPECT_TRUE(log.contains("state", "Launch-at-login set to false"));
    advance(1.0);
    EXPECT_FALSE(onDisk()->launchAtLogin);
}

TEST_F(LaunchTest, AFailedRegistrationPutsTheSystemsAnswerBack) {
    platform::log::CapturingSink log;
    AppState& app = make();
    const QString folder = LoginItem::defaultFolder();
    // rmdir() removes only an empty folder, and its result is ignored because the folder may not
    // exist yet. If a folder stayed behind, opening a file of the same name would fail at the
    // assertion below.
    QDir().rmdir(folder);
    QFile blocker(folder); // a file where the autostart folder should be
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    app.preferences().setLaunchAtLogin(true);
    // The command asked for true, but the getter must tell what the system really holds once
    // registration has failed.
    EXPECT_FALSE(app.preferences().launchAtLogin());
    const auto lines = log.messages("state");
    // Exactly one line: putting the value back to false must not count as a new command and try
    // the login item again.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) {
                                return l.rfind("Launch-at-login change failed: ", 0) == 0;
                            }),
              1);
    // The flag raised while an outside value is written back has to be down again, or later
    // commands could be taken for such writes.
    EXPECT_FALSE(app.isApplyingExternalState());
}

TEST_F(LaunchTest, ConstructionTakesTheLoginItemsStateOverTheSavedOne) {
    for (const bool registered : {true, false}) {
        SCOPED_TRACE(registered);
        state.reset();
        // Both calls give back something that tests as false on success, hence the inverted
        // assertions.
        LoginItem item;
        if (registered)
            ASSERT_FALSE(item.registerItem());
        else
            ASSERT_FALSE(item.unregisterItem());
        PersistedState saved;
        // The saved value is the opposite of the real one in both passes, so the result shows
        // which of the two sources won.
        saved.launchAtLogin = !registered;
        AppState& app = makeFrom(saved);
        EXPECT_EQ(app.preferences().launchAtLogin(), registered);
        EXPECT_EQ(QFileInfo::exists(item.entryPath()), registered)
            << "corrected, not re-registered";
        // The correction is itself a change to be saved; otherwise the file would keep the wrong
        // value.
        EXPECT_TRUE(app.hasPendingSave());
        advance(1.0);
        EXPECT_EQ(onDisk()->launchAtLogin, registered);
    }
}

TEST_F(LaunchTest, AppearanceAndDockPolicyReachTheShellsHooks) {
    AppState& app = make();
    // The hooks are set after the state is built, so the lists begin with the explicit apply call
    // and hold nothing from construction.
    std::vector<AppAppearance> appearances;
    std::vector<bool> dock;
    shell.appearanceHook = [&](AppAppearance a) {
        appearances.push_back(a);
    };
    shell.dockPolicyHook = [&](bool shown) {
        dock.push_back(shown);
    };
    app.preferences().applyAppearanceAndDockPolicy();
    EXPECT_EQ(appearances, std::vector<AppAppearance>{AppAppearance::system});
    EXPECT_EQ(dock, std::vector<bool>{false});
    // Dark is set twice but reaches the hook once, since a value that is already in force is not
    // passed on.
    app.preferences().setAppearance(AppAppearance::dark);
    app.preferences().setShowInDock(true);
    app.preferences().setAppearance(AppAppearance::dark);
    EXPECT_EQ(appearances,
              (std::vector<AppAppearance>{AppAppearance::system, AppAppearance::dark}));
    EXPECT_EQ(dock, (std::vector<bool>{false, true}));
    advance(1.0);
    EXPECT_EQ(onDisk()->appearance, AppAppearance::dark);
    EXPECT_TRUE(onDisk()->showInDock);
}

// --- Updates and onboarding -------------------------------------------------------------------

class ManualChecker : public UpdateChecking {
public:
    // Keeps the completion instead of answering, so a test can finish checks late and in any
    // order. The entries of channels and pending share an index: entry 0 belongs to the first
    // check.
    void checkForUpdate(UpdateChannel channel, const QString&, const std::optional<QString>&,
                        Completion completion) override {
        channels.push_back(channel);
        pending.push_back(std::move(completion));
    }
    std::vector<UpdateChannel> channels;
    std::vector<Completion> pending;
};

// A framework driven by hand: canCheck is what the test wants reported, checks counts the starts
// asked for, and the delegate lets the test call back as the framework would.
class SimulatedFramework : public UpdateFramework {
public:
    void start(UpdateFrameworkDelegate* d) override { delegate = d; }
    bool canCheckForUpdates() const override { return canCheck; }
    void checkForUpdates() override { ++checks; }
    void setAutomaticallyChecksForUpdates(bool on) override { automatic = on; }
    // Borrowed from the caller of start() and null until then.
    UpdateFrameworkDelegate* delegate = nullptr;
    bool canCheck = true;
    int checks = 0;
    // Empty until the setter is called, so "switched off" can be told from "never told".
    std::optional<bool> automatic;
};

TEST_F(LaunchTest, TheBuiltInCheckStampsOnlyAFinishedCheck) {
    PersistedState saved;
    saved.settings.updateChannel = UpdateChannel::beta;
    AppState& app = makeFrom(saved);
    auto checker = std::make_shared<ManualChecker>();
    app.setUpdateChecker(checker);
    app.checkForUpdates();
    app.checkForUpdates(); // supersedes the first, whose answer is dropped
    ASSERT_EQ(checker->pending.size(), 2u);
    EXPECT_EQ(checker->channels.front(), UpdateChannel::beta);
    EXPECT_TRUE(app.updater().state().isChecking());
    EXPECT_FALSE(app.preferences().settings().lastUpdateCheck);
    // The first check answers after the second has begun. It must neither set the stamp nor end
    // the check still under way.
    checker->pending[0](UpdateState::upToDate());
    EXPECT_FALSE(app.preferences().settings().lastUpdateCheck)
        << "a superseded check leaves no stamp";
    checker->pending[1](UpdateState::upToDate());
    ASSERT_TRUE(app.preferences().settings().lastUpdateCheck);
    // The stamp is wall-clock time in seconds and the clock is read again here, so a minute of
    // difference is allowed.
    EXPECT_NEAR(*app.preferences().settings().lastUpdateCheck, platform::dispatch::Clock::wallNow(),
                60.0);
    EXPECT_TRUE(app.updater().state().isUpToDate());
    advance(1.0);
    EXPECT_EQ(onDisk()->settings.lastUpdateCheck, app.preferences().settings().lastUpdateCheck);
}

TEST_F(LaunchTest,
       TheUpdateFrameworkIsAskedItsCallbacksFollowTheSettingsAndAStartedCheckIsStamped) {
    PersistedState saved = consented();
    saved.settings.automaticUpdateChecks = false;
    saved.settings.updateChannel = UpdateChannel::beta;
    AppState& app = makeFrom(saved);
    // A plain pointer to an object the app owns once the hook has returned it; it must not be used
    // after the state is destroyed.
    SimulatedFramework* framework = nullptr;
    // Set before the background services start, since that call is what asks the shell for a
    // framework.
    shell.makeUpdateFrameworkHook = [&] {
        auto made = std::make_unique<SimulatedFramework>();
        framework = made.get();
        return made;
    };
    app.startBackgroundServices();
    ASSERT_TRUE(framework && app.updaterBridge());
    // This fails on an empty optional as well, so the saved setting must have been handed over,
    // not just left at a default.
    EXPECT_EQ(framework->automatic, false);
    EXPECT_TRUE(framework->delegate->feedURLString().contains("beta"));

    // Feed parameters: none without consent, the age bucket from the first launch.
    AppSettingsState settings = app.preferences().settings();
    // 45 days are 3,888,000 seconds, and five more put the age just over that mark. The feed then
    // gets the coarse value "90", not the real number of days.
    settings.firstLaunchAt = platform::dispatch::Clock::wallNow() - 45 * 86400.0 - 5;
    app.preferences().setSettings(settings);
    const auto parameters = framework->delegate->feedParameters(false);
    ASSERT_EQ(parameters.size(), 3u);
    EXPECT_EQ(parameters[0].at("key"), "os");
    EXPECT_EQ(parameters[1].at("value"), "x86_64");
    EXPECT_EQ(parameters[2].at("key"), "age");
    EXPECT_EQ(parameters[2].at("value"), "90");
    settings.diagnosticsEnabled = false;
    app.preferences().setSettings(settings);
    // With diagnostics off the list is empty for the other argument value too, though the first
    // launch is still set.
    EXPECT_TRUE(framework->delegate->feedParameters(true).empty());

    // Its results become the one update state.
    framework->delegate->didNotFindUpdate();
    EXPECT_TRUE(app.updater().state().isUpToDate());

    // With a framework, starting a check sets the stamp, while the built-in checker stamps on
    // finishing. That is why the "no update" reported above has left none.
    framework->canCheck = false;
    app.checkForUpdates();
    EXPECT_EQ(framework->checks, 0);
    EXPECT_FALSE(app.preferences().settings().lastUpdateCheck) << "no check started, no stamp";
    framework->canCheck = true;
    app.checkForUpdates();
    EXPECT_EQ(framework->checks, 1);
    EXPECT_TRUE(app.preferences().settings().lastUpdateCheck);

    // Made once per process.
    app.startBackgroundServices();
    EXPECT_EQ(app.updaterBridge()->framework().canCheckForUpdates(), true);
}

TEST_F(LaunchTest, OnboardingMilestonesAndCompletionPingOnlyWithConsentAndBeforeCompletion) {
    const struct {
        const char* name;
        PersistedState saved;
        std::vector<QString> expected;
    } cases[] = {
        {"consented", consented(), {"ob-driver-ok", "ob-success"}},
        {"never reviewed", PersistedState{}, {}},
        {"diagnostics off",
         [] {
             auto s = consented();
             s.settings.diagnosticsEnabled = false;
             return s;
         }(),
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state.reset();
        // Sent milestones are remembered beyond one AppState, so the stored settings and the kept
        // events are cleared. Otherwise an earlier pass could suppress a ping or add one.
        QSettings().clear();
        sink->events.clear();
        AppState& app = makeFrom(c.saved);
        const auto saves = countEmissions(app, &AppState::saveTaskChanged);
        app.recordOnboardingMilestone("driver-ok");
        app.recordOnboardingMilestone("driver-ok"); // once per computer
        // This first completion accounts for "ob-success" in the consented case, even with false
        // as its argument.
        app.completeOnboarding(false);
        app.completeOnboarding(true);            // already complete: nothing
        app.recordOnboardingMilestone("tap-ok"); // after completion: nothing
        EXPECT_TRUE(app.hasCompletedOnboarding());
        // The five calls above change the save task once. Repeated and late calls must not
        // schedule further saves.
        EXPECT_EQ(*saves, 1);
        EXPECT_EQ(sink->events, c.expected);
    }
}

// --- Launch sequence --------------------------------------------------------------------------

TEST_F(LaunchTest, TheLaunchSequenceCountsTheSessionStampsTheFirstLaunchAndResumesTheEngine) {
    PersistedState saved = consented();
    saved.isEnabled = true;
    saved.hasCompletedOnboarding = true;
    AppState& app = makeFrom(saved);
    // The session count is compared with its value before the start, so the test does not depend
    // on what was loaded.
    const auto before = app.telemetry().metrics().sessionsStarted;
    app.startBackgroundServices();
    // This is the same marker that the unclean-exit test plants by hand: found at a later start,
    // it says the session before did not end properly.
    EXPECT_EQ(readAll(DiagnosticsStore(diagnosticsFolder())
                          .filePath(DiagnosticsStore::kSessionMarkerFileName)),
              "running");
    EXPECT_EQ(app.telemetry().metrics().sessionsStarted, before + 1);
    // A second store object reads the folder again without any clock step, so the count must
    // already be on disk when the start returns.
    EXPECT_EQ(DiagnosticsStore(diagnosticsFolder()).load().sessionsStarted, before + 1);
    ASSERT_TRUE(app.preferences().settings().firstLaunchAt);
    // Copied by value, so the later checks compare with the first stamp and not with whatever the
    // settings hold by then.
    const double stamp = *app.preferences().settings().firstLaunchAt;
    EXPECT_FALSE(app.engine().isRunning()) << "services first, engine after";

    app.resumeEngineAtLaunch();
    EXPECT_TRUE(app.engine().isRunning());
    advance(1.0);
    EXPECT_EQ(onDisk()->settings.firstLaunchAt, stamp);

    // A second start keeps the first stamp.
    app.startBackgroundServices();
    EXPECT_EQ(app.preferences().settings().firstLaunchAt, stamp);
}

TEST_F(LaunchTest, ResumeFollowsTheSwitchAndOnboardingAndAlwaysClearsAStaleExport) {
    const struct {
        const char* name;
        bool enabled;
        bool onboarded;
        bool runs;
        bool logsDeferral;
    } cases[] = {
        {"on and onboarded", true, true, true, false},
        {"on, first run unfinished", true, false, false, true},
        {"off", false, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state.reset();
        // A new sink for each pass, so a deferral logged in an earlier case can't be found in a
        // later one.
        platform::log::CapturingSink log;
        // A leftover token is planted before the state is built. It must be gone after the resume,
        // also in the two cases where the engine does not start.
        DriverSharedMemoryLink::standardDefaults()->setValue(
            DriverSharedMemoryLink::kPendingTokenKey,
            QString::fromStdString(test::processRegionToken(1)));
        PersistedState saved;
        saved.isEnabled = c.enabled;
        saved.hasCompletedOnboarding = c.onboarded;
        AppState& app = makeFrom(saved);
        app.resumeEngineAtLaunch();
        EXPECT_EQ(app.engine().isRunning(), c.runs);
        EXPECT_EQ(
            log.contains("state",
                         "Engine resume deferred: first-run setup owns the permission prompt."),
            c.logsDeferral);
        EXPECT_FALSE(DriverSharedMemoryLink::standardDefaults()->contains(
            DriverSharedMemoryLink::kPendingTokenKey));
        // Stopped before the next pass destroys the state, as the fixture's destructor does for
        // the last one.
        if (app.engine().isRunning())
            app.engine().disable();
    }
}

TEST_F(LaunchTest, AnUncleanExitIsOfferedOneTurnLaterOnlyAfterOnboarding) {
    const struct {
        const char* name;
        bool onboarded;
        bool crashReportsOn;
        bool offered;
        bool checkbox;
        // Only the row about unreviewed consent overrides this; the others keep true.
        bool reviewed = true;
    } cases[] = {
        {"onboarded, crash reports on", true, true, true, false},
        {"onboarded, crash reports off", true, false, true, true},
        // The defaults say "on" but send nothing until reviewed: the offer still asks.
        {"onboarded, consent never reviewed", true, true, true, true, false},
        {"first run unfinished", false, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state.reset();
        DiagnosticsStore store(diagnosticsFolder());
        QDir().mkpath(store.directory());
        // Plays the part of a session that never ended: the marker must be in place before the
        // background services start and look for it.
        QFile marker(store.filePath(DiagnosticsStore::kSessionMarkerFileName));
        ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
        marker.write("running");
        marker.close();
        PersistedState saved = consented();
        saved.hasCompletedOnboarding = c.onboarded;
        saved.settings.crashReportsEnabled = c.crashReportsOn;
        saved.settings.hasReviewedDiagnosticsConsent = c.reviewed;
        // Crash reporting belongs to the process, not to the AppState. Left running from an
        // earlier case, it would make the check for a started reporter pass without the offer
        // having done anything.
        stopCrashReporting();
        AppState& app = makeFrom(saved);
        std::vector<ProblemReport::UncleanExitOffer> offers;
        shell.uncleanExitHook = [&](const ProblemReport::UncleanExitOffer& offer) {
            offers.push_back(offer);
            ProblemReport::UncleanExitAnswer answer;
            // The box is ticked whenever it is offered. So the cases where reports are off or
            // unreviewed end with reporting allowed, like the one where it was already on.
            answer.turnCrashReportsOn = offer.checkboxTitle.has_value();
            return answer;
        };
        app.startBackgroundServices();
        EXPECT_TRUE(offers.empty()) << "never inside the launch handler";
        advance(0.01);
        // The count has to stop the test on a mismatch, because the first offer is read next.
        ASSERT_EQ(offers.size(), c.offered ? 1u : 0u);
        if (c.offered) {
            EXPECT_EQ(offers[0].checkboxTitle.has_value(), c.checkbox);
            // Ticked or already on, reporting is now allowed and running.
            EXPECT_TRUE(crashReportingAllowed(app.preferences().settings()));
            EXPECT_TRUE(crashReportingStarted());
        }
    }
}

TEST_F(LaunchTest, EngineIncidentsAreCountedWithConsent) {
    AppState& app = makeFrom(consented());
    // The signals are emitted from outside, which shows that the counting hangs on them alone; no
    // real silence or recovery has to be produced.
    Q_EMIT app.engine().silenceIncident();
    Q_EMIT app.engine().autoRecovery();
    Q_EMIT app.engine().autoRecovery();
    EXPECT_EQ(app.telemetry().metrics().silenceIncidents, 1);
    EXPECT_EQ(app.telemetry().metrics().autoRecoveries, 2);

    state.reset();
    AppState& unreviewed = makeFrom(PersistedState{});
    const auto before = unreviewed.telemetry().metrics();
    Q_EMIT unreviewed.engine().silenceIncident();
    // The metrics are compared as one value, so without consent no other counter may move either.
    EXPECT_EQ(unreviewed.telemetry().metrics(), before);
}

// A problem report being written when a kill came leaves its hidden temporary file in
// the exports folder; the next start removes it and leaves finished reports alone.
TEST_F(LaunchTest, AStartRemovesWhatAnInterruptedReportLeft) {
    AppState& app = makeFrom(consented());
    const QString exports = DiagnosticsService::defaultExportDirectory();
    ASSERT_TRUE(QDir().mkpath(exports));
    // The leftover differs from a finished report by its leading dot and the ".tmp-" ending; the
    // names are otherwise alike, so removal has to go by those marks and not by the folder or the
    // report name.
    const QString leftover = exports + "/.Tavrin-Report-2026-12-16.html.tmp-5d4c";
    const QString finished = exports + "/Tavrin-Report-2026-12-15.html";
    for (const QString& path : {leftover, finished}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<html>");
    }
    app.startBackgroundServices();
    // The clock has not moved since the start, so the cleanup must happen within that call.
    EXPECT_FALSE(QFileInfo::exists(leftover));
    EXPECT_TRUE(QFileInfo::exists(finished));
    QFile::remove(finished);
}

} // namespace
} // namespace tavrin
