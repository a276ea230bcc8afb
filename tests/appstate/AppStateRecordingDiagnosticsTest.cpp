/*
 * Runs recording, diagnostics and problem reports through a whole AppState. Each test builds the
 * state with make(), makeFrom() or by hand, sends it commands, and then compares the live
 * settings, the saved state or the files in a temporary folder with what it expects. Work that
 * ends on another thread is awaited with waitFor, whose predicate also moves the virtual clock or
 * runs its queued callbacks, so that results are delivered while the test waits. Hooks on the
 * shell host take the place of the file manager and the mail program and note what they were asked
 * to do.
 */
#include "AppStateLaunchFixture.h"
#include "features/recording/AudioFileSink.h"
#include "features/recording/RecordingEngine.h"
#include "features/recording/RecordingRecovery.h"
#include "support/Telemetry.h"
#include "support/WaitFor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>

namespace tavrin {
namespace {

using test::LaunchTest;

// --- Recording ----------------------------------------------------------------------------

class RecordingTest : public LaunchTest {
protected:
    /// Plays a little audio through the running engine and lets the writer drain it.
    void play(double seconds = 0.5) {
        // Half a second is 0.5 * 48000 / 512 = 46.875 cycles, cut to 46; the added one makes it
        // 47, or 24064 frames, so the audio is never shorter than asked and even zero seconds
        // gives one cycle.
        const int cycles = static_cast<int>(seconds * 48000 / 512) + 1;
        for (int i = 0; i < cycles; ++i) {
            // One device cycle and the virtual time it takes, 512 frames or about 10.7 ms, go
            // together, so timers and audio stay in step.
            server->tick(speakers, 1);
            advance(512.0 / 48000);
        }
    }
    /// Stops the take and waits (virtual time) for its result.
    void stop(AppState& app, bool reveal) {
        // The wait below is a fatal assertion inside a helper: when it fails it returns from
        // stop() alone, and the calling test goes on with its next line.
        app.recording().stopRecording(reveal);
        // The writer finishes on its own thread: wait in real time for its result.
        ASSERT_TRUE(tavrin::test::waitFor([&] {
            // Each poll moves virtual time and gives the device one more cycle, so an end that
            // needs a timer or an audio callback can go on during the real-time wait.
            advance(0.1);
            server->tick(speakers, 1);
            return !app.recording().engine().isRecording();
        }));
    }
    // Made anew for each test and deleted with its contents afterwards, but shared by the cases
    // that loop inside one test.
    QTemporaryDir folder;
};

// Follows one take from the refusal while the engine is off, through a format change in mid-take,
// to the file, the reveal, the list and the saved state.
TEST_F(RecordingTest, ARecordingThroughTheStateLandsInTheChosenFolderAndJoinsTheRecentList) {
    AppState& app = make();
    std::vector<QString> revealed;
    shell.revealFileHook = [&](const QString& path) {
        revealed.push_back(path);
        return true;
    };
    // The query and the refused command give the same sentence; once the engine runs, the query
    // answers with nothing.
    EXPECT_EQ(app.recording().recordingBlockedReason(), QString("Turn Tavrin on to record"));
    EXPECT_EQ(app.recording().startRecording(), CommandResult::failure("Turn Tavrin on to record"));
    startEngine(app);
    EXPECT_FALSE(app.recording().recordingBlockedReason());

    app.recording().setRecordingDestination(folder.path());
    // Settings are edited as a copy and set whole, the recent list included. A copy kept from
    // earlier would put back old values, which is why it is read again before the second change.
    RecordingSettingsState settings = app.recording().recordingSettings();
    settings.format = RecordingFormat::flac;
    app.recording().setRecordingSettings(settings);
    ASSERT_TRUE(app.recording().startRecording().ok());
    EXPECT_EQ(app.recording().startRecording(),
              CommandResult::failure("A recording is already running"));
    // The final path is known while the take still runs. It is kept here because the checks after
    // the stop need it, and activeURL() is dereferenced only during a take.
    const QString path = QString::fromStdString(app.recording().engine().activeURL()->string());
    EXPECT_EQ(QFileInfo(path).absolutePath(), QDir(folder.path()).absolutePath());
    const QString name = QFileInfo(path).fileName();
    EXPECT_TRUE(name.startsWith("Tavrin ")) << name.toStdString();
    EXPECT_TRUE(name.endsWith(".flac"));
    // A time of day is usually written with a colon, which Windows does not accept in a file name.
    EXPECT_FALSE(name.contains(':'));

    // The format changes mid-take: the entry keeps the one it was recorded in.
    settings = app.recording().recordingSettings();
    settings.format = RecordingFormat::wav;
    app.recording().setRecordingSettings(settings);
    play();
    stop(app, true);

    ASSERT_TRUE(QFileInfo::exists(path));
    ASSERT_EQ(app.recording().recordingSettings().recentRecordings.size(), 1u);
    const RecentRecording& recent = app.recording().recordingSettings().recentRecordings.front();
    EXPECT_EQ(recent.path, path);
    EXPECT_EQ(recent.formatRaw, "flac");
    EXPECT_GT(recent.seconds, 0.0);
    EXPECT_EQ(revealed, std::vector<QString>{path});
    // Saves are debounced, so a virtual second has to pass before the disk holds the new entry.
    advance(1.0);
    ASSERT_EQ(onDisk()->recording.recentRecordings.size(), 1u);
}

// The first half shows the record appearing at the start of a take and going at its normal end.
// The second half builds by hand what a killed program leaves behind and calls the recovery
// directly, without a relaunch.
TEST_F(RecordingTest, ATakeLeavesARecordWhileItRunsAndATakeCutShortIsRecoveredAtLaunch) {
    AppState& app = make();
    startEngine(app);
    app.recording().setRecordingDestination(folder.path());
    ASSERT_TRUE(app.recording().startRecording().ok());
    // The record is read without naming a folder, so a later run can find it before it knows where
    // the take was going.
    const auto running = InterruptedRecording::read();
    ASSERT_TRUE(running);
    EXPECT_EQ(QString::fromStdString(running->url.string()),
              QString::fromStdString(app.recording().engine().activeURL()->string()));
    play();
    stop(app, false);
    EXPECT_FALSE(InterruptedRecording::read()) << "a take that ended leaves no record";
    EXPECT_TRUE(app.recording().recoveryNotice().isEmpty());

    // A take the program's end cut short: its hidden file and its record.
    QTemporaryDir scratch;
    {
        AudioFileSink sink(scratch.filePath("x.wav").toStdString(), RecordingFormat::wav, 48000);
        // 96000 samples are 48000 frames of two interleaved channels, one second at the sink's
        // rate.
        const std::vector<float> tone(96000, 0.25f);
        sink.write(tone.data(), 48000);
        // Files whose names start with a dot are listed only with QDir::Hidden. The copy is made
        // while the sink is still in scope, so it shows the file as it stands in mid-take, before
        // the destructor runs.
        for (const auto& name : QDir(scratch.path()).entryList(QDir::Hidden | QDir::Files))
            QFile::copy(scratch.filePath(name),
                        folder.filePath(".tavrin-00000000000000c3.partial"));
    }
    const QString cut = folder.filePath("Cut short.wav");
    // The record gives the final path and the format but not the name of the partial file, so the
    // recovery has to find that file in the folder by itself.
    InterruptedRecording{cut.toStdString(), RecordingFormat::wav}.write();

    app.recording().recoverInterruptedRecording();

    EXPECT_TRUE(QFileInfo::exists(cut));
    // A record left in place would make the next launch try to recover the same take again.
    EXPECT_FALSE(InterruptedRecording::read());
    // New entries go to the front, so the recovered take stands before the one recorded above.
    const RecentRecording& recent = app.recording().recordingSettings().recentRecordings.front();
    EXPECT_EQ(recent.path, cut);
    EXPECT_EQ(recent.formatRaw, "wav");
    // One second was written; the bound leaves room for audio that had not yet reached the file.
    EXPECT_GT(recent.seconds, 0.5);
    EXPECT_TRUE(app.recording().recoveryNotice().contains("“Cut short.wav”"))
        << app.recording().recoveryNotice().toStdString();
}

// Neither case calls stopRecording(): the take must end by itself and still be listed, not thrown
// away.
TEST_F(RecordingTest, ATakeEndsAndIsListedWhenProcessingStopsOrTheRateChanges) {
    const struct {
        const char* name;
        std::function<void(AppState&)> event;
    } cases[] = {
        {"processing turned off",
         [](AppState& a) {
             a.setEnabled(false);
         }},
        {"the chain's rate changed",
         [](AppState& a) {
             // The signal is emitted by hand, so the engine keeps its rate and just the reaction
             // to the news is tested.
             Q_EMIT a.engine().chainRateChanged(44100);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The old state goes before the next is built on the same server. The new one starts from
        // a fresh PersistedState with an empty recent list, so an entry from the first case cannot
        // satisfy the last wait of the second.
        state.reset();
        PersistedState saved;
        saved.isEnabled = true;
        AppState& app = makeFrom(saved);
        startEngine(app);
        app.recording().setRecordingDestination(folder.path());
        ASSERT_TRUE(app.recording().startRecording().ok());
        play();
        c.event(app);
        ASSERT_TRUE(tavrin::test::waitFor([&] {
            advance(0.1);
            return !app.recording().engine().isRecording();
        }));
        // Waited for separately, so the test does not rely on the entry being there the moment
        // isRecording() turns false.
        ASSERT_TRUE(tavrin::test::waitFor([&] {
            advance(0.1);
            return !app.recording().recordingSettings().recentRecordings.empty();
        }));
    }
}

TEST_F(RecordingTest, ASecondTakeInTheSameMinuteGetsTheNextFreeName) {
    AppState& app = make();
    startEngine(app);
    app.recording().setRecordingDestination(folder.path());
    RecordingSettingsState settings = app.recording().recordingSettings();
    // ALAC is stored in .m4a files, so the names taken below need that ending to clash with the
    // new take.
    settings.format = RecordingFormat::alac;
    app.recording().setRecordingSettings(settings);
    // Whatever the clock says now, both names for this minute and the next are taken.
    const QDateTime now = QDateTime::currentDateTime();
    // If the clock goes from 14:05 to 14:06 before the take starts, the name for 14:06 is taken
    // too, and the expected " 2" holds either way.
    for (const QDateTime& t : {now, now.addSecs(60)}) {
        QFile taken(folder.filePath(RecordingController::recordingBaseName(t) + ".m4a"));
        // Opening for writing creates the file; an empty one is enough to occupy the name.
        ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(app.recording().startRecording().ok());
    const QString name =
        QFileInfo(QString::fromStdString(app.recording().engine().activeURL()->string()))
            .fileName();
    EXPECT_TRUE(name.endsWith(" 2.m4a")) << name.toStdString();
    stop(app, false);
}

TEST_F(RecordingTest, AMissingChosenFolderFallsBackToMusicTavrinRecordings) {
    AppState& app = make();
    // This folder is never created, so the choice is stored but cannot be used.
    app.recording().setRecordingDestination(folder.filePath("gone"));
    const QString expected = QDir::homePath() + "/Music/Tavrin Recordings";
    EXPECT_EQ(app.recording().recordingsDirectory(), expected);
    // The query must leave a folder that exists, not merely name one, so a take can be written
    // there at once.
    EXPECT_TRUE(QFileInfo(expected).isDir());
    app.recording().setRecordingDestination(folder.path());
    EXPECT_EQ(app.recording().recordingsDirectory(), QDir::cleanPath(folder.path()));
    app.recording().setRecordingDestination(std::nullopt);
    EXPECT_EQ(app.recording().recordingsDirectory(), expected);
}

// Results are added directly, without a take. The paths need not exist, because adding does not
// look at the disk; that is left to pruning.
TEST_F(RecordingTest, OnlyUsableResultsAreListedAndTheListKeepsTen) {
    AppState& app = make();
    const struct {
        const char* name;
        // The failed result has the same 480 frames as the usable one, so its error text alone
        // keeps it out.
        RecordingResult result;
        bool listed;
    } cases[] = {
        {"usable", {"/r/a.wav", 480, 0.01, 0, 0, std::nullopt, RecordingFormat::wav}, true},
        {"no frames", {"/r/b.wav", 0, 0, 0, 0, std::nullopt, RecordingFormat::wav}, false},
        {"failed",
         {"/r/c.wav", 480, 0.01, 0, 0, std::string("disk full"), RecordingFormat::wav},
         false},
    };
    for (const auto& c : cases) {
        // The list grows from case to case, so each case is measured against its own starting
        // size.
        const auto before = app.recording().recordingSettings().recentRecordings.size();
        app.recording().addRecentRecording(c.result);
        EXPECT_EQ(app.recording().recordingSettings().recentRecordings.size(),
                  before + (c.listed ? 1 : 0))
            << c.name;
    }
    for (int i = 0; i < 11; ++i) {
        RecordingResult r{QString("/r/%1.mp3").arg(i).toStdString(),
                          48,
                          0.001,
                          0,
                          0,
                          std::nullopt,
                          RecordingFormat::mp3};
        app.recording().addRecentRecording(r);
    }
    const auto& list = app.recording().recordingSettings().recentRecordings;
    // With the usable file above, twelve entries were added: a.wav and 0.mp3 fall off the end,
    // leaving 10.mp3 in front and 1.mp3 last.
    ASSERT_EQ(list.size(), 10u);
    EXPECT_EQ(list.front().path, "/r/10.mp3");
    EXPECT_EQ(list.back().path, "/r/1.mp3");
    EXPECT_EQ(list.front().formatRaw, "mp3");
}

TEST_F(RecordingTest, PruningDropsOnlyMissingFilesAndSavesOnlyWhenSomethingWentAway) {
    QFile kept(folder.filePath("kept.wav"));
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
    kept.close();
    PersistedState saved;
    saved.recording.recentRecordings = {{folder.filePath("kept.wav"), 2.0, 1.0, "wav"}};
    AppState& app = makeFrom(saved);
    app.recording().pruneMissingRecordings();
    // Nothing was missing, so pruning must not schedule a write.
    EXPECT_FALSE(app.hasPendingSave());

    RecordingSettingsState settings = app.recording().recordingSettings();
    settings.recentRecordings.insert(settings.recentRecordings.begin(),
                                     {folder.filePath("gone.wav"), 3.0, 1.0, "wav"});
    app.recording().setRecordingSettings(settings);
    // Lets the save caused by setRecordingSettings() go out first; otherwise the pending save
    // checked at the end would prove nothing about pruning.
    advance(1.0);
    app.recording().pruneMissingRecordings();
    ASSERT_EQ(app.recording().recordingSettings().recentRecordings.size(), 1u);
    EXPECT_EQ(app.recording().recordingSettings().recentRecordings[0].path,
              folder.filePath("kept.wav"));
    EXPECT_TRUE(app.hasPendingSave());
}

// --- Diagnostics ----------------------------------------------------------------------------

// The reliability counters are read from and written to the store the state was made
// with, never the default folder.
TEST_F(LaunchTest, TheCountersLiveInTheDiagnosticsStoreTheStateWasGiven) {
    QTemporaryDir folder;
    const DiagnosticsStore given(folder.path());
    ReliabilityMetrics earlier;
    earlier.silenceIncidents = 2;
    // Saved before the state is built, since the state reads its counters from the store it is
    // given.
    given.save(earlier);
    // Built by hand because the store has to be passed in, so the shell host must be set by hand
    // as well.
    state = std::make_unique<AppState>(persistence, presets, given);
    state->setShellHost(&shell);
    AppState& app = *state;
    EXPECT_EQ(app.telemetry().store().directory(), folder.path());
    EXPECT_EQ(app.telemetry().metrics().silenceIncidents, 2) << "read from the given store";
    // Off, then on: the user's own yes.
    app.preferences().setDiagnosticsSharing(false);
    app.preferences().setDiagnosticsSharing(true);
    app.telemetry().recordSilenceIncident();
    // One and not three: switching sharing off and on drops the two incidents loaded earlier, and
    // counting starts again.
    EXPECT_EQ(given.load().silenceIncidents, 1) << "written to the given store";
    const DiagnosticsStore standard(DiagnosticsStore::defaultDirectory());
    EXPECT_FALSE(QFile::exists(standard.filePath(DiagnosticsStore::kMetricsFileName)));
}

TEST_F(LaunchTest, TheSummaryOfAStoppedEngineReadsLineByLine) {
    PersistedState saved;
    saved.eq.mode = EQMode::expert;
    saved.eq.isBypassed = true;
    AppState& app = makeFrom(saved);
    const QStringList lines = app.diagnosticsSummary().split('\n');
    // Fatal, because the checks below index up to lines[9], which a shorter list does not have.
    ASSERT_EQ(lines.size(), 10) << app.diagnosticsSummary().toStdString();
    EXPECT_EQ(lines[0], "Tavrin enabled:   false");
    EXPECT_EQ(lines[1], "Engine status:    stopped");
    EXPECT_EQ(lines[2], "Audio server:     simulated machine");
    EXPECT_EQ(lines[3], "Capture leg:      none (engine not running) (requested mode: automatic)");
    EXPECT_EQ(lines[4], "Active output:    Speakers");
    EXPECT_EQ(lines[5], "Sample rate:      48000 Hz");
    EXPECT_EQ(lines[6], "Output devices:   Speakers [Built-in], USB Headset [USB]");
    EXPECT_EQ(lines[7], "EQ mode:          expert (bypassed)");
    EXPECT_EQ(lines[8], "App Mixer:        off · capture=inactive");
    EXPECT_EQ(lines[9], "Engine health:    ? (engine not running)");

    // The same state is started now, so the status and the capture leg change while the requested
    // mode stays automatic.
    startEngine(app);
    const QStringList running = app.diagnosticsSummary().split('\n');
    EXPECT_EQ(running[1], "Engine status:    running");
    EXPECT_EQ(running[3], "Capture leg:      driverLoopback (requested mode: automatic)");
}

TEST_F(LaunchTest, AnExportRefusesASecondWhileItRunsAndEachLandsInAFolderOfItsOwn) {
    AppState& app = make();
    QTemporaryDir target;
    std::vector<std::optional<QString>> bundles;
    const auto keep = [&](std::optional<QString> bundle) {
        bundles.push_back(bundle);
    };
    // The bundle comes through the callback later, so the export is still running when the call
    // returns and the second call can be refused.
    ASSERT_TRUE(app.exportDiagnostics(target.path(), keep));
    EXPECT_TRUE(app.isExportingDiagnostics());
    EXPECT_FALSE(app.exportDiagnostics(target.path(), keep)) << "one export at a time";
    ASSERT_TRUE(tavrin::test::waitFor([&] {
        clock.runPending();
        return !bundles.empty();
    }));
    EXPECT_FALSE(app.isExportingDiagnostics());
    ASSERT_TRUE(app.exportDiagnostics(target.path(), keep));
    ASSERT_TRUE(tavrin::test::waitFor([&] {
        clock.runPending();
        return bundles.size() == 2;
    }));
    // Both answers must hold a path before they are dereferenced below.
    ASSERT_TRUE(bundles[0] && bundles[1]);
    EXPECT_NE(*bundles[0], *bundles[1]) << "a second export in the same second keeps the first";
    for (const auto& bundle : bundles) {
        EXPECT_TRUE(bundle->startsWith(target.path())) << bundle->toStdString();
        EXPECT_TRUE(QFileInfo::exists(*bundle));
    }
}

TEST_F(LaunchTest, AnExportIntoAFolderThatCannotBeMadeAnswersNone) {
    AppState& app = make();
    QTemporaryDir target;
    // An ordinary file stands where a parent folder would be needed, so "file/sub" cannot be
    // created whatever rights the test runs with.
    QFile blocker(target.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The outer optional tells whether the callback has come, the inner one what it said; a single
    // optional could not tell "no answer yet" from "no bundle".
    std::optional<std::optional<QString>> answer;
    // The request itself is accepted; the failure shows in the callback alone.
    ASSERT_TRUE(
        app.exportDiagnostics(target.filePath("file/sub"), [&](auto bundle) { answer = bundle; }));
    ASSERT_TRUE(tavrin::test::waitFor([&] {
        clock.runPending();
        return answer.has_value();
    }));
    EXPECT_FALSE(*answer);
}

TEST_F(LaunchTest, AProblemReportWithoutMailShowsTheReportAndOpensTheSupportAddress) {
    for (const bool mailWorks : {true, false}) {
        SCOPED_TRACE(mailWorks);
        state.reset();
        AppState& app = make();
        std::vector<std::pair<QString, QStringList>> launched;
        std::vector<QString> revealed;
        shell.processLauncher = [&](const QString& program, const QStringList& arguments) {
            launched.emplace_back(program, arguments);
            // Without working mail just the launch with attachments fails, so the plain one that
            // follows can succeed.
            return mailWorks || !arguments.contains("--attach");
        };
        shell.revealFileHook = [&](const QString& path) {
            revealed.push_back(path);
            return true;
        };
        app.reportProblem();
        ASSERT_TRUE(tavrin::test::waitFor([&] {
            clock.runPending();
            // Without mail a second launch must follow, so the wait goes on until both have been
            // noted.
            return !launched.empty() && (mailWorks || launched.size() >= 2);
        }));
        const QStringList& mail = launched.front().second;
        EXPECT_EQ(launched.front().first, "xdg-email");
        const auto html = std::find_if(mail.begin(), mail.end(),
                                       [](const QString& a) { return a.endsWith(".html"); });
        const auto zip = std::find_if(mail.begin(), mail.end(),
                                      [](const QString& a) { return a.endsWith(".zip"); });
        ASSERT_NE(html, mail.end());
        ASSERT_NE(zip, mail.end());
        EXPECT_LT(html, zip) << "the readable report first, then the bundle";
        if (mailWorks) {
            EXPECT_EQ(launched.size(), 1u);
            EXPECT_TRUE(revealed.empty());
        } else {
            ASSERT_EQ(revealed.size(), 1u);
            // The report shown to the user is the same file that was offered as an attachment.
            EXPECT_EQ(revealed[0], *html);
            EXPECT_EQ(launched.size(), 2u) << "then the support address";
        }
    }
}

} // namespace
} // namespace tavrin
