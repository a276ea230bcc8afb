/*
 * Tests AppState as a whole, following an edit from a section's controller to the engine stage,
 * the undo history and the state file. Edits reach the engine at once, while the file is written
 * 0.4 s after the last one, so the tests move a virtual clock instead of waiting. Many tests look
 * at both ends of that path: the stage's own getters and the file read back from disk. Where a
 * push must not happen, a marker value is put into the stage first and has to survive.
 */
#include "appstate/AppState.h"

#include "AppStateFixture.h"
#include "audioengine/AudioEngine.h"
#include "engine/effects/ConvolutionEffect.h"
#include "engine/effects/EQStage.h"
#include "engine/effects/LoudnessEffect.h"
#include "engine/effects/SeparateLREQEffect.h"
#include "platform/undo/UndoManager.h"
#include "state/Persistence.h"
#include "state/presets/PresetStore.h"
#include "support/ScopedAudioServer.h"
#include "support/TestHome.h"

#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <string>

namespace tavrin {
namespace {

using platform::dispatch::Seconds;
using test::AppStateTest;
using test::countEmissions;
using test::peak;

// The saved values differ from the defaults, so a section that was not pushed would show up as a
// mismatch. Stages hold the plain curve, which is why the saved parameters are compared through
// curve().
TEST_F(AppStateTest, ConstructionPushesTheSavedSectionsIntoTheEngine) {
    PersistedState saved;
    saved.eq.mode = EQMode::expert;
    saved.eq.expert.bands = {peak(1000.0, 6.0)};
    saved.eq.expert.preampDB = -3.0;
    saved.eq.basic.bassDB = 4.0;
    saved.eq.tiltBassDB = 2.0;
    saved.correction.isEnabled = true;
    saved.correction.params.bands = {peak(3000.0, -5.0)};
    saved.separateLR.isEnabled = true;
    saved.separateLR.left.bands = {peak(200.0, 3.0)};
    saved.loudness.isEnabled = true;
    saved.settings.lowLatencyMode = true;
    saved.settings.exclusiveAccess = true;

    AppState& app = makeFrom(saved);
    // Read once AppState exists, and compared again after the save delay has passed, so a write
    // started by loading would be noticed.
    const QByteArray fileBefore = [&] {
        QFile f(statePath());
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();

    EXPECT_EQ(app.equalizer().eq(), saved.eq);
    const EQStage& stage = *app.engine().eqStage();
    EXPECT_EQ(stage.mode(), EQMode::expert);
    EXPECT_EQ(stage.expert().params(), saved.eq.expert.curve());
    EXPECT_DOUBLE_EQ(stage.basic().bassDB(), 4.0);
    EXPECT_DOUBLE_EQ(stage.systemBassDB(), 2.0);
    EXPECT_TRUE(stage.isCorrectionEnabled());
    EXPECT_EQ(stage.correction().params(), saved.correction.params.curve());
    EXPECT_TRUE(app.engine().separateLR()->isEnabled);
    EXPECT_EQ(app.engine().separateLR()->left, saved.separateLR.left.curve());
    EXPECT_TRUE(app.engine().lowLatencyMode());
    EXPECT_TRUE(app.engine().exclusiveAccess());
    EXPECT_FALSE(app.engine().isRunning()) << "the launch sequence starts the engine";
    EXPECT_EQ(AppState::current(), &app);

    // Loading is no edit: nothing is saved back.
    EXPECT_FALSE(app.hasPendingSave());
    advance(2.0);
    QFile after(statePath());
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), fileBefore);
}

// A file that cannot be decoded must survive the start, since the user may still want to recover
// it. Invalid JSON and valid JSON of the wrong shape are treated alike.
TEST_F(AppStateTest, AMissingOrUndecodableFileGivesDefaultsAndStaysUntouched) {
    const struct {
        const char* name;
        std::optional<QByteArray> contents;
    } cases[] = {
        {"missing", std::nullopt},
        {"corrupt", QByteArray("{\"eq\": [not json")},
        {"wrong shape", QByteArray("[1, 2, 3]")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous row's AppState is destroyed before its file is replaced, so that it cannot
        // act on the next row's file.
        state.reset();
        QFile::remove(statePath());
        if (c.contents) {
            QFile f(statePath());
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(*c.contents);
        }
        AppState& app = make();
        EXPECT_EQ(app.makePersistedState(), PersistedState{});
        EXPECT_FALSE(app.hasPendingSave());
        advance(2.0);
        // For the missing row this demands that no file of defaults appears; for the others the
        // old one must still be there.
        EXPECT_EQ(QFile::exists(statePath()), c.contents.has_value());
        if (c.contents) {
            QFile f(statePath());
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.readAll(), *c.contents);
        }
    }
}

// Unlike a plain load, this one repairs the state: the dangling ID is dropped and the repair is
// saved without an edit by the user.
TEST_F(AppStateTest, AnActivePresetMissingFromTheStoreIsClearedAndSaved) {
    PersistedState saved;
    saved.activePresetID = QUuid::createUuid();
    AppState& app = makeFrom(saved);
    EXPECT_FALSE(app.presets().activePresetID().has_value());
    advance(0.5);
    ASSERT_TRUE(onDisk().has_value());
    EXPECT_FALSE(onDisk()->activePresetID.has_value());
}

TEST_F(AppStateTest, ABurstOfEditsReachesTheEngineAtOnceAndIsWrittenOnce0_4sAfterTheLast) {
    AppState& app = make();
    const EQStage& stage = *app.engine().eqStage();
    // Edits are 0.1 s apart, less than the 0.4 s delay, so each one starts the wait anew and the
    // sequence number stays 0. The engine is checked inside the loop, because it must not wait for
    // the save.
    for (int i = 1; i <= 10; ++i) {
        EQState eq = app.equalizer().eq();
        eq.basic.bassDB = i;
        app.equalizer().setEQ(eq);
        EXPECT_DOUBLE_EQ(stage.basic().bassDB(), i);
        advance(0.1);
    }
    EXPECT_EQ(persistence.lastWrittenSequence(), 0u);

    // The loop's last step already spent 0.1 s after the final edit, so this makes 0.39 s and the
    // next 0.02 s reach 0.41 s, just past the delay.
    advance(0.29); // 0.39 s after the last edit
    EXPECT_EQ(persistence.lastWrittenSequence(), 0u);
    EXPECT_TRUE(app.hasPendingSave());

    advance(0.02);
    EXPECT_EQ(persistence.lastWrittenSequence(), 1u) << "one write for the whole burst";
    ASSERT_TRUE(onDisk().has_value());
    EXPECT_DOUBLE_EQ(onDisk()->eq.basic.bassDB, 10.0);
    EXPECT_FALSE(app.hasPendingSave());
}

/// One row per section family: an edit, and where the engine must show it.
struct SectionCase {
    const char* name;
    std::function<void(AppState&)> edit;
    // Compares the stage with the expected state after the edit, before any time has passed.
    std::function<bool(AppState&)> engineFollows;
    // Looks at one telling field of the decoded file, enough to show that the section was written.
    std::function<bool(const PersistedState&)> fileHolds;
};

TEST_F(AppStateTest, EachSectionChangeReachesItsStageAndTheFile) {
    const std::vector<SectionCase> cases = {
        {"correction",
         [](AppState& a) {
             CorrectionState c = a.presets().correction();
             c.isEnabled = true;
             c.params.bands = {peak(500.0, 4.0)};
             a.presets().setCorrection(c);
         },
         [](AppState& a) {
             const EQStage& s = *a.engine().eqStage();
             return s.isCorrectionEnabled() &&
                    s.correction().params() == a.presets().correction().params.curve();
         },
         [](const PersistedState& s) {
             return s.correction.isEnabled;
         }},
        {"per-channel equalizer",
         [](AppState& a) {
             SeparateLREQState lr = a.effects().separateLR();
             lr.isEnabled = true;
             lr.right.bands = {peak(8000.0, -2.0)};
             a.effects().setSeparateLR(lr);
         },
         [](AppState& a) {
             const SeparateLREQEffect& e = *a.engine().separateLR();
             return e.isEnabled && e.right == a.effects().separateLR().right.curve();
         },
         [](const PersistedState& s) {
             return s.separateLR.isEnabled;
         }},
        {"equalizer mode and bypass",
         [](AppState& a) {
             EQState eq = a.equalizer().eq();
             eq.mode = EQMode::advanced;
             eq.isBypassed = true;
             eq.advanced.gainsDB = {1, 2, 3};
             a.equalizer().setEQ(eq);
         },
         [](AppState& a) {
             const EQStage& s = *a.engine().eqStage();
             // Three gains are given; index 2 reads back 3 and index 9 reads 0, so the bands
             // beyond a short list are flat.
             return s.mode() == EQMode::advanced && s.isBypassed() &&
                    s.advanced().gainsDB()[2] == 3.0 && s.advanced().gainsDB()[9] == 0.0;
         },
         [](const PersistedState& s) {
             return s.eq.mode == EQMode::advanced;
         }},
        {"convolution switch",
         [](AppState& a) {
             ConvolutionState c = a.effects().convolution();
             c.isEnabled = true;
             a.effects().setConvolution(c);
         },
         [](AppState& a) { return a.engine().convolution()->isEnabled(); },
         [](const PersistedState& s) {
             return s.convolution.isEnabled;
         }},
    };
    for (const SectionCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh AppState without a file starts from defaults, so no row can pass on what an
        // earlier row left behind.
        state.reset();
        QFile::remove(statePath());
        AppState& app = make();
        c.edit(app);
        EXPECT_TRUE(c.engineFollows(app));
        advance(0.41);
        const auto disk = onDisk();
        ASSERT_TRUE(disk.has_value());
        EXPECT_TRUE(c.fileHolds(*disk));
    }
}

TEST_F(AppStateTest, AssigningTheStoredValueNotifiesPushesAndSavesNothing) {
    PersistedState saved;
    saved.eq.basic.bassDB = 3.0;
    saved.correction.isEnabled = true;
    AppState& app = makeFrom(saved);
    EQStage& stage = *app.engine().eqStage();
    // A marker the appliers would overwrite if they ran.
    stage.setBasic(-99.0, stage.basic().midsDB(), stage.basic().trebleDB());
    // The loudness effect gets the same kind of marker, since its section is assigned again below
    // as well.
    app.engine().loudness()->bassDB = -99.0;

    const auto eqSpy = countEmissions(app.equalizer(), &EqualizerController::eqChanged);
    const auto correctionSpy = countEmissions(app.presets(), &PresetsController::correctionChanged);
    const auto loudnessSpy = countEmissions(app.output(), &OutputController::loudnessChanged);
    const auto settingsSpy =
        countEmissions(app.preferences(), &PreferencesController::settingsChanged);
    app.equalizer().setEQ(app.equalizer().eq());
    app.presets().setCorrection(app.presets().correction());
    app.output().setLoudnessSection(app.output().loudness());
    app.preferences().setSettings(app.preferences().settings());

    // Counts cannot be negative, so a sum of zero means that none of the four signals fired.
    EXPECT_EQ(*eqSpy + *correctionSpy + *loudnessSpy + *settingsSpy, 0);
    EXPECT_DOUBLE_EQ(stage.basic().bassDB(), -99.0);
    EXPECT_DOUBLE_EQ(app.engine().loudness()->bassDB, -99.0);
    EXPECT_FALSE(app.hasPendingSave());
    // An open burst here would later leave an undo step that changes nothing.
    EXPECT_FALSE(app.equalizer().eqUndoCoalescer().isBurstOpen());

    // A real change notifies exactly once.
    EQState eq = app.equalizer().eq();
    eq.basic.bassDB = 5.0;
    app.equalizer().setEQ(eq);
    EXPECT_EQ(*eqSpy, 1);
    EXPECT_TRUE(app.hasPendingSave());
}

// NaN differs from itself, so comparing the stored section with the new one finds a change even
// when the same object is assigned twice. Both calls notify, where any other repeated value would
// notify once.
TEST_F(AppStateTest, ANaNFieldNeverComparesEqualSoItAlwaysCountsAsAChange) {
    AppState& app = make();
    EQState eq = app.equalizer().eq();
    eq.tiltBassDB = std::numeric_limits<double>::quiet_NaN();
    const auto spy = countEmissions(app.equalizer(), &EqualizerController::eqChanged);
    app.equalizer().setEQ(eq);
    app.equalizer().setEQ(eq);
    EXPECT_EQ(*spy, 2);
}

TEST_F(AppStateTest, FlushWritesTheLatestStateAndNoOlderWriteLandsAfterIt) {
    AppState& app = make();
    const auto setBass = [&](double db) {
        EQState eq = app.equalizer().eq();
        eq.basic.bassDB = db;
        app.equalizer().setEQ(eq);
    };

    // A debounced write handed to the writer, then a newer edit flushed at once.
    setBass(1.0);
    // Just reaches the delay, so the save of 1.0 is due before the newer value is set.
    clock.advance(Seconds(0.4));
    setBass(2.0);
    app.flushOnTerminate();
    // Lets the writer finish before the file is read. Had the older write landed last, the file
    // would hold 1.0 instead of 2.0.
    persistence.flush();
    ASSERT_TRUE(onDisk().has_value());
    EXPECT_DOUBLE_EQ(onDisk()->eq.basic.bassDB, 2.0);

    // An edit still waiting is cancelled by the flush, which writes it itself.
    setBass(3.0);
    app.flushOnTerminate();
    const auto written = persistence.lastWrittenSequence();
    EXPECT_DOUBLE_EQ(onDisk()->eq.basic.bassDB, 3.0);
    // One second is well past the 0.4 s delay, so a save that was not cancelled would have raised
    // the sequence number by now.
    advance(1.0);
    EXPECT_EQ(persistence.lastWrittenSequence(), written) << "the cancelled save wrote";

    // Nothing pending: the flush still writes once.
    QFile::remove(statePath());
    app.flushOnTerminate();
    EXPECT_TRUE(onDisk().has_value());
}

// Two kinds of state are kept out of the file: app levels while remembering is off, and muted
// devices. The levels are filtered when the file is written, not in memory, so the running mixer
// keeps them.
TEST_F(AppStateTest, TheFileKeepsAppLevelsOnlyWhenTheyAreRemembered) {
    AppState& app = make();
    AppMixerState mixer = app.mixer().appMixer();
    mixer.levels[QStringLiteral("org.example.player")] = AppLevel{};
    mixer.rememberLevels = false;
    app.mixer().setAppMixer(mixer);
    advance(0.41);
    ASSERT_TRUE(onDisk().has_value());
    EXPECT_TRUE(onDisk()->appMixer.levels.empty());
    EXPECT_FALSE(onDisk()->appMixer.rememberLevels);
    EXPECT_EQ(app.mixer().appMixer().levels.size(), 1u) << "memory keeps the levels";
    EXPECT_TRUE(app.output().mutedDeviceUIDs().empty());

    app.output().setMutedDeviceUIDs({QStringLiteral("Speakers_UID")});
    app.flushOnTerminate();
    QFile f(statePath());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The raw bytes are searched, so the device would be found under whatever key it had been
    // stored.
    EXPECT_FALSE(f.readAll().contains("Speakers_UID"));
}

// The undo step must reach back to the value before the first edit of the burst: ten edits from 1
// to 10 undo to 0, not to 9. Undo and redo have to go through the same push as an edit, or the
// stage would keep the old sound while the state shows the new one.
TEST_F(AppStateTest, ABurstOfEqualizerEditsUndoesAsOneStepAndTheEngineFollows) {
    AppState& app = make();
    platform::undo::UndoManager undo;
    app.equalizer().setUndoManager(&undo);
    const EQStage& stage = *app.engine().eqStage();
    const auto setBass = [&](double db) {
        EQState eq = app.equalizer().eq();
        eq.basic.bassDB = db;
        app.equalizer().setEQ(eq);
        clock.runPending(); // ends this main-queue turn
    };

    for (int i = 1; i <= 10; ++i) {
        setBass(i);
        // A gap of 0.1 s is shorter than the quiet period that ends a burst, so the ten edits stay
        // together although each has its own queue turn.
        clock.advance(Seconds(0.1));
    }
    ASSERT_TRUE(undo.canUndo());
    EXPECT_EQ(undo.undoActionName(), QStringLiteral("Equalizer Change"));

    undo.undo();
    EXPECT_DOUBLE_EQ(app.equalizer().eq().basic.bassDB, 0.0);
    EXPECT_DOUBLE_EQ(stage.basic().bassDB(), 0.0);
    EXPECT_FALSE(undo.canUndo()) << "the burst was one step";

    undo.redo();
    EXPECT_DOUBLE_EQ(app.equalizer().eq().basic.bassDB, 10.0);
    EXPECT_DOUBLE_EQ(stage.basic().bassDB(), 10.0);

    // After the quiet period a new edit opens a second step.
    clock.advance(Seconds(0.8));
    // The redo left 10, so the steps are now 0 to 10 and 10 to -4; the first undo gives 10 and the
    // second gives 0.
    setBass(-4.0);
    undo.undo();
    EXPECT_DOUBLE_EQ(app.equalizer().eq().basic.bassDB, 10.0);
    ASSERT_TRUE(undo.canUndo());
    undo.undo();
    EXPECT_DOUBLE_EQ(app.equalizer().eq().basic.bassDB, 0.0);
}

TEST_F(AppStateTest, ExternalStateChangesNotifyButNeitherPushNorSaveNorRecordUndo) {
    AppState& app = make();
    platform::undo::UndoManager undo;
    app.equalizer().setUndoManager(&undo);
    // A marker in the stage: a push of the section, whose bass becomes 6, would replace it.
    app.engine().eqStage()->setBasic(-99.0, 0.0, 0.0);
    const auto spy = countEmissions(app.equalizer(), &EqualizerController::eqChanged);

    // The flag covers just the assignment and must be lowered again, since edits made while it is
    // up are neither pushed nor saved.
    app.setApplyingExternalState(true);
    EQState eq = app.equalizer().eq();
    eq.basic.bassDB = 6.0;
    app.equalizer().setEQ(eq);
    app.setApplyingExternalState(false);
    // Ends the queue turn, so an undo step that is recorded late would be there for the check
    // below.
    clock.runPending();

    EXPECT_EQ(*spy, 1);
    EXPECT_DOUBLE_EQ(app.engine().eqStage()->basic().bassDB(), -99.0);
    EXPECT_FALSE(app.hasPendingSave());
    EXPECT_FALSE(undo.canUndo());
}

// Compare must silence the stages without altering the saved sections, because switching it off
// again restores them from there.
TEST_F(AppStateTest, CompareSwitchesEveryProcessingSectionOffAndBack) {
    PersistedState saved;
    saved.correction.isEnabled = true;
    saved.separateLR.isEnabled = true;
    saved.convolution.isEnabled = true;
    AppState& app = makeFrom(saved);
    const auto processing = [&] {
        // Bypass is the opposite of the other three flags and is negated, so true means that a
        // stage is processing in all four places.
        return std::vector<bool>{
            !app.engine().eqStage()->isBypassed(), app.engine().eqStage()->isCorrectionEnabled(),
            app.engine().separateLR()->isEnabled, app.engine().convolution()->isEnabled()};
    };
    EXPECT_EQ(processing(), std::vector<bool>(4, true));
    app.setComparing(true);
    EXPECT_EQ(processing(), std::vector<bool>(4, false));
    app.setComparing(false);
    EXPECT_EQ(processing(), std::vector<bool>(4, true));
}

// Gain becomes a linear factor of 10^(dB/20) after being limited to 24 dB either way. So -30 dB
// gives the same 0.063 as -24 dB, and 30 dB gives 10^1.2, about 15.85.
TEST_F(AppStateTest, ConvolutionGainIsLimitedTo24dBEitherWay) {
    const struct {
        double gainDB;
        double factor;
    } cases[] = {
        {-30.0, 0.06309573444801933},      {-24.0, 0.06309573444801933},        {0.0, 1.0},
        {6.0, std::pow(10.0, 6.0 / 20.0)}, {30.0, std::pow(10.0, 24.0 / 20.0)},
    };
    AppState& app = make();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gainDB);
        ConvolutionProfile profile;
        profile.fileName = QStringLiteral("absent.wav");
        profile.gainDB = c.gainDB;
        ConvolutionState conv;
        conv.profiles = {profile};
        conv.activeProfileID = profile.id;
        app.effects().setConvolution(conv);
        // The gain is set even though the impulse file does not exist, so the limit can be tested
        // without audio data. The effect keeps a float, hence the float comparison.
        EXPECT_FLOAT_EQ(app.engine().convolution()->targetWetGain(), float(c.factor));
        EXPECT_FALSE(app.effects().loadedImpulseFileName().has_value())
            << "a missing file loads nothing";
        EXPECT_FALSE(app.effects().convolutionImpulseInfo().has_value());
    }
}

