/*
 * Tests the basic equalizer's view model at two levels. The first group obtains it from the page
 * registry over a real application state and checks that gestures and console writes arrive in the
 * state, with the gestures also checked in the engine's equalizer stage. The second group puts it
 * over a small hand-set control to check what the model computes itself: the trim, the status line
 * and whether the curve is flat. In both, the model writes through commands and the results are
 * read back from the equalizer state.
 */
#include "pages/equalizer/BasicEQViewModel.h"

#include "app/AppTesting.h"
#include "app/PageFamilies.h"
#include "audioengine/AudioEngine.h"
#include "engine/effects/EQStage.h"

namespace tavrin::pages::equalizer {
namespace {

// The view model over the registry's own adapter, on the built-in simulated machine:
// each gesture must reach the state and the engine's equalizer stage.
class BasicEQViewModelTest : public test::ShellTest {
protected:
    // Builds the model on first use and returns the same one afterwards. It falls back to make()
    // when state is still empty, so the tests call it before they touch state or stage().
    BasicEQViewModel& model() {
        if (!model_) {
            app::registerPageFamilies(registry_);
            const PageEntry* entry = registry_.named("BasicEQ");
            EXPECT_NE(entry, nullptr);
            object_ = entry->makeViewModel(state ? *state : make());
            // object_ owns the view model; model_ is only a typed pointer to the same object, and
            // qobject_cast gives null if the registry entry made another type.
            model_ = qobject_cast<BasicEQViewModel*>(object_.get());
            EXPECT_NE(model_, nullptr);
        }
        return *model_;
    }
    const EQStage& stage() { return *state->engine().eqStage(); }

    // Members are destroyed in reverse order, so the view model goes before the registry whose
    // entry made it.
    PageRegistry registry_;
    std::unique_ptr<QObject> object_;
    BasicEQViewModel* model_ = nullptr;
};

TEST_F(BasicEQViewModelTest, gesturesReachTheStateAndTheEnginesBasicEqualizer) {
    struct Case {
        const char* gesture;
        std::function<void(BasicEQViewModel&)> act;
        BasicEQParams expected;
        bool bypassed;
    };
    // The rows run in order on one model, so the expected values accumulate. Mids at -30 stop at
    // the floor of -24, not-a-number leaves treble at 3.5, and switching the equalizer off keeps
    // the gains for when it comes back on.
    const std::vector<Case> cases = {
        {"bass up", [](auto& m) { m.setBassDB(6); }, {6, 0, 0}, false},
        {"mids past the floor", [](auto& m) { m.setMidsDB(-30); }, {6, -24, 0}, false},
        {"treble half step", [](auto& m) { m.setTrebleDB(3.5); }, {6, -24, 3.5}, false},
        {"not a number", [](auto& m) { m.setTrebleDB(std::nan("")); }, {6, -24, 3.5}, false},
        {"equalizer off", [](auto& m) { m.setEQEnabled(false); }, {6, -24, 3.5}, true},
        {"equalizer on", [](auto& m) { m.setEQEnabled(true); }, {6, -24, 3.5}, false},
        {"flat", [](auto& m) { m.resetEQ(); }, {0, 0, 0}, false},
    };
    BasicEQViewModel& m = model();
    for (const Case& c : cases) {
        c.act(m);
        SCOPED_TRACE(c.gesture);
        // A row is checked in the state, in the engine's stage and in the model, so a gesture that
        // stops halfway shows where it was lost.
        EXPECT_EQ(state->equalizer().eq().basic, c.expected);
        EXPECT_EQ(stage().basic().bassDB(), c.expected.bassDB);
        EXPECT_EQ(stage().basic().midsDB(), c.expected.midsDB);
        EXPECT_EQ(stage().basic().trebleDB(), c.expected.trebleDB);
        EXPECT_EQ(stage().isBypassed(), c.bypassed);
        EXPECT_EQ(m.bassDB(), c.expected.bassDB);
        EXPECT_EQ(m.isEQEnabled(), !c.bypassed);
        EXPECT_EQ(m.knobsDisabled(), c.bypassed);
        EXPECT_EQ(m.knobPanelOpacity(), c.bypassed ? 0.5 : 1.0);
    }
}

TEST_F(BasicEQViewModelTest, consoleWritesGoThroughTheEqualizerCommands) {
    BasicEQViewModel& m = model();
    int changes = 0;
    // Connected after the model is built, so signals sent during its construction are not counted.
    QObject::connect(&m, &BasicEQViewModel::changed, [&] { ++changes; });
    m.setHeadroomGuard(true);
    m.setMatchLoudness(true);
    m.setPhaseMode("linear");
    EXPECT_TRUE(state->equalizer().eq().headroomGuard);
    EXPECT_TRUE(state->equalizer().eq().matchLoudness);
    EXPECT_EQ(state->equalizer().eq().phaseMode, EQPhaseMode::linear);
    EXPECT_EQ(m.phaseMode(), "linear");
    // An unknown phase name is ignored and the linear phase set above remains.
    m.setPhaseMode("sideways");
    EXPECT_EQ(state->equalizer().eq().phaseMode, EQPhaseMode::linear);
    m.selectSlot("b");
    EXPECT_EQ(state->equalizer().eqAB().activeSlot, EQABState::Slot::b);
    EXPECT_EQ(m.abSlot(), "b");
    // 7 matches no mode, so the equalizer stays in basic until a valid number arrives.
    m.setMode(7);
    EXPECT_EQ(state->equalizer().eq().mode, EQMode::basic);
    m.setMode(static_cast<int>(EQMode::advanced));
    EXPECT_EQ(state->equalizer().eq().mode, EQMode::advanced);
    // Five of the seven writes are accepted: guard, loudness, phase, slot and the advanced mode.
    // The bound is a minimum, so extra signals do no harm, and the two rejected writes need not
    // send one.
    EXPECT_GE(changes, 5) << "the page follows every change of the equalizer";
}

// A hand-set equalizer for the rules the model computes.
class FakeControl final : public BasicEQControl {
public:
    const EQState& eq() const override { return eq_; }
    EQABState::Slot activeABSlot() const override { return EQABState::Slot::a; }
    double matchLoudnessTrimDB() const override { return matchTrim; }
    double peakGainDB() const override { return peakGain; }
    bool isEngineRunning() const override { return running; }
    bool isLinearPhaseActive() const override { return false; }
    double linearPhaseLatencyMs() const override { return 0; }
    bool isProcessingEnabled() const override { return running; }
    // The conditional picks the field itself, so the assignment writes into it: band 0 is bass, 1
    // mids and any other number treble. The gain is stored as given, without limits.
    void setBasicGain(double gainDB, int band) override {
        (band == 0 ? eq_.basic.bassDB : band == 1 ? eq_.basic.midsDB : eq_.basic.trebleDB) = gainDB;
    }
    void resetEQ() override { eq_.basic = {}; }
    void setEQBypassed(bool bypassed) override { eq_.isBypassed = bypassed; }
    // Commands with an empty body are not needed by the rules below; a test that relied on one
    // would see no change in eq_.
    void setEQMode(EQMode) override {}
    void setMatchLoudness(bool) override {}
    void setHeadroomGuard(bool on) override { eq_.headroomGuard = on; }
    void setEQPhaseMode(EQPhaseMode) override {}
    void selectABSlot(EQABState::Slot) override {}
    void copyEQToOtherSlot() override {}
    // Processing and engine share one flag here, so enabling the first also makes the engine count
    // as running.
    void enableProcessing() override { running = true; }

