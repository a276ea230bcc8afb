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

struct FieldCase {
    const char* name;
    std::function<void(AppState&)> command;
    std::function<double(const EQState&)> field;
    double expected;
};

TEST_F(AppStateTest, FieldCommandsClampStoreAndReachTheEngine) {
    const std::vector<FieldCase> cases = {
        {"basic bass", [](AppState& a) { a.setBasicGain(30.0, 0); },
         [](const EQState& e) { return e.basic.bassDB; }, 24.0},
        {"basic mids", [](AppState& a) { a.setBasicGain(-5.0, 1); },
         [](const EQState& e) { return e.basic.midsDB; }, -5.0},
        {"basic index above 2 is treble", [](AppState& a) { a.setBasicGain(-40.0, 7); },
         [](const EQState& e) { return e.basic.trebleDB; }, -24.0},
        {"advanced band 9", [](AppState& a) { a.setAdvancedGain(25.0, 9); },
         [](const EQState& e) { return e.advanced.gainsDB[9]; }, 24.0},
        {"advanced preamp", [](AppState& a) { a.setAdvancedPreamp(-20.0); },
         [](const EQState& e) { return e.advanced.preampDB; }, -12.0},
        {"expert preamp", [](AppState& a) { a.setExpertPreamp(30.0); },
         [](const EQState& e) { return e.expert.preampDB; }, 24.0},
        {"tilt bass", [](AppState& a) { a.setPreferenceTilt(-9.0, 2.0); },
         [](const EQState& e) { return e.tiltBassDB; }, -6.0},
    };
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(c.name);
        state.reset();
        AppState& app = make();
        const auto notices = countEmissions(app, &AppState::eqChanged);
        c.command(app);
        EXPECT_DOUBLE_EQ(c.field(app.eq()), c.expected);
        EXPECT_EQ(*notices, 1);
        EXPECT_TRUE(app.hasPendingSave());
        c.command(app); // the same again changes nothing
        EXPECT_EQ(*notices, 1);
    }
}

TEST_F(AppStateTest, NonFiniteNumbersAndBadIndexesAreIgnored) {
    AppState& app = make();
    const auto notices = countEmissions(app, &AppState::eqChanged);
    app.setBasicGain(kNaN, 0);
    app.setBasicGain(kInf, 1);
    app.setBasicGain(3.0, -1);
    app.setAdvancedGain(3.0, 10);
    app.setAdvancedGain(3.0, -1);
    app.setAdvancedGain(kNaN, 2);
    app.setAdvancedPreamp(-kInf);
    app.setExpertPreamp(kNaN);
    app.setPreferenceTilt(kNaN, 1.0);
    EXPECT_EQ(*notices, 0);
    EXPECT_EQ(app.eq(), EQState{});
    EXPECT_FALSE(app.hasPendingSave());
}

TEST_F(AppStateTest, BasicGainReachesTheStageAndTheSummedResponse) {
    AppState& app = make();
    app.setBasicGain(6.0, 1);
    EXPECT_DOUBLE_EQ(app.engine().eqStage()->basic.midsDB, 6.0);
    EXPECT_NEAR(app.eqResponseDB(1000.0, 48000.0), 6.0, 0.05);
    app.setEQBypassed(true);
    EXPECT_TRUE(app.engine().eqStage()->isBypassed);
    EXPECT_DOUBLE_EQ(app.eqResponseDB(1000.0, 48000.0), 0.0) << "bypass leaves the correction only";
}

TEST_F(AppStateTest, ExpertBandCommandsFindTheBandByIdAndKeepTheLimits) {
    AppState& app = make();
    std::vector<ParametricBand> many;
    for (int i = 0; i < 30; ++i)
        many.push_back(peak(100.0 + i * 100.0, 1.0));
    app.setExpertBands(many);
    ASSERT_EQ(app.eq().expert.bands.size(), 24u) << "at most 24 bands";

    const QUuid first = app.eq().expert.bands[0].id;
    app.setExpertBandDynamicThreshold(-100.0, first);
    EXPECT_DOUBLE_EQ(app.eq().expert.bands[0].dynThresholdDB, -60.0);
    app.setExpertBandEnabled(false, first);
    EXPECT_FALSE(app.eq().expert.bands[0].isEnabled);

    ParametricBand loud = app.eq().expert.bands[1];
    loud.gainDB = 99.0;
    app.updateExpertBand(loud);
    EXPECT_DOUBLE_EQ(app.eq().expert.bands[1].gainDB, 24.0) << "an updated band is clamped";

    const auto notices = countEmissions(app, &AppState::eqChanged);
    app.setExpertBandSoloed(true, QUuid::createUuid());
    app.removeExpertBand(QUuid::createUuid());
    app.setExpertBands(app.eq().expert.bands);
    EXPECT_EQ(*notices, 0) << "an unknown id or the same list changes nothing";

    app.removeExpertBand(first);
    EXPECT_EQ(app.eq().expert.bands.size(), 23u);
    EXPECT_EQ(*notices, 1);
}

