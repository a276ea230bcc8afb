/*
 * Exercises the equalizer commands of AppState: editing gains and bands, switching modes and A/B
 * slots, importing, resetting and undoing. Tests send commands through EqualizerController and
 * compare the stored EQState, and in places the engine's EQStage, with the expected values, while
 * a count of eqChanged shows whether a command was taken as a change. Finite values are clamped,
 * input that changes nothing emits nothing, and the three modes keep separate curves. Undo steps
 * depend on time, so the undo tests move the fixture's clock or run its pending work between
 * edits.
 */
#include "AppStateFixture.h"
#include "audioengine/AudioEngine.h"
#include "engine/effects/EQStage.h"
#include "platform/undo/UndoManager.h"
#include "support/TestValues.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace tavrin {
namespace {

using platform::dispatch::Seconds;
using test::AppStateTest;
using test::countEmissions;
using test::peak;

using ::tavrin::test::kInf;
using ::tavrin::test::kNaN;

// One row of the clamp test: command sends a raw value and field reads back the one number that
// should equal expected, so a single loop can check fields of different curves.
struct FieldCase {
    const char* name;
    std::function<void(AppState&)> command;
    std::function<double(const EQState&)> field;
    double expected;
};

// Limits differ by field: 24 dB for the gains and the expert preamp, 12 for the advanced preamp, 6
// for the tilt. The comparison with the stored value uses the clamped number: 30 is stored as 24,
// and a second 30 becomes 24 again and emits nothing.
TEST_F(AppStateTest, FieldCommandsClampAndStoreOnce) {
    const std::vector<FieldCase> cases = {
        {"basic bass", [](AppState& a) { a.equalizer().setBasicGain(30.0, 0); },
         [](const EQState& e) { return e.basic.bassDB; }, 24.0},
        {"basic mids", [](AppState& a) { a.equalizer().setBasicGain(-5.0, 1); },
         [](const EQState& e) { return e.basic.midsDB; }, -5.0},
        {"basic index above 2 is treble", [](AppState& a) { a.equalizer().setBasicGain(-40.0, 7); },
         [](const EQState& e) { return e.basic.trebleDB; }, -24.0},
        {"advanced band 9", [](AppState& a) { a.equalizer().setAdvancedGain(25.0, 9); },
         [](const EQState& e) { return e.advanced.gainsDB[9]; }, 24.0},
        {"advanced preamp", [](AppState& a) { a.equalizer().setAdvancedPreamp(-20.0); },
         [](const EQState& e) { return e.advanced.preampDB; }, -12.0},
        {"expert preamp", [](AppState& a) { a.equalizer().setExpertPreamp(30.0); },
         [](const EQState& e) { return e.expert.preampDB; }, 24.0},
        {"tilt bass", [](AppState& a) { a.equalizer().setPreferenceTilt(-9.0, 2.0); },
         [](const EQState& e) { return e.tiltBassDB; }, -6.0},
    };
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row needs a new AppState, or a save left pending by an earlier row would satisfy
        // the check below.
        state.reset();
        AppState& app = make();
        const auto notices = countEmissions(app.equalizer(), &EqualizerController::eqChanged);
        c.command(app);
        EXPECT_DOUBLE_EQ(c.field(app.equalizer().eq()), c.expected);
        EXPECT_EQ(*notices, 1);
        EXPECT_TRUE(app.hasPendingSave());
        c.command(app); // the same again changes nothing
        EXPECT_EQ(*notices, 1);
    }
}

// Non-finite numbers are refused, not clamped, and one NaN refuses the whole tilt pair, so the
// valid 1.0 is not stored either. Negative indexes are refused and advanced ones end at 9, whereas
// a basic index above 2 counts as treble.
TEST_F(AppStateTest, NonFiniteNumbersAndBadIndexesAreIgnored) {
    AppState& app = make();
    const auto notices = countEmissions(app.equalizer(), &EqualizerController::eqChanged);
    app.equalizer().setBasicGain(kNaN, 0);
    app.equalizer().setBasicGain(kInf, 1);
    app.equalizer().setBasicGain(3.0, -1);
    app.equalizer().setAdvancedGain(3.0, 10);
    app.equalizer().setAdvancedGain(3.0, -1);
    app.equalizer().setAdvancedGain(kNaN, 2);
    app.equalizer().setAdvancedPreamp(-kInf);
    app.equalizer().setExpertPreamp(kNaN);
    app.equalizer().setPreferenceTilt(kNaN, 1.0);
    EXPECT_EQ(*notices, 0);
    EXPECT_EQ(app.equalizer().eq(), EQState{});
    EXPECT_FALSE(app.hasPendingSave());
}

