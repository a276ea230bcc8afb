/*
 * Checks how a correction curve, taken from a headphone preset or a room measurement, travels from
 * AppState's controllers to the live EQStage and to the saved file. Many tests build an AppState
 * from a PersistedState, send a command through a controller or the measurement host, and read the
 * result back from the state and the engine. Saves are delayed, so the file is read only after the
 * fixture's clock has been moved. Tests that need a fresh AppState for each row reset the shared
 * state pointer first.
 */
#include "AppStatePresetsFixture.h"
#include "appstate/AppState.h"
#include "audioengine/AudioEngine.h"
#include "engine/effects/EQStage.h"
#include "engine/realtime/EngineInputSource.h"
#include "features/measurement/MeasurementHost.h"
#include "features/measurement/MeasurementSession.h"
#include "features/measurement/RoomMeasurement.h"
#include "platform/undo/UndoManager.h"
#include "state/filtertext/ParametricTextIO.h"

#include <QLocale>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <limits>

namespace tavrin {
namespace {

using test::AppStateTest;
using test::countEmissions;
using test::expertEQ;
using test::peak;
using D = PresetsController::HeadphoneApplyDestination;

HeadphoneEntry acmeOne() {
    HeadphoneEntry entry;
    entry.id = "acme-one";
    entry.brand = "Acme";
    entry.model = "One";
    entry.preampDB = -4.5;
    entry.filters = {{"LSC", 105.0, 5.5, 0.7}, {"PK", 3000.0, -3.0, 2.0}};
    return entry;
}

// Room labels spell out the month, so their expected text holds only under a known locale. The
// default locale is process-wide: it is saved before the change and put back afterwards, or later
// tests in the same binary would inherit US English.
class AppStateCorrectionTest : public AppStateTest {
protected:
    AppStateCorrectionTest()
        : previousLocale(QLocale()) {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    ~AppStateCorrectionTest() override { QLocale::setDefault(previousLocale); }

    QLocale previousLocale;
};

// The layer is held beside the user's equalizer and not mixed into it, so in each row the 800 Hz,
// 2 dB band must survive unchanged.
TEST_F(AppStateCorrectionTest, CorrectionCommandsReachTheLayerAndTheFile) {
    const ExpertEQParams headphoneCurve =
        ParametricTextIO::expertParams(acmeOne().filters, acmeOne().preampDB);
    ExpertEQParams room;
    room.bands = {peak(63.0, -7.0), peak(120.0, 3.0)};
    const EQState userEQ = expertEQ(800.0, 2.0);

    const struct Case {
        const char* name;
        std::function<void(AppState&)> act;
        bool layerOn;
        ExpertEQParams layer;
        QString label;
        std::optional<QString> sourceID;
        std::optional<QString> appliedHeadphone;
    } cases[] = {
        {"headphone as the layer",
         [](AppState& app) {
             app.presets().applyHeadphoneCorrection(acmeOne(), D::correctionLayer);
         },
         true, headphoneCurve, QStringLiteral("Acme One"), QStringLiteral("acme-one"),
         QStringLiteral("acme-one")},
        {"room correction", [&](AppState& app) { app.presets().applyRoomCorrection(room); }, true,
         room, PresetsController::roomCorrectionLabel(QDate::currentDate()), std::nullopt,
         std::nullopt},
        {"layer switched off",
         [](AppState& app) {
             app.presets().applyHeadphoneCorrection(acmeOne(), D::correctionLayer);
             // Switching off changes only isEnabled among the values checked: curve, label, source
             // and headphone mark stay, so the layer can return without choosing the preset again.
             app.presets().setCorrectionEnabled(false);
         },
         false, headphoneCurve, QStringLiteral("Acme One"), QStringLiteral("acme-one"),
         QStringLiteral("acme-one")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state.reset();
        PersistedState saved;
        saved.eq = userEQ;
        saved.correction.applyDestination = QStringLiteral("correctionLayer");
        AppState& app = makeFrom(saved);

        c.act(app);
        const CorrectionState& layer = app.presets().correction();
        EXPECT_EQ(layer.isEnabled, c.layerOn);
        EXPECT_EQ(layer.params.curve(), c.layer.curve());
        EXPECT_EQ(layer.label, c.label);
        EXPECT_EQ(layer.sourceID, c.sourceID);
        EXPECT_EQ(layer.applyDestination, QStringLiteral("correctionLayer"))
            << "the destination stays as the user left it";
        EXPECT_EQ(app.presets().appliedHeadphoneID(), c.appliedHeadphone);
        EXPECT_FALSE(app.presets().isApplyingHeadphonePreset());
        EXPECT_EQ(app.equalizer().eq(), userEQ) << "the user's equalizer is not touched";

        const EQStage& stage = *app.engine().eqStage();
        EXPECT_EQ(stage.isCorrectionEnabled(), c.layerOn);
        if (c.layerOn) {
            EXPECT_EQ(stage.correction().params(), c.layer.curve());
        }

        // The two steps straddle the 0.4 s save delay: at 0.39 s the file still differs from the
        // layer, at 0.41 s it matches. The row with two commands sends both at the same clock
        // time, so one wait covers them.
        advance(0.39);
        EXPECT_FALSE(onDisk()->correction == layer) << "not before 0.4 s";
        advance(0.02);
        EXPECT_EQ(onDisk()->correction, layer);
    }
}

// Replacing the equalizer has to make the preset heard at once, so the mode becomes expert and the
// saved bypass is lifted.
TEST_F(AppStateCorrectionTest, AHeadphoneReplacingTheEqualizerLoadsItClampedAndMarksIt) {
    PersistedState saved;
    saved.eq.isBypassed = true;
    saved.correction.isEnabled = true;
    saved.correction.label = QStringLiteral("Room");
    AppState& app = makeFrom(saved);
    auto marks =
        countEmissions(app.presets(), &PresetsController::isApplyingHeadphonePresetChanged);

    // Two filters from acmeOne, one at 60 dB, one with a NaN gain and thirty more make 34, past
    // maxBands. The equalizer keeps the first ones in order, so index 2 is the 60 dB filter,
    // clamped to 24, and index 3 the NaN one, which must come out finite.
    HeadphoneEntry wild = acmeOne();
    wild.preampDB = -100.0;
    wild.filters.push_back({"PK", 1000.0, 60.0, 1.0});
    wild.filters.push_back({"PK", 2000.0, std::numeric_limits<double>::quiet_NaN(), 1.0});
    for (int i = 0; i < 30; ++i)
        wild.filters.push_back({"PK", 100.0 + i, 1.0, 1.0});
    app.presets().applyHeadphoneCorrection(wild, D::replaceEqualizer);

    const EQState& eq = app.equalizer().eq();
    EXPECT_EQ(eq.mode, EQMode::expert);
    EXPECT_FALSE(eq.isBypassed);
    ASSERT_EQ(eq.expert.bands.size(), ExpertEQParams::maxBands);
    EXPECT_DOUBLE_EQ(eq.expert.preampDB, -24.0);
    EXPECT_DOUBLE_EQ(eq.expert.bands[2].gainDB, 24.0);
    EXPECT_TRUE(std::isfinite(eq.expert.bands[3].gainDB));
    EXPECT_EQ(app.engine().eqStage()->expert().params(), eq.expert.curve());
    EXPECT_FALSE(app.engine().eqStage()->isBypassed());
    // The pending import holds the entry before clamping, with all 34 filters, while the equalizer
    // holds the limited version. ASSERT is needed because the next lines dereference it.
    ASSERT_TRUE(app.presets().pendingExpertImport());
    EXPECT_EQ(app.presets().pendingExpertImport()->filters.size(), wild.filters.size())
        << "kept as given";
    EXPECT_DOUBLE_EQ(app.presets().pendingExpertImport()->preampDB, -100.0);
    EXPECT_EQ(app.presets().correction(), saved.correction) << "the layer is not touched";
    EXPECT_EQ(app.presets().appliedHeadphoneID(), QStringLiteral("acme-one"));
    EXPECT_EQ(*marks, 2) << "raised and lowered once";

    // Tilt is stored beside the expert curve and leaves the mark alone. Moving the preamp from -24
    // to -3 dB edits the curve itself, so it no longer counts as the preset.
    app.equalizer().setPreferenceTilt(2.0, -1.0);
    EXPECT_EQ(app.presets().appliedHeadphoneID(), QStringLiteral("acme-one"));
    app.equalizer().setExpertPreamp(-3.0);
    EXPECT_FALSE(app.presets().appliedHeadphoneID().has_value());
}

// The brand goes in front unless the model already starts with it as a whole word. In the third
// row the model only begins with the same letters inside a longer word, so it still gets the
// brand. An empty brand leaves no leading space.
TEST_F(AppStateCorrectionTest, TheLayerIsNamedOnceForBrandAndModel) {
    const struct {
        const char* brand;
        const char* model;
        const char* label;
    } cases[] = {
        {"Acme", "One", "Acme One"},
        {"Sennheiser", "Sennheiser HD 650", "Sennheiser HD 650"},
        {"Koss", "Kossack 2", "Koss Kossack 2"},
        {"", "Plain", "Plain"},
    };
    AppState& app = make();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        HeadphoneEntry entry = acmeOne();
        entry.brand = c.brand;
        entry.model = c.model;
        app.presets().applyHeadphoneCorrection(entry, D::correctionLayer);
        EXPECT_EQ(app.presets().correction().label, QString::fromUtf8(c.label));
    }
}

TEST_F(AppStateCorrectionTest, ARoomCorrectionIsLabelledWithTheDateAlone) {
    EXPECT_EQ(PresetsController::roomCorrectionLabel(QDate(2026, 12, 14)),
              QStringLiteral("Room measurement, Dec 14, 2026"));

    PersistedState saved;
    // Differs from the destination passed to the command below, so the later check shows that
    // neither the preset nor the room curve rewrites the user's stored choice.
    saved.correction.applyDestination = QStringLiteral("replaceEqualizer");
    AppState& app = makeFrom(saved);
    // Gives the room curve something to replace: it must clear the sourceID set here yet leave the
    // headphone mark.
    app.presets().applyHeadphoneCorrection(acmeOne(), D::correctionLayer);
    ExpertEQParams wild;
    // Both 40 dB and an infinite preamp end at 24 dB. This path clamps infinity, whereas
    // setMaxCorrectionHz refuses it.
    wild.bands = {peak(50.0, 40.0)};
    wild.preampDB = std::numeric_limits<double>::infinity();
    app.presets().applyRoomCorrection(wild);
    EXPECT_TRUE(app.presets().correction().label.startsWith(QStringLiteral("Room measurement, ")));
    EXPECT_FALSE(app.presets().correction().label.contains(u':')) << "no time of day";
    EXPECT_FALSE(app.presets().correction().sourceID.has_value());
    EXPECT_EQ(app.presets().correction().applyDestination, QStringLiteral("replaceEqualizer"));
    EXPECT_EQ(app.presets().appliedHeadphoneID(), QStringLiteral("acme-one")) << "the mark stays";
    EXPECT_DOUBLE_EQ(app.presets().correction().params.bands[0].gainDB, 24.0);
    EXPECT_DOUBLE_EQ(app.presets().correction().params.preampDB, 24.0);
}

// Comparing acts on the engine stage alone, so the persisted state, the save timer and the undo
// history must not notice it.
TEST_F(AppStateCorrectionTest, CompareDoesItsWorkOnceAndChangesNoSavedValue) {
    PersistedState saved;
    // The layer starts on and the equalizer starts unbypassed, so both must flip when comparing
    // begins and flip back when it ends.
    saved.correction.isEnabled = true;
    saved.eq = expertEQ(1000.0, 6.0);
    AppState& app = makeFrom(saved);
    platform::undo::UndoManager undo;
    app.equalizer().setUndoManager(&undo);
    auto changes = countEmissions(app, &AppState::isComparingChanged);
    const PersistedState before = app.makePersistedState();

    // Each value comes twice, and the repeat must emit nothing, so four calls give two changes.
    for (const bool on : {true, true, false, false}) {
        app.setComparing(on);
        EXPECT_EQ(app.engine().eqStage()->isBypassed(), on);
        EXPECT_EQ(app.engine().eqStage()->isCorrectionEnabled(), !on);
    }
    EXPECT_EQ(*changes, 2);
    EXPECT_EQ(app.makePersistedState(), before);
    EXPECT_FALSE(app.hasPendingSave());
    EXPECT_FALSE(undo.canUndo());
}

// A request is clamped to 100 to 20000 Hz and stored only if it moves the value by more than half
// a hertz: from 16000, 16000.4 is ignored and 16000.6 is kept. Clamping would turn infinity into
// 20000, so non-finite requests are refused instead.
TEST_F(AppStateCorrectionTest, MeasurementSettingsClampCompareAndSave) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct Case {
        const char* name;
        double storedHz;
        double requestedHz;
        double resultHz;
    } cases[] = {
        {"below the range", 400.0, 50.0, 100.0},
        {"above the range", 400.0, 30000.0, 20000.0},
        {"half a hertz is no change", 16000.0, 16000.4, 16000.0},
        {"more than half a hertz", 16000.0, 16000.6, 16000.6},
        {"not a number", 400.0, nan, 400.0},
        {"infinite", 400.0, inf, 400.0},
        {"minus infinity", 400.0, -inf, 400.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state.reset();
        PersistedState saved;
        saved.measurement.maxCorrectionHz = c.storedHz;
        AppState& app = makeFrom(saved);
        app.recording().setMaxCorrectionHz(c.requestedHz);
        EXPECT_EQ(app.recording().measurement().maxCorrectionHz, c.resultHz);
        EXPECT_EQ(app.hasPendingSave(), c.resultHz != c.storedHz);
    }

    // Goes on with the AppState of the last row, whose request was refused, so no save is pending
    // yet. The first call is a real change, the second a repeat.
    auto changes = countEmissions(state->recording(), &RecordingController::measurementChanged);
    state->recording().setRoomTarget(RoomTarget::flat);
    state->recording().setRoomTarget(RoomTarget::flat);
    EXPECT_EQ(*changes, 1);
    advance(0.41);
    EXPECT_EQ(onDisk()->measurement.target, RoomTarget::flat);
}

// The outcome of a read, good or failed, is kept until the path is chosen again or cleared.
// Rewriting the file below tells a kept outcome from a fresh read.
TEST_F(AppStateCorrectionTest, TheCalibrationFileIsReadOncePerPath) {
    AppState& app = make();
    EXPECT_FALSE(app.recording().loadMicCalibration().has_value()) << "no file chosen";

    const QString path = home.filePath("mic.txt");
    // The line starting with an asterisk is skipped, which leaves three points.
    test::writeFile(path, "* header\n20 -1.5\n1000 0\n20000 2.25\n");
    app.recording().setMicCalibrationFile(path);
    EXPECT_EQ(app.recording().measurement().calibrationPath, path);
    const auto first = app.recording().loadMicCalibration();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->points.size(), 3u);
    EXPECT_EQ(first->label, QStringLiteral("mic.txt"));