    EQState eq_;
    double matchTrim = 0;
    double peakGain = 0;
    bool running = false;
};

TEST(BasicEQViewModelRules, theConsoleTrimIsTheMatchTrimCappedByTheHeadroomGuard) {
    struct Case {
        bool guard;
        double matchTrim, peakGain, expected;
    };
    // With the guard on, the trim is the smaller of the match trim and the negated peak, held
    // between -24 and 12. For a trim of 0 and a peak of 30 that is -30, raised to -24; for 20 and
    // -30 it is 20, lowered to 12.
    const std::vector<Case> cases = {
        {true, 2, 5, -5},     // the guard lowers the trim below the peak
        {true, 2, -20, 2},    // a quiet curve keeps the match trim
        {true, 0, 30, -24},   // never below -24
        {true, 20, -30, 12},  // never above +12
        {false, 2, 30, 2},    // without the guard the match trim alone
        {false, 20, -30, 20}, // and unclamped
    };
    for (const Case& c : cases) {
        // Declared before the model, so the control outlives the model that is built on it.
        FakeControl control;
        control.eq_.headroomGuard = c.guard;
        control.matchTrim = c.matchTrim;
        control.peakGain = c.peakGain;
        // Bypassing must not alter the trim, so both settings expect the same number.
        for (bool bypassed : {false, true}) {
            control.eq_.isBypassed = bypassed;
            BasicEQViewModel model(control);
            EXPECT_EQ(model.trimDB(), c.expected)
                << "guard " << c.guard << " trim " << c.matchTrim << " peak " << c.peakGain;
        }
    }
}

TEST(BasicEQViewModelRules, theStatusLineSaysWhetherTheKnobsAreHeard) {
    struct Case {
        bool bypassed, running;
        const char* text;
        const char* symbol;
    };
    // Bypass takes precedence: its two rows share text and symbol whether or not the engine runs.
    // Only with the equalizer on does the engine's state choose between the knob hint and the
    // notice that shaping is not applied yet.
    const std::vector<Case> cases = {
        {true, true, "The equalizer is off. Turn it on to hear Bass, Mids, and Treble.", "power"},
        {true, false, "The equalizer is off. Turn it on to hear Bass, Mids, and Treble.", "power"},
        {false, true,
         "Turn each knob to shape all system audio in real time. Double-click to reset.",
         "dial.medium"},
        {false, false, "Tone shaping applies while Tavrin is on.", "waveform"},
    };
    for (const Case& c : cases) {
        FakeControl control;
        control.eq_.isBypassed = c.bypassed;
        control.running = c.running;
        BasicEQViewModel model(control);
        EXPECT_EQ(model.statusText(), c.text);
        EXPECT_EQ(model.statusSymbol(), c.symbol);
        // The engine part of the model must report the same running flag that chose the text.
        EXPECT_EQ(model.engine()->running(), c.running);
    }
}

TEST(BasicEQViewModelRules, flatMeansEveryGainExactlyZero) {
    FakeControl control;
    BasicEQViewModel model(control);
    EXPECT_TRUE(model.isFlat());
    // The gain passes through the control into eq_, from which the model judges flatness. One band
    // at 0.5 is enough to end it, even with the other two at zero.
    model.setTrebleDB(0.5);
    EXPECT_FALSE(model.isFlat());
    model.resetEQ();
    EXPECT_TRUE(model.isFlat());
}

} // namespace
} // namespace tavrin::pages::equalizer