TEST_F(AppStateTest, BasicGainReachesTheStageAndTheSummedResponse) {
    AppState& app = make();
    app.equalizer().setBasicGain(6.0, 1);
    EXPECT_DOUBLE_EQ(app.engine().eqStage()->basic().midsDB(), 6.0);
    // Bass and treble are flat, so nearly the whole 6 dB at 1 kHz must come from the mids band.
    EXPECT_NEAR(app.equalizer().eqResponseDB(1000.0, 48000.0), 6.0, 0.05);
    app.equalizer().setEQBypassed(true);
    EXPECT_TRUE(app.engine().eqStage()->isBypassed());
    EXPECT_DOUBLE_EQ(app.equalizer().eqResponseDB(1000.0, 48000.0), 0.0)
        << "bypass leaves the correction only";
}

TEST_F(AppStateTest, ExpertBandCommandsFindTheBandByIdAndKeepTheLimits) {
    AppState& app = make();
    std::vector<ParametricBand> many;
    for (int i = 0; i < 30; ++i)
        many.push_back(peak(100.0 + i * 100.0, 1.0));
    // A list that is too long is cut to its limit, not refused as a whole.
    app.equalizer().setExpertBands(many);
    ASSERT_EQ(app.equalizer().eq().expert.bands.size(), 24u) << "at most 24 bands";

    // Copied out of the list, because the band it names is removed at the end of the test.
    const QUuid first = app.equalizer().eq().expert.bands[0].id;
    app.equalizer().setExpertBandDynamicThreshold(-100.0, first);
    EXPECT_DOUBLE_EQ(app.equalizer().eq().expert.bands[0].dynThresholdDB, -60.0);
    app.equalizer().setExpertBandEnabled(false, first);
    EXPECT_FALSE(app.equalizer().eq().expert.bands[0].isEnabled);

    // The copy keeps the band's id, by which updateExpertBand finds the entry to replace.
    ParametricBand loud = app.equalizer().eq().expert.bands[1];
    loud.gainDB = 99.0;
    app.equalizer().updateExpertBand(loud);
    EXPECT_DOUBLE_EQ(app.equalizer().eq().expert.bands[1].gainDB, 24.0)
        << "an updated band is clamped";

    const auto notices = countEmissions(app.equalizer(), &EqualizerController::eqChanged);
    // A new random id matches no band. The third call hands back the very list that is stored, ids
    // included, so it compares equal.
    app.equalizer().setExpertBandSoloed(true, QUuid::createUuid());
    app.equalizer().removeExpertBand(QUuid::createUuid());
    app.equalizer().setExpertBands(app.equalizer().eq().expert.bands);
    EXPECT_EQ(*notices, 0) << "an unknown id or the same list changes nothing";

    app.equalizer().removeExpertBand(first);
    EXPECT_EQ(app.equalizer().eq().expert.bands.size(), 23u);
    EXPECT_EQ(*notices, 1);
}