// With no bands the curve's peak equals the preamp, which makes the trims easy to work out.
// Matching takes the negated level, held within 12 dB: a preamp of 20 gives -12, not -20. The
// guard has no such limit and cuts the full 24. In the last row matching lifts -6 by 6 to a peak
// of 0, so the guard finds nothing to cut.
TEST_F(AppStateTest, EqualizerTrimFollowsMatchLoudnessAndTheHeadroomGuard) {
    const struct {
        const char* name;
        double preampDB;
        bool matchLoudness;
        bool headroomGuard;
        double trimDB;
    } cases[] = {
        {"match off", 6.0, false, false, 0.0},
        {"match on", 6.0, true, false, -6.0},
        {"match stops at -12 dB", 20.0, true, false, -12.0},
        {"match stops at +12 dB", -20.0, true, false, 12.0},
        {"guard alone", 6.0, false, true, -6.0},
        {"guard at the largest preamp", 24.0, false, true, -24.0},
        {"guard never lifts above the match trim", -6.0, true, true, 6.0},
    };
    AppState& app = make();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EQState eq;
        eq.mode = EQMode::expert;
        eq.expert.preampDB = c.preampDB;
        eq.matchLoudness = c.matchLoudness;
        eq.headroomGuard = c.headroomGuard;
        app.equalizer().setEQ(eq);
        EXPECT_NEAR(app.engine().eqStage()->matchTrimDB(), c.trimDB, 1e-9);
        // The reported peak is that of the curve before the trim, so it follows the preamp in all
        // rows.
        EXPECT_NEAR(app.equalizer().peakGainDB(), c.preampDB, 1e-9);
    }
}