TEST_F(AppStateTest, SwitchingModeSeedsAFlatTargetAndNeverOverwritesAnEditedOne) {
    AppState& app = make();
    app.setBasicGain(6.0, 0); // bass shelf in basic mode
    app.setEQMode(EQMode::advanced);
    EXPECT_EQ(app.eq().mode, EQMode::advanced);
    EXPECT_GT(app.eq().advanced.gainsDB[0], 3.0) << "the lowest band carries the bass";
    EXPECT_NEAR(app.eq().advanced.gainsDB[9], 0.0, 0.5);

    // The advanced curve is no longer flat: going back and forth keeps both curves.
    app.setEQMode(EQMode::basic);
    EXPECT_DOUBLE_EQ(app.eq().basic.bassDB, 6.0);
    const auto advanced = app.eq().advanced;
    app.setBasicGain(-3.0, 0);
    app.setEQMode(EQMode::advanced);
    EXPECT_EQ(app.eq().advanced, advanced);
}

TEST_F(AppStateTest, ResetTouchesOnlyTheCurrentModesCurve) {
    AppState& app = make();
    app.setBasicGain(4.0, 2);
    app.setAdvancedGain(5.0, 3);
    app.setEQMode(EQMode::advanced);
    app.resetEQ();
    EXPECT_EQ(app.eq().advanced, AdvancedEQParams{});
    EXPECT_DOUBLE_EQ(app.eq().basic.trebleDB, 4.0);

    const auto notices = countEmissions(app, &AppState::eqChanged);
    app.resetEQ();
    app.resetAdvancedEQ();
    app.resetExpertEQ();
    EXPECT_EQ(*notices, 0) << "already flat";
}

TEST_F(AppStateTest, AdvancedCurveKeepsTheStoredPreampWhenNoneIsGiven) {
    AppState& app = make();
    app.setAdvancedPreamp(-4.0);
    app.applyAdvancedCurve({1.0, 30.0}, std::nullopt);
    EXPECT_EQ(app.eq().mode, EQMode::advanced);
    EXPECT_EQ(app.eq().advanced.gainsDB, (std::vector<double>{1.0, 24.0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_DOUBLE_EQ(app.eq().advanced.preampDB, -4.0);
    app.applyAdvancedCurve({}, 20.0);
    EXPECT_DOUBLE_EQ(app.eq().advanced.preampDB, 12.0);
}

TEST_F(AppStateTest, PreferenceTiltKeepsTheHeadphoneMarkOtherEditsClearIt) {
    AppState& app = make();
    app.setAppliedHeadphoneID(QStringLiteral("hd600"));
    app.setPreferenceTilt(2.0, -1.0);
    EXPECT_EQ(app.appliedHeadphoneID(), QStringLiteral("hd600"));
    EXPECT_DOUBLE_EQ(app.engine().eqStage()->systemBassDB, 2.0);
    app.setBasicGain(1.0, 0);
    EXPECT_FALSE(app.appliedHeadphoneID().has_value());
}

TEST_F(AppStateTest, SwitchingABSlotsSwapsCurvesAndUndoesAsOneStep) {
    AppState& app = make();
    platform::undo::UndoManager undo;
    app.setUndoManager(&undo);
    app.setBasicGain(5.0, 0);
    clock.advance(Seconds(1.0));

    // The empty other slot starts as a copy of the live curve.
    app.selectABSlot(EQABState::Slot::b);
    clock.runPending();
    EXPECT_EQ(app.eqAB().activeSlot, EQABState::Slot::b);
    EXPECT_DOUBLE_EQ(app.eq().basic.bassDB, 5.0);

    app.setBasicGain(-2.0, 0); // slot b differs now
    clock.runPending();
    app.selectABSlot(EQABState::Slot::a);
    clock.runPending();
    EXPECT_DOUBLE_EQ(app.eq().basic.bassDB, 5.0);
    EXPECT_DOUBLE_EQ(app.engine().eqStage()->basic.bassDB, 5.0);
    ASSERT_TRUE(app.eqAB().inactive.has_value());
    EXPECT_DOUBLE_EQ(app.eqAB().inactive->basic.bassDB, -2.0);

    undo.undo();
    EXPECT_EQ(app.eqAB().activeSlot, EQABState::Slot::b);
    EXPECT_DOUBLE_EQ(app.eq().basic.bassDB, -2.0);
    EXPECT_DOUBLE_EQ(app.engine().eqStage()->basic.bassDB, -2.0);
    undo.redo();
    EXPECT_EQ(app.eqAB().activeSlot, EQABState::Slot::a);
    EXPECT_DOUBLE_EQ(app.eq().basic.bassDB, 5.0);
}

} // namespace
} // namespace tavrin