// addExpertBand returns the band as stored, after clamping, or nothing when it refuses. Frequency
// is held to 20 to 20000 Hz, gain to 24 dB either way and Q to 0.1 to 24, so the second row asks
// for 5 Hz, -40 dB and 0.01 and gets 20, -24 and 0.1.
TEST_F(AppStateTest, AddingAnExpertBandClampsItAndStopsAtTwentyFour) {
    AppState& app = make();
    EqualizerController& eq = app.equalizer();
    eq.setExpertPreamp(-3);
    const struct {
        FilterType type;
        double frequency, gainDB, q;
        double wantFrequency, wantGainDB, wantQ;
    } cases[] = {
        {FilterType::lowShelf, 80, 6, 0.7, 80, 6, 0.7},
        {FilterType::peaking, 5, -40, 0.01, 20, -24, 0.1},
        {FilterType::highShelf, 30000, 30, 50, 20000, 24, 24},
    };
    for (const auto& c : cases) {
        const auto before = eq.eq().expert.bands.size();
        const auto band = eq.addExpertBand(c.type, c.frequency, c.gainDB, c.q);
        ASSERT_TRUE(band);
        ASSERT_EQ(eq.eq().expert.bands.size(), before + 1);
        EXPECT_EQ(eq.eq().expert.bands.back(), *band) << "appended as returned";
        EXPECT_EQ(band->type, c.type);
        EXPECT_DOUBLE_EQ(band->frequency, c.wantFrequency);
        EXPECT_DOUBLE_EQ(band->gainDB, c.wantGainDB);
        EXPECT_DOUBLE_EQ(band->q, c.wantQ);
        EXPECT_EQ(band->bandwidthUnit, BandwidthUnit::q);
        EXPECT_TRUE(band->isEnabled);
        EXPECT_FALSE(band->isSoloed || band->isDynamic || band->color);
        EXPECT_DOUBLE_EQ(band->dynThresholdDB, -24.0);
    }
    EXPECT_NE(eq.eq().expert.bands[0].id, eq.eq().expert.bands[1].id) << "each band its own id";
    EXPECT_DOUBLE_EQ(eq.eq().expert.preampDB, -3.0) << "the preamp stays";
    EXPECT_EQ(app.engine().eqStage()->expert().params(), eq.eq().expert.curve())
        << "the engine has them";

    const auto notices = countEmissions(eq, &EqualizerController::eqChanged);
    // One non-finite argument is enough to refuse the band, while the finite ones out of range
    // were clamped above.
    EXPECT_FALSE(eq.addExpertBand(FilterType::peaking, kNaN, 0, 1));
    EXPECT_FALSE(eq.addExpertBand(FilterType::peaking, 1000, kInf, 1));
    EXPECT_EQ(*notices, 0);
    // Fills the list from 3 bands to 24. The ASSERT also protects the loop: after a refused add
    // the size would stop growing and the loop would not end.
    while (eq.eq().expert.bands.size() < 24)
        ASSERT_TRUE(eq.addExpertBand(FilterType::peaking, 1000, 0, 1));
    *notices = 0;
    EXPECT_FALSE(eq.addExpertBand(FilterType::peaking, 1000, 0, 1)) << "none past 24";
    EXPECT_EQ(eq.eq().expert.bands.size(), 24u);
    EXPECT_EQ(*notices, 0);
}

// A mode's curve is filled from the mode being left only while it is flat. Once it holds something
// it is kept, so switching back and forth loses no work.
TEST_F(AppStateTest, SwitchingModeSeedsAFlatTargetAndNeverOverwritesAnEditedOne) {
    AppState& app = make();
    app.equalizer().setBasicGain(6.0, 0); // bass shelf in basic mode
    app.equalizer().setEQMode(EQMode::advanced);
    EXPECT_EQ(app.equalizer().eq().mode, EQMode::advanced);
    EXPECT_GT(app.equalizer().eq().advanced.gainsDB[0], 3.0) << "the lowest band carries the bass";
    EXPECT_NEAR(app.equalizer().eq().advanced.gainsDB[9], 0.0, 0.5);

    // The advanced curve is no longer flat: going back and forth keeps both curves.
    app.equalizer().setEQMode(EQMode::basic);
    EXPECT_DOUBLE_EQ(app.equalizer().eq().basic.bassDB, 6.0);
    const auto advanced = app.equalizer().eq().advanced;
    // Changes the curve being left, so a second seeding would show: advanced must keep what came
    // from 6 dB, not take on -3 dB.
    app.equalizer().setBasicGain(-3.0, 0);
    app.equalizer().setEQMode(EQMode::advanced);
    EXPECT_EQ(app.equalizer().eq().advanced, advanced);
}

