/*
 * Runs the equalizer's linear-phase rendering and its undo grouping through AppState on a
 * simulated clock. An edit in linear mode schedules a design, moving the clock hands it to a
 * worker, draining waits for that worker, and running the pending work installs the finished
 * filter in the engine's EQStage. A running engine then keeps its ordinary filters until the new
 * one has warmed up or a deadline passes. The undo tests rely on the same clock, because edits
 * close together in time join into one step.
 */
#include "AppStateFixture.h"
#include "audioengine/AudioEngine.h"
#include "engine/effects/EQStage.h"
#include "platform/audio/SimulatedAudioServer.h"
#include "platform/undo/UndoManager.h"
#include "support/StubInputSource.h"

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace tavrin {
namespace {

using platform::dispatch::Seconds;
using test::AppStateTest;
using test::countEmissions;
using test::peak;

/// The gain of FIR taps at one frequency, in dB.
double firGainDB(const std::vector<float>& taps, double frequency, double sampleRate) {
    // Evaluates the filter's frequency response at one point and keeps its magnitude, so the
    // constant delay of a linear-phase filter drops out. A single tap of 1.0 gives 0 dB at any
    // frequency; two such taps at 0 Hz sum to 2 and give 6.02 dB. Taps that sum to zero give minus
    // infinity.
    std::complex<double> sum;
    // Radians per sample: 1000 Hz at 48000 Hz is 2π/48, about 0.131.
    const double w = 2.0 * std::numbers::pi * frequency / sampleRate;
    for (std::size_t n = 0; n < taps.size(); ++n)
        sum += double(taps[n]) * std::polar(1.0, -w * double(n));
    return 20.0 * std::log10(std::abs(sum));
}

// Adds what the linear-phase tests share. The engine stays stopped unless a test calls
// startEngine, and that decides whether a finished filter is switched in at once or has to warm up
// first.
class AppStateLinearPhaseTest : public AppStateTest {
protected:
    /// Starts the state's engine on a stepped output device.
    platform::audio::AudioObjectID startEngine(AppState& app) {
        platform::audio::DeviceDescription d;
        d.uid = "Speakers_UID";
        d.name = "Speakers";
        d.outputChannels = 2;
        const auto output = server->addDevice(d);
        app.engine().startDirectBridge(
            output, [] { return std::make_shared<tavrin::test::StubInputSource>(true); }, 2, false,
            48000);
        // EXPECT rather than ASSERT, because a fatal gtest assertion returns without a value and
        // cannot be used in a function that returns the device.
        EXPECT_TRUE(app.engine().isRunning());
        return output;
    }
    /// Lets the scheduled render fire, waits for the worker and runs its hand-back.
    void finishRender(AppState& app, double delay = 0.15) {
        // The order matters: until the clock has passed the delay there is no job to drain, and
        // until the drain returns there may be no hand-back to run. The default of 0.15 s fits an
        // engine without recent churn; after churn the wait is 0.9 s.
        clock.advance(Seconds(delay));
        app.equalizer().drainLinearPhaseRenders();
        clock.runPending();
    }
    // The phase mode matters as much as the gain: the same edit in minimum mode would schedule no
    // render.
    static EQState boostedBass() {
        EQState eq;
        eq.basic.bassDB = 9.0;
        eq.phaseMode = EQPhaseMode::linear;
        return eq;
    }
};

// Follows a hand-over on a running engine, where rendered frames and not mere waiting warm the
// filter.
TEST_F(AppStateLinearPhaseTest, TheStageKeepsItsSoundUntilTheFilterIsWarmThenSwitchesOnce) {
    AppState& app = make();
    const auto output = startEngine(app);
    EQStage& stage = *app.engine().eqStage();
    app.equalizer().setEQ(boostedBass());
    ASSERT_TRUE(app.equalizer().hasPendingLinearPhaseRender());

    finishRender(app);
    ASSERT_EQ(stage.linearFIRCenter(), 2048);
    ASSERT_TRUE(app.equalizer().isLinearPhaseHandoverPending())
        << "a running engine waits for the warm-up";
    // Taken after the hand-back, so the time compared with the deadline below covers the hand-over
    // alone and not the render delay.
    const double installedAt = clock.now();

    // Exactly one equalizer path is heard at every step: the filters until the FIR is
    // warm, then the FIR.
    int cycles = 0;
    // The bound of 200 steps of 0.01 s is 2 s of virtual time, past the deadline, so a hand-over
    // that never ends fails the test instead of hanging it.
    while (app.equalizer().isLinearPhaseHandoverPending() && cycles < 200) {
        // Equal flags mean exactly one path is heard: both true is the FIR alone, both false the
        // filters alone. Unequal flags would mean both equalizers at once or neither.
        EXPECT_EQ(stage.basic().isBypassed(), stage.linearPhase().isEnabled())
            << "cycle " << cycles;
        if (!stage.linearPhase().isEnabled()) {
            EXPECT_FALSE(app.engine().isLinearPhaseActive());
            EXPECT_LT(stage.linearPhase().warmedFrames(), stage.linearPhase().warmupTargetFrames());
        }
        // The tick makes the device render, which feeds the warm-up; the clock step after it lets
        // the scheduled retry notice the progress. Either one alone would not show a warm-up
        // ending the hand-over.
        ASSERT_EQ(server->tick(output), 0);
        clock.advance(Seconds(0.01));
        ++cycles;
    }
    EXPECT_FALSE(app.equalizer().isLinearPhaseHandoverPending());
    EXPECT_LT(clock.now() - installedAt, EqualizerController::kLinearPhaseHandoverDeadline)
        << "the warm-up, not the deadline, ended the hand-over";
    EXPECT_GT(cycles, 1) << "the switch waited for rendered frames";
    EXPECT_TRUE(stage.basic().isBypassed());
    EXPECT_TRUE(stage.linearPhase().isEnabled());
    EXPECT_TRUE(app.engine().isLinearPhaseActive());
    app.engine().stop();
}

// The engine runs but its device is never ticked, so no frames arrive to warm the filter and the
// deadline alone can end the wait.
TEST_F(AppStateLinearPhaseTest, AStalledEngineIsSwitchedAtTheDeadline) {
    AppState& app = make();
    startEngine(app);
    app.equalizer().setEQ(boostedBass());
    finishRender(app);
    ASSERT_TRUE(app.equalizer().isLinearPhaseHandoverPending());
    // Connected after the filter is installed, so the count covers the retries of the waiting
    // hand-over and not its start.
    const auto notices =
        countEmissions(app.equalizer(), &EqualizerController::linearPhaseHandoverWorkChanged);

    // The two steps bracket the deadline: still waiting 0.98 s after the install, switched by 1.01
    // s.
    clock.advance(Seconds(0.98));
    EXPECT_TRUE(app.equalizer().isLinearPhaseHandoverPending());
    EXPECT_FALSE(app.engine().isLinearPhaseActive());
    clock.advance(Seconds(0.03));
    EXPECT_FALSE(app.equalizer().isLinearPhaseHandoverPending());
    EXPECT_TRUE(app.engine().isLinearPhaseActive()) << "forced";
    EXPECT_GE(*notices, 90) << "every retry is stored inside a notice";
    app.engine().stop();
}

// Nothing is being heard on a stopped engine, so there is no sound to protect and the filter is
// switched in during the hand-back itself.
TEST_F(AppStateLinearPhaseTest, AStoppedEngineSwitchesAtOnce) {
    AppState& app = make();
    const auto notices =
        countEmissions(app.equalizer(), &EqualizerController::linearPhaseHandoverWorkChanged);
    app.equalizer().setEQ(boostedBass());
    finishRender(app);
    EXPECT_EQ(app.engine().eqStage()->linearFIRCenter(), 2048);
    EXPECT_FALSE(app.equalizer().isLinearPhaseHandoverPending());
    EXPECT_EQ(*notices, 1) << "none stored, with a notice";
    // Long enough for several retries at the pace seen with a stalled engine, so a count still at
    // 1 shows that none is queued.
    clock.advance(Seconds(0.1));
    EXPECT_EQ(*notices, 1) << "no retry was scheduled";
}

// Overlaps two requests: the first design is already with the worker when the second edit arrives,
// so it can no longer be cancelled and has to be recognised as stale at its hand-back.
TEST_F(AppStateLinearPhaseTest, OnlyTheNewestRequestIsInstalled) {
    AppState& app = make();
    EQStage& stage = *app.engine().eqStage();
    app.equalizer().setEQ(boostedBass());

    // The first design runs while a second request is made.
    clock.advance(Seconds(0.15));
    // Starts from the current state, so the second request keeps the 9 dB of bass and adds the
    // treble cut.
    EQState second = app.equalizer().eq();
    second.basic.trebleDB = -6.0;
    app.equalizer().setEQ(second);
    app.equalizer().drainLinearPhaseRenders();
    clock.runPending();
    EXPECT_EQ(stage.linearFIRCenter(), 0) << "the stale design was dropped";

    // The second edit scheduled a render of its own, which needs its own delay to pass.
    finishRender(app);
    ASSERT_TRUE(stage.linearPhase().impulse().has_value());
    // The expected taps come from the same static renderer with the newest settings and the
    // engine's chain rate. They are compared exactly, so a filter made from the first edit, or for
    // another rate, would not match. The correction stays at its default because none was set.
    EqualizerController::LinearPhaseRenderRequest expected;
    expected.eq = second;
    expected.sampleRate = app.engine().chainRate();
    EXPECT_EQ(stage.linearPhase().impulse()->channels.at(0),
              EqualizerController::renderLinearPhaseFIR(expected));
}

TEST_F(AppStateLinearPhaseTest, LeavingLinearPhaseDropsADesignUnderWayAndCancelsAPendingOne) {
    AppState& app = make();
    EQStage& stage = *app.engine().eqStage();
    app.equalizer().setEQ(boostedBass());
    clock.advance(Seconds(0.15));
    // Read once the design is under way. Leaving linear mode raises the number by one, which makes
    // the result still to come out of date.
    const int generation = app.equalizer().linearPhaseRenderGeneration();
    app.equalizer().setEQPhaseMode(EQPhaseMode::minimum);
    EXPECT_EQ(app.equalizer().linearPhaseRenderGeneration(), generation + 1);
    app.equalizer().drainLinearPhaseRenders();
    clock.runPending();
    EXPECT_EQ(stage.linearFIRCenter(), 0);

    // The second half leaves linear mode before the delay has passed, so the render is cancelled
    // rather than started and dropped. The full render sequence afterwards shows that nothing
    // arrives late.
    app.equalizer().setEQPhaseMode(EQPhaseMode::linear);
    EXPECT_TRUE(app.equalizer().hasPendingLinearPhaseRender());
    app.equalizer().setEQPhaseMode(EQPhaseMode::minimum);
    EXPECT_FALSE(app.equalizer().hasPendingLinearPhaseRender());
    finishRender(app);
    EXPECT_EQ(stage.linearFIRCenter(), 0);
}

// Churn within the last 1.5 s stretches the render delay from 0.15 s to 0.9 s. The limit itself
// counts as past: 1.4 s ago still waits 0.9 s, exactly 1.5 s ago waits 0.15 s.
TEST_F(AppStateLinearPhaseTest, ARenderWaitsLongerRightAfterTheEngineChangedDeviceOrRate) {
    const struct {
        const char* name;
        std::optional<double> churnAgo;
        double delay;
    } cases[] = {
        {"never", std::nullopt, 0.15},
        {"just now", 0.0, 0.9},
        {"1.4 s ago", 1.4, 0.9},
        {"exactly 1.5 s ago", 1.5, 0.15},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The old state goes first, then outstanding writes are flushed, then the file is removed.
        // In another order the previous case's equalizer could be written back and loaded by the
        // next one.
        state.reset();
        persistence.flush();
        QFile::remove(statePath());
        AppState& app = make();
        if (c.churnAgo) {
            app.equalizer().noteEngineChurn();
            clock.advance(Seconds(*c.churnAgo));
        }
        app.equalizer().setEQ(boostedBass());
        // Checks 0.01 s before and 0.01 s after the expected moment. For a delay of 0.9 s the
        // render is pending at 0.89 s and has fired by 0.91 s.
        clock.advance(Seconds(c.delay - 0.01));
        EXPECT_TRUE(app.equalizer().hasPendingLinearPhaseRender());
        clock.advance(Seconds(0.02));
        EXPECT_FALSE(app.equalizer().hasPendingLinearPhaseRender());
        app.equalizer().drainLinearPhaseRenders();
        clock.runPending();
    }
}

TEST_F(AppStateLinearPhaseTest, ACorrectionChangeInLinearPhaseRendersAgain) {
    AppState& app = make();
    app.equalizer().setEQ(boostedBass());
    finishRender(app);
    // Makes sure the first render is over, so the pending one seen next can only come from the
    // correction.
    EXPECT_FALSE(app.equalizer().hasPendingLinearPhaseRender());
    CorrectionState correction;
    correction.isEnabled = true;
    correction.params.bands = {peak(2000.0, -4.0)};
    app.presets().setCorrection(correction);
    EXPECT_TRUE(app.equalizer().hasPendingLinearPhaseRender());

    app.equalizer().setEQPhaseMode(EQPhaseMode::minimum);
    // A real change of gain from -4 to -2 dB, so the missing render is due to minimum phase and
    // not to an unchanged value.
    correction.params.bands[0].gainDB = -2.0;
    app.presets().setCorrection(correction);
    EXPECT_FALSE(app.equalizer().hasPendingLinearPhaseRender());
}

// Calls the static renderer directly, without a state, engine or clock, and measures the taps it
// returns.
TEST_F(AppStateLinearPhaseTest, TheFilterCarriesTheCorrectionAndTheUnbypassedEqualizer) {
    EqualizerController::LinearPhaseRenderRequest request;
    request.eq.basic.bassDB = 10.0;
    request.correction.bands = {peak(1000.0, 6.0)};
    request.sampleRate = 48000.0;
    // Reads the request by reference, so it answers for the correction the request holds at the
    // time of the call.
    const auto correctionDB = [&](double f) {
        return ExpertEQParams::magnitudeDB(request.correction.bands, f, request.sampleRate, 0.0);
    };

    const std::vector<float> both = EqualizerController::renderLinearPhaseFIR(request);
    ASSERT_EQ(both.size(), std::size_t(EqualizerController::kLinearPhaseTaps));
    EXPECT_NEAR(firGainDB(both, 1000.0, 48000.0), correctionDB(1000.0), 0.3);
    EXPECT_GT(firGainDB(both, 60.0, 48000.0), 5.0) << "the bass boost is in";

    // Bypassing takes out the user's equalizer but keeps the correction, so the 10 dB bass boost
    // must be gone at 60 Hz.
    request.isEQBypassed = true;
    const std::vector<float> correctionOnly = EqualizerController::renderLinearPhaseFIR(request);
    for (const double f : {60.0, 1000.0, 8000.0})
        EXPECT_NEAR(firGainDB(correctionOnly, f, 48000.0), correctionDB(f), 0.3) << f;

    // The bypass is still set, so with the correction emptied nothing is left to shape the sound
    // and the response must be flat.
    request.correction = ExpertEQParams{};
    const std::vector<float> flat = EqualizerController::renderLinearPhaseFIR(request);
    for (const double f : {60.0, 1000.0, 8000.0})
        EXPECT_NEAR(firGainDB(flat, f, 48000.0), 0.0, 0.1) << f;
}

// One undo has to reach three places: the stored equalizer, the running filters and, through a new
// render, the linear-phase filter.
TEST_F(AppStateLinearPhaseTest, UndoRestoresBandsAndTheEngineAndItsFilterFollow) {
    AppState& app = make();
    platform::undo::UndoManager undo;
    app.equalizer().setUndoManager(&undo);
    EQState eq;
    eq.mode = EQMode::expert;
    eq.expert.bands = {peak(250.0, 4.0)};
    eq.phaseMode = EQPhaseMode::linear;
    app.equalizer().setEQ(eq);
    clock.runPending();
    clock.advance(Seconds(1.0)); // the burst ends
    app.equalizer().drainLinearPhaseRenders();
    clock.runPending();
    // Taken after the first burst has closed, so the band edit below becomes a step of its own and
    // undoing it leads back to exactly this state.
    const EQState before = app.equalizer().eq();

    app.equalizer().setExpertBands({peak(250.0, -8.0), peak(6000.0, 3.0)});
    clock.runPending();
    finishRender(app);
    EXPECT_EQ(app.engine().eqStage()->expert().params().bands.size(), 2u);

    undo.undo();
    EXPECT_EQ(app.equalizer().eq(), before);
    EXPECT_EQ(app.engine().eqStage()->expert().params(), before.expert.curve());
    EXPECT_TRUE(app.equalizer().hasPendingLinearPhaseRender()) << "the filter is designed again";
    finishRender(app);
    EqualizerController::LinearPhaseRenderRequest expected;
    expected.eq = before;
    expected.sampleRate = app.engine().chainRate();
    EXPECT_EQ(app.engine().eqStage()->linearPhase().impulse()->channels.at(0),
              EqualizerController::renderLinearPhaseFIR(expected));

    undo.redo();
    EXPECT_EQ(app.equalizer().eq().expert.bands.size(), 2u);
    EXPECT_EQ(app.engine().eqStage()->expert().params().bands.size(), 2u);
}

TEST_F(AppStateTest, UndoInTheMiddleOfABurstEndsItAndTheNextEditIsAStepOfItsOwn) {
    AppState& app = make();
    platform::undo::UndoManager undo;
    app.equalizer().setUndoManager(&undo);
    // Runs the queued work without moving the clock, so the time between two edits is just what
    // the test advances.
    const auto setBass = [&](double db) {
        app.equalizer().setBasicGain(db, 0);
        clock.runPending();
    };
    setBass(2.0);
    clock.advance(Seconds(0.1));
    setBass(4.0);
    undo.undo(); // 0.1 s after the last edit
    // Both edits were one burst: undo goes from 4 dB straight to 0, not to the 2 dB in between.
    EXPECT_EQ(app.equalizer().eq().basic.bassDB, 0.0);
    EXPECT_FALSE(app.equalizer().eqUndoCoalescer().isBurstOpen());

    clock.advance(Seconds(0.1));
    // Comes soon enough to have joined the burst, had the undo left it open.
    setBass(-3.0);
    ASSERT_TRUE(undo.canUndo());
    undo.undo();
    EXPECT_EQ(app.equalizer().eq().basic.bassDB, 0.0) << "the new step returns to the undone state";
    undo.redo();
    EXPECT_EQ(app.equalizer().eq().basic.bassDB, -3.0);
}

TEST_F(AppStateTest, WithoutAnUndoManagerEditsAndRestoresStillWork) {
    AppState& app = make();
    app.equalizer().setBasicGain(5.0, 0);
    EXPECT_TRUE(app.equalizer().eqUndoCoalescer().isBurstOpen())
        << "the baseline opens all the same";
    // The baseline holds the state before the edit, so it shows 0 dB while the current bass is
    // already 5 dB.
    EXPECT_EQ(app.equalizer().eqUndoCoalescer().openBaseline()->basic.bassDB, 0.0);
    EQState snapshot = app.equalizer().eq();
    snapshot.basic.bassDB = -1.0;
    // A restore sets the stored state and the engine together, and closes the open burst so that a
    // later edit starts from the restored values.
    app.equalizer().restoreEQ(snapshot);
    EXPECT_EQ(app.equalizer().eq().basic.bassDB, -1.0);
    EXPECT_EQ(app.engine().eqStage()->basic().bassDB(), -1.0);
    EXPECT_FALSE(app.equalizer().eqUndoCoalescer().isBurstOpen());
}

TEST_F(AppStateTest, DiscardingTheBaselineMakesTheNextEditAStepOfItsOwn) {
    AppState& app = make();
    platform::undo::UndoManager undo;
    app.equalizer().setUndoManager(&undo);
    app.equalizer().setBasicGain(2.0, 0);
    clock.runPending();
    // Closes the burst and its timer but keeps the step already recorded. The edits to 2 and 6 dB
    // then undo one at a time, 6 to 2 to 0, where one burst would have gone straight to 0.
    app.equalizer().discardEQUndoBaseline();
    EXPECT_FALSE(app.equalizer().eqUndoCoalescer().isBurstOpen());
    EXPECT_FALSE(app.equalizer().eqUndoCoalescer().hasPendingTask());
    app.equalizer().setBasicGain(6.0, 0);
    clock.runPending();
    undo.undo();
    EXPECT_EQ(app.equalizer().eq().basic.bassDB, 2.0);
    undo.undo();
    EXPECT_EQ(app.equalizer().eq().basic.bassDB, 0.0);
}

} // namespace
} // namespace tavrin