// The correction sits before the equalizer in what the match trim evens out, so a change
// of the correction alone must move the trim.
TEST_F(AppStateTest, ACorrectionChangeRefreshesTheMatchTrim) {
    AppState& app = make();
    EQState eq;
    eq.mode = EQMode::expert;
    eq.matchLoudness = true;
    app.equalizer().setEQ(eq);
    // The equalizer is flat and the correction is still off, so the trim starts at zero and later
    // movement comes from the correction.
    ASSERT_NEAR(app.engine().eqStage()->matchTrimDB(), 0.0, 1e-9);

    CorrectionState correction;
    correction.isEnabled = true;
    correction.params.preampDB = 6.0;
    app.presets().setCorrection(correction);
    EXPECT_NEAR(app.engine().eqStage()->matchTrimDB(), -6.0, 1e-9);

    // The 6 dB preamp stays in the parameters; switching the layer off must be enough to take it
    // out of the trim.
    correction.isEnabled = false;
    app.presets().setCorrection(correction);
    EXPECT_NEAR(app.engine().eqStage()->matchTrimDB(), 0.0, 1e-9);
}

// Compare bypasses the stages, so if it outlived the main switch they would stay bypassed with
// nothing being compared.
TEST_F(AppStateTest, TurningProcessingOffEndsCompare) {
    AppState& app = make();
    app.setEnabled(true);
    app.setComparing(true);
    ASSERT_TRUE(app.engine().eqStage()->isBypassed());
    // Counting starts after compare was switched on, so the single notice belongs to its end.
    const auto notices = countEmissions(app, &AppState::isComparingChanged);
    app.setEnabled(false);
    EXPECT_FALSE(app.isComparing());
    EXPECT_EQ(*notices, 1);
    EXPECT_FALSE(app.engine().eqStage()->isBypassed()) << "the stages take their own state back";
}

// The name is joined to the library folder, so anything that could point elsewhere is refused: an
// empty name, the dot names and both kinds of slash, the backslash on all platforms. Control
// characters such as a tab are refused as well.
TEST_F(AppStateTest, ImpulseNamesNeverLeaveTheLibraryFolder) {
    AppState& app = make();
    for (const QString& bad :
         {QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("a/b.wav"),
          QStringLiteral("..\\x.wav"), QStringLiteral("tab\there.wav")}) {
        SCOPED_TRACE(bad.toStdString());
        EXPECT_FALSE(app.effects().impulseFileURL(bad).has_value());
    }
    EXPECT_EQ(app.effects().impulseFileURL(QStringLiteral("room.wav")),
              QDir(app.effects().impulsesDirectory()).filePath(QStringLiteral("room.wav")));
}

} // namespace
} // namespace tavrin