TEST_F(AppStateTest, ResetTouchesOnlyTheCurrentModesCurve) {
    AppState& app = make();
    // Both curves are edited before the switch, so the advanced one is not flat and is not seeded
    // from basic.
    app.equalizer().setBasicGain(4.0, 2);
    app.equalizer().setAdvancedGain(5.0, 3);
    app.equalizer().setEQMode(EQMode::advanced);
    app.equalizer().resetEQ();
    EXPECT_EQ(app.equalizer().eq().advanced, AdvancedEQParams{});
    EXPECT_DOUBLE_EQ(app.equalizer().eq().basic.trebleDB, 4.0);

    // Advanced has just been reset and expert was not edited, so the three calls find nothing to
    // do. Basic still holds 4 dB of treble, which resetEQ must pass over in advanced mode.
    const auto notices = countEmissions(app.equalizer(), &EqualizerController::eqChanged);
    app.equalizer().resetEQ();
    app.equalizer().resetAdvancedEQ();
    app.equalizer().resetExpertEQ();
    EXPECT_EQ(*notices, 0) << "already flat";
}

TEST_F(AppStateTest, AdvancedCurveKeepsTheStoredPreampWhenNoneIsGiven) {
    AppState& app = make();
    app.equalizer().setAdvancedPreamp(-4.0);
    // A list shorter than ten gains is padded with zeros and its values are clamped: 1 and 30
    // become 1, 24 and eight zeros.
    app.equalizer().applyAdvancedCurve({1.0, 30.0}, std::nullopt);
    EXPECT_EQ(app.equalizer().eq().mode, EQMode::advanced);
    EXPECT_EQ(app.equalizer().eq().advanced.gainsDB,
              (std::vector<double>{1.0, 24.0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_DOUBLE_EQ(app.equalizer().eq().advanced.preampDB, -4.0);
    // A preamp that is given replaces the stored one after clamping, here 20 to 12, even when the
    // gain list is empty.
    app.equalizer().applyAdvancedCurve({}, 20.0);
    EXPECT_DOUBLE_EQ(app.equalizer().eq().advanced.preampDB, 12.0);
}

TEST_F(AppStateTest, AnImportedCurveIsHeardWhateverTheEqualizerWasDoing) {
    AppState& app = make();
    ExpertEQParams imported;
    imported.bands.resize(2);
    imported.bands[1].gainDB = 40.0;
    imported.preampDB = -3.0;
    for (const EQMode before : {EQMode::basic, EQMode::advanced, EQMode::expert}) {
        // Only mode and bypass differ from the live state, so the import alone must lift the
        // bypass and pick the mode. In the pass where the mode already matches, the bypass still
        // has to go.
        EQState off = app.equalizer().eq();
        off.mode = before;
        off.isBypassed = true;
        app.equalizer().setEQ(off);

        app.equalizer().importExpertCurve(imported);
        EXPECT_FALSE(app.equalizer().eq().isBypassed);
        EXPECT_EQ(app.equalizer().eq().mode, EQMode::expert);
        ASSERT_EQ(app.equalizer().eq().expert.bands.size(), 2U);
        EXPECT_DOUBLE_EQ(app.equalizer().eq().expert.bands[1].gainDB, 24.0) << "clamped";
        EXPECT_DOUBLE_EQ(app.equalizer().eq().expert.preampDB, -3.0);

        // Set up again, because the expert import has just lifted the bypass and may have changed
        // the mode.
        off = app.equalizer().eq();
        off.mode = before;
        off.isBypassed = true;
        app.equalizer().setEQ(off);
        app.equalizer().importAdvancedCurve({2.0, -1.0}, -2.0);
        EXPECT_FALSE(app.equalizer().eq().isBypassed);
        EXPECT_EQ(app.equalizer().eq().mode, EQMode::advanced);
        EXPECT_EQ(app.equalizer().eq().advanced.gainsDB,
                  (std::vector<double>{2.0, -1.0, 0, 0, 0, 0, 0, 0, 0, 0}));
    }
}

TEST_F(AppStateTest, PreferenceTiltKeepsTheHeadphoneMarkOtherEditsClearIt) {
    AppState& app = make();
    app.presets().setAppliedHeadphoneID(QStringLiteral("hd600"));
    // Tilt has its own fields in EQState and reaches the stage as system bass, so the preset's
    // curve is untouched. The basic gain below belongs to a curve, and moving it from 0 to 1 dB
    // drops the mark.
    app.equalizer().setPreferenceTilt(2.0, -1.0);
    EXPECT_EQ(app.presets().appliedHeadphoneID(), QStringLiteral("hd600"));
    EXPECT_DOUBLE_EQ(app.engine().eqStage()->systemBassDB(), 2.0);
    app.equalizer().setBasicGain(1.0, 0);
    EXPECT_FALSE(app.presets().appliedHeadphoneID().has_value());
}

TEST_F(AppStateTest, SwitchingABSlotsSwapsCurvesAndUndoesAsOneStep) {
    AppState& app = make();
    platform::undo::UndoManager undo;
    app.equalizer().setUndoManager(&undo);
    app.equalizer().setBasicGain(5.0, 0);
    // Longer than the quiet period, so the first edit is closed as its own undo step before the
    // switch.
    clock.advance(Seconds(1.0));

    // The empty other slot starts as a copy of the live curve.
    app.equalizer().selectABSlot(EQABState::Slot::b);
    clock.runPending();
    EXPECT_EQ(app.equalizer().eqAB().activeSlot, EQABState::Slot::b);
    EXPECT_DOUBLE_EQ(app.equalizer().eq().basic.bassDB, 5.0);

    app.equalizer().setBasicGain(-2.0, 0); // slot b differs now
    clock.runPending();
    // Swaps the two curves: the 5 dB of slot a goes live and the -2 dB of slot b moves to
    // inactive.
    app.equalizer().selectABSlot(EQABState::Slot::a);
    clock.runPending();
    EXPECT_DOUBLE_EQ(app.equalizer().eq().basic.bassDB, 5.0);
    EXPECT_DOUBLE_EQ(app.engine().eqStage()->basic().bassDB(), 5.0);
    ASSERT_TRUE(app.equalizer().eqAB().inactive.has_value());
    EXPECT_DOUBLE_EQ(app.equalizer().eqAB().inactive->basic.bassDB, -2.0);

    // One undo takes back slot and curve together, in the state and in the engine. As separate
    // steps they could leave slot b active with the curve of a.
    undo.undo();
    EXPECT_EQ(app.equalizer().eqAB().activeSlot, EQABState::Slot::b);
    EXPECT_DOUBLE_EQ(app.equalizer().eq().basic.bassDB, -2.0);
    EXPECT_DOUBLE_EQ(app.engine().eqStage()->basic().bassDB(), -2.0);
    undo.redo();
    EXPECT_EQ(app.equalizer().eqAB().activeSlot, EQABState::Slot::a);
    EXPECT_DOUBLE_EQ(app.equalizer().eq().basic.bassDB, 5.0);
}

// Bursts close by time alone: edits closer than the quiet period are one undo step, a
// pause just longer than it starts the next.
TEST_F(AppStateTest, EqualizerEditsCloserThanTheQuietPeriodUndoAsOneStep) {
    AppState& app = make();
    platform::undo::UndoManager undo;
    app.equalizer().setUndoManager(&undo);
    // Edits fall at 0, 0.68, 1.36 and 2.08 s. The first three together span more than the quiet
    // period, yet they form one step because each edit restarts the wait; only the 0.72 s gap is
    // long enough to end it.
    app.equalizer().setBasicGain(1.0, 0);
    clock.advance(Seconds(0.68));
    app.equalizer().setBasicGain(2.0, 0);
    clock.advance(Seconds(0.68));
    app.equalizer().setBasicGain(3.0, 0);
    clock.advance(Seconds(0.72));
    app.equalizer().setBasicGain(4.0, 0);

    undo.undo();
    EXPECT_DOUBLE_EQ(app.equalizer().eq().basic.bassDB, 3.0) << "the pause closed the burst";
    undo.undo();
    EXPECT_DOUBLE_EQ(app.equalizer().eq().basic.bassDB, 0.0) << "the close edits were one step";
    EXPECT_FALSE(undo.canUndo());
}

// A switch never joins the edits around it, however quickly they come: each edit and
// each switch undoes on its own. (Each action is its own turn of the main queue.)
TEST_F(AppStateTest, AnABSwitchClosesTheUndoBurstAroundIt) {
    AppState& app = make();
    platform::undo::UndoManager undo;
    app.equalizer().setUndoManager(&undo);
    // Slot a gets 5, b starts as its copy and is changed to -2, then a returns with 5 and is
    // changed to 7.
    const std::vector<std::function<void()>> actions = {
        [&] { app.equalizer().setBasicGain(5.0, 0); },
        [&] { app.equalizer().selectABSlot(EQABState::Slot::b); },
        [&] { app.equalizer().setBasicGain(-2.0, 0); },
        [&] { app.equalizer().selectABSlot(EQABState::Slot::a); },
        [&] { app.equalizer().setBasicGain(7.0, 0); },
    };
    for (const auto& action : actions) {
        action();
        // Runs pending work without waiting out the quiet period, so a pause cannot be what
        // separates the steps.
        clock.runPending();
    }
    // Slot and bass after each undo, newest action first: the edit to 7 returns to 5, the switch
    // returns to b at -2, its edit to the copied 5, the first switch to a at 5, and the first edit
    // to 0.
    const std::vector<std::pair<EQABState::Slot, double>> steps = {
        {EQABState::Slot::a, 5.0}, {EQABState::Slot::b, -2.0}, {EQABState::Slot::b, 5.0},
        {EQABState::Slot::a, 5.0}, {EQABState::Slot::a, 0.0},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(undo.canUndo());
        undo.undo();
        EXPECT_EQ(app.equalizer().eqAB().activeSlot, steps[i].first);
        EXPECT_DOUBLE_EQ(app.equalizer().eq().basic.bassDB, steps[i].second);
    }
    EXPECT_FALSE(undo.canUndo());
}

TEST_F(AppStateTest, ResetInEveryModeLeavesTheOtherModesCurves) {
    AppState& app = make();
    // All three curves hold an edit, so a reset that reached too far would show.
    EQState edited;
    edited.basic.bassDB = 3.0;
    edited.advanced.gainsDB[4] = -2.0;
    edited.expert.bands = {peak(1000.0, 4.0)};
    for (const EQMode mode : {EQMode::basic, EQMode::advanced, EQMode::expert}) {
        SCOPED_TRACE(int(mode));
        EQState start = edited;
        start.mode = mode;
        // Also puts back the curve that the previous pass reset, so each pass starts from the same
        // three edits.
        app.equalizer().setEQ(start);
        app.equalizer().resetEQ();
        const EQState& after = app.equalizer().eq();
        EXPECT_EQ(after.mode, mode);
        EXPECT_EQ(after.basic, mode == EQMode::basic ? BasicEQParams{} : edited.basic);
        EXPECT_EQ(after.advanced, mode == EQMode::advanced ? AdvancedEQParams{} : edited.advanced);
        // The expert edit is a band, so the list must be empty exactly when expert was the mode
        // reset.
        EXPECT_EQ(after.expert.bands.empty(), mode == EQMode::expert);
    }
}

// Seeding samples the old curve at 48 kHz whatever the engine runs at; near the top band
// the rate shows, so the seeded band must be the 48 kHz value and not a neighbour's.
TEST_F(AppStateTest, SeedingAModeSamplesTheOldCurveAt48kHz) {
    const std::vector<double> top{AdvancedEQParams::centerFrequencies.back()};
    EQState basic;
    basic.basic.trebleDB = 8.0;
    const double at48k = basic.basicMagnitudesDB(top, 48000.0)[0];
    // Guards the test itself: unless the other rates give values more than 0.01 dB away, the 1e-9
    // comparison at the end could pass with the wrong rate.
    for (const double other : {44100.0, 96000.0})
        ASSERT_GT(std::abs(basic.basicMagnitudesDB(top, other)[0] - at48k), 0.01) << other;

    AppState& app = make();
    // Advanced is still flat in this state, so the switch that follows seeds it from the 8 dB of
    // treble.
    app.equalizer().setEQ(basic);
    app.equalizer().setEQMode(EQMode::advanced);
    EXPECT_NEAR(app.equalizer().eq().advanced.gainsDB.back(), at48k, 1e-9);
}

} // namespace
} // namespace tavrin
