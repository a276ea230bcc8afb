// The equalizer controller on its own: an engine over a simulated machine and a stand-in
// for the state that owns it, no application.
#include "appstate/EqualizerController.h"

#include "StubControllerHost.h"
#include "audioengine/AudioEngine.h"
#include "engine/effects/EQStage.h"
#include "platform/dispatch/Dispatch.h"
#include "state/PersistedState.h"
#include "support/ScopedAudioServer.h"

#include <gtest/gtest.h>
#include <memory>

namespace tavrin {
namespace {

/// How often `signal` of `object` fires from now on.
template <class Object, class Signal>
std::shared_ptr<int> emissionsOf(Object& object, Signal signal) {
    auto count = std::make_shared<int>(0);
    QObject::connect(&object, signal, [count] { ++*count; });
    return count;
}

// Puts the main queue on a virtual clock for the length of a test. The queue is global, so the
// destructor must detach it before the clock member dies, and it drops the controller first, while
// the clock is still in place.
class EqualizerControllerTest : public ::testing::Test {
protected:
    EqualizerControllerTest() { platform::dispatch::mainQueue().setScheduler(&clock); }
    ~EqualizerControllerTest() override {
        controller.reset();
        platform::dispatch::mainQueue().setScheduler(nullptr);
    }

    EQStage& stage() { return *engine.eqStage(); }

    platform::dispatch::VirtualTimeScheduler clock;
    test::ScopedAudioServer server;
    AudioEngine engine;
    test::StubControllerHost host;
    CorrectionState correction;
    // Declared last, because it works with the engine, host and correction above and must be built
    // after them. It sees later changes to host and correction, which the tests use to steer it.
    std::unique_ptr<EqualizerController> controller =
        std::make_unique<EqualizerController>(engine, host, correction);
};

TEST_F(EqualizerControllerTest, ACommandClampsReachesTheStageAndAsksForOneSave) {
    const auto changed = emissionsOf(*controller, &EqualizerController::eqChanged);
    const auto edited = emissionsOf(*controller, &EqualizerController::curveEdited);
    // Index 1 is the mids band and index 0 the bass. The request of 30 dB is held to 24 before it
    // is stored, so state and stage agree.
    controller->setBasicGain(30.0, 1);
    EXPECT_DOUBLE_EQ(controller->eq().basic.midsDB, 24.0);
    EXPECT_DOUBLE_EQ(stage().basic().midsDB(), 24.0);
    EXPECT_EQ(*changed, 1);
    EXPECT_EQ(*edited, 1);
    EXPECT_EQ(host.saves, 1);

    controller->setBasicGain(30.0, 1);
    EXPECT_EQ(*changed, 1) << "the same value again changes nothing";
    EXPECT_EQ(host.saves, 1);

    // The bass tilt is limited to 6 dB, while -2 dB of treble lies in range and passes unchanged.
    controller->setPreferenceTilt(9.0, -2.0);
    EXPECT_DOUBLE_EQ(stage().systemBassDB(), 6.0);
    EXPECT_DOUBLE_EQ(stage().systemTrebleDB(), -2.0);
    EXPECT_EQ(*edited, 1) << "the preference tilt keeps what the curve is known as";
    EXPECT_EQ(host.saves, 2);
}

TEST_F(EqualizerControllerTest, AnExternalStateIsStoredButNeitherPushedNorSaved) {
    // While this is up, the new state is taken to be in force elsewhere already, so the stage
    // keeps its 0 dB until apply() is called.
    host.applyingExternalState = true;
    EQState incoming;
    incoming.basic.bassDB = 5.0;
    controller->setEQ(incoming);
    EXPECT_EQ(controller->eq(), incoming);
    EXPECT_DOUBLE_EQ(stage().basic().bassDB(), 0.0);
    EXPECT_EQ(host.saves, 0);

    host.applyingExternalState = false;
    controller->apply();
    EXPECT_DOUBLE_EQ(stage().basic().bassDB(), 5.0);
}

TEST_F(EqualizerControllerTest, ComparingBypassesTheStageWithoutTouchingTheCurve) {
    controller->setBasicGain(6.0, 0);
    host.comparing = true;
    // The controller is not told of the host's flag; apply() reads it and combines it with the
    // curve's own bypass, which stays false.
    controller->apply();
    EXPECT_TRUE(stage().isBypassed());
    EXPECT_FALSE(controller->eq().isBypassed);
    host.comparing = false;
    controller->apply();
    EXPECT_FALSE(stage().isBypassed());
}

TEST_F(EqualizerControllerTest, TheCorrectionLayerItIsHandedCountsInTheResponseAndTheTrim) {
    controller->setMatchLoudness(true);
    EXPECT_NEAR(stage().matchTrimDB(), 0.0, 1e-9) << "a flat curve needs no trim";

    ParametricBand lift;
    lift.frequency = 1000.0;
    lift.gainDB = 6.0;
    lift.q = 0.7;
    correction.params.bands = {lift};
    EXPECT_DOUBLE_EQ(controller->eqResponseDB(1000.0, 48000.0), 0.0) << "the layer is off";
    // The correction is changed directly, and the response follows at once because it is computed
    // on demand. At the band's centre frequency it is the band's full gain, about 6 dB.
    correction.isEnabled = true;
    EXPECT_NEAR(controller->eqResponseDB(1000.0, 48000.0), 6.0, 0.05);

    // The trim held by the stage is a stored value, so it needs this call to follow a changed
    // correction.
    controller->correctionChanged();
    EXPECT_LT(stage().matchTrimDB(), -1.0) << "the louder heard curve is trimmed back";
    EXPECT_DOUBLE_EQ(stage().matchTrimDB(), controller->equalizerOutputTrimDB());
}

TEST_F(EqualizerControllerTest, LoadAndSaveCarryBothSectionsWithoutAPush) {
    PersistedState saved;
    saved.eq.mode = EQMode::advanced;
    saved.eq.advanced.gainsDB = std::vector<double>(10, 2.0);
    saved.eqAB.inactive = EQState{};
    // Loading only fills the controller; without a later apply() the stage stays flat, and no save
    // is asked for since nothing was edited.
    controller->load(saved);
    EXPECT_EQ(host.saves, 0);
    EXPECT_DOUBLE_EQ(stage().advanced().gainsDB()[0], 0.0) << "loading pushes nothing";

    PersistedState written;
    // Starts from an empty state, so both sections found in it must have come from the controller.
    controller->save(written);
    EXPECT_EQ(written.eq, saved.eq);
    EXPECT_EQ(written.eqAB, saved.eqAB);
}

} // namespace
} // namespace tavrin