    test::writeFile(path, "50 1\n");
    EXPECT_EQ(app.recording().loadMicCalibration(), first)
        << "replaced on disk: the cached result stays";
    // The path is the same, but choosing it again drops the kept result, so the new content is
    // read and rejected.
    app.recording().setMicCalibrationFile(path);
    EXPECT_FALSE(app.recording().loadMicCalibration().has_value())
        << "one usable line is no calibration";
    // Two lines would be enough, as the end of the test shows, but the failure is already kept for
    // this path.
    test::writeFile(path, "50 1\n60 2\n");
    EXPECT_FALSE(app.recording().loadMicCalibration().has_value())
        << "a failed path is not read again";

    app.recording().clearMicCalibration();
    EXPECT_FALSE(app.recording().measurement().calibrationPath.has_value());
    EXPECT_FALSE(app.recording().loadMicCalibration().has_value());
    app.recording().setMicCalibrationFile(path);
    ASSERT_TRUE(app.recording().loadMicCalibration());
    EXPECT_EQ(app.recording().loadMicCalibration()->points.size(), 2u);
}

TEST_F(AppStateCorrectionTest, AFittedRoomCorrectionBecomesTheLayerTheEngineHears) {
    AppState& app = make();
    EXPECT_FALSE(app.recording().roomFitResult().has_value()) << "no takes";

    // A room with a 9 dB mode at 60 Hz, as the averaged takes would show it.
    const auto& f = RoomMeasurement::frequencies();
    std::vector<double> measured(f.size());
    // The bump is 9 dB at 60 Hz and falls off quickly: a quarter octave away the exponent is -1,
    // leaving about 3.3 dB, and a whole octave away it is -16, leaving practically nothing.
    for (std::size_t i = 0; i < f.size(); ++i)
        measured[i] = 9.0 * std::exp(-std::pow(std::log2(f[i] / 60.0) * 4.0, 2.0));
    // The mode lies inside the 25 to 400 Hz range and its 9 dB is under the 12 dB cut limit, so
    // the options leave the fit free to remove it.
    RoomFit::Options options;
    options.target = RoomTarget::flat;
    options.maxCorrectionHz = 400.0;
    options.minCorrectionHz = 25.0;
    options.maxBands = 8;
    options.maxBoostDB = 6.0;
    options.maxCutDB = 12.0;
    options.minImprovementDB = 0.15;
    const RoomFit::Result fit = RoomFit::fit(measured, options, 48000.0);
    ASSERT_FALSE(fit.params.bands.empty());

    app.presets().applyRoomCorrection(fit.params);
    EXPECT_TRUE(app.engine().eqStage()->isCorrectionEnabled());
    EXPECT_EQ(app.engine().eqStage()->correction().params(), fit.params.curve());
    // The user's equalizer is flat, so the summed response comes from the layer: more than 6 of
    // the 9 dB must be taken out.
    EXPECT_LT(app.equalizer().eqResponseDB(60.0, 48000.0), -6.0) << "the mode is cut";
}

// The range ends are cut to whole hertz, not rounded: 40.7 gives 40 and 249.9 gives 249. The error
// is rounded to one decimal, so 2.26 reads 2.3. Without bands the text uses neither, even with a
// worst error of 7 dB.
TEST_F(AppStateCorrectionTest, TheSummaryDescribesTheFit) {
    const auto result = [](std::size_t bands, double lower, double upper, double worstDB) {
        RoomFit::Result r;
        r.params.bands.assign(bands, peak(100.0, -3.0));
        r.correctedRange = {lower, upper};
        r.worstErrorDB = worstDB;
        return r;
    };
    const struct {
        RoomFit::Result fit;
        const char* text;
    } cases[] = {
        {result(3, 40.7, 249.9, 2.26),
         "3 filter(s) between 40 and 249 Hz. After correction the response stays within 2.3 dB "
         "of the target across that range."},
        {result(1, 25.0, 400.0, 0.04),
         "1 filter(s) between 25 and 400 Hz. After correction the response stays within 0.0 dB "
         "of the target across that range."},
        {result(0, 40.7, 249.9, 7.0),
         "Your room is already within tolerance of the target. No correction needed."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RecordingController::roomCorrectionSummary(c.fit), QString::fromUtf8(c.text));
}

/// A leg that never runs: only its identity matters here.
class IdleSource final : public ImmediateInputSource {
public:
    bool start(FrameRing*, double, std::int64_t) override { return true; }
    void stop() override {}
};

TEST_F(AppStateCorrectionTest, AMeasurementReachesTheEngineThroughTheState) {
    AppState& app = make();
    MeasurementHost& host = app.measurementHost();
    // The first call fetches the override function and the second runs it, giving the source in
    // use now. It is kept to check that withdrawing the sweep brings the same one back.
    const auto ordinary = app.engine().inputSourceOverride()();

    auto sweep = std::make_shared<IdleSource>();
    host.setMeasurementPlaybackSource(sweep);
    EXPECT_EQ(app.engine().inputSourceOverride()(), sweep) << "the sweep wins over every source";
    host.setMeasurementPlaybackSource(nullptr);
    EXPECT_EQ(app.engine().inputSourceOverride()(), ordinary);

    host.setComparing(true);
    EXPECT_TRUE(app.isComparing());
    EXPECT_TRUE(host.isComparing());
    host.setComparing(false);
    EXPECT_FALSE(app.isComparing());
    EXPECT_FALSE(host.isEngineRunning());
    EXPECT_EQ(host.chainSampleRate(), app.engine().chainRate());

    // Without a running engine a measurement is refused before it touches anything.
    std::optional<bool> answer;
    // The answer stays empty until the callback runs, so comparing it with false proves both that
    // the callback came and that it said no.
    app.recording().measurementSession().measure(host, app.recording().measurement(),
                                                 app.recording().loadMicCalibration(),
                                                 [&](bool took) { answer = took; });
    // Gives queued work its turn before the answer is read.
    clock.runPending();
    EXPECT_EQ(answer, false);
    EXPECT_FALSE(app.isComparing());
    EXPECT_EQ(app.measurementPlaybackSource(), nullptr);
}

} // namespace
} // namespace tavrin
