/*
 * Drives the ten-band view model through its own calls and checks that each change lands in three
 * places: the saved equalizer state, the engine's equalizer stage and the model's own reads. The
 * fixture builds the model on the first call to model(), which also makes sure an application
 * state exists. advanced() and stage() dereference that state, so a test calls model() before
 * either of them. The last test needs no fixture, because the band table is static.
 */
#include "pages/equalizer/AdvancedEQViewModel.h"

#include "app/AppTesting.h"
#include "app/PageFamilies.h"
#include "appstate/EqualizerController.h"
#include "audioengine/AudioEngine.h"
#include "engine/effects/EQStage.h"

namespace tavrin::pages::equalizer {
namespace {

// The ten-band model over the registry's adapter on the built-in simulated machine.
class AdvancedEQViewModelTest : public test::ShellTest {
protected:
    AdvancedEQViewModel& model() {
        if (!model_) {
            app::registerPageFamilies(registry_);
            const PageEntry* entry = registry_.named("AdvancedEQ");
            EXPECT_NE(entry, nullptr);
            // A test that has already made its state keeps it; otherwise make() supplies one here.
            // Later calls skip this block, so a test works on one model throughout.
            object_ = entry->makeViewModel(state ? *state : make());
            model_ = qobject_cast<AdvancedEQViewModel*>(object_.get());
            EXPECT_NE(model_, nullptr);
        }
        return *model_;
    }
    const AdvancedEQParams& advanced() { return state->equalizer().eq().advanced; }
    const EQStage& stage() { return *state->engine().eqStage(); }

    PageRegistry registry_;
    // Owns the model, while model_ is only a typed pointer to the same object. Members are
    // destroyed in reverse order, so the model goes before the registry whose entry made it.
    std::unique_ptr<QObject> object_;
    AdvancedEQViewModel* model_ = nullptr;
};

TEST_F(AdvancedEQViewModelTest, fadersAndThePreampReachTheStateAndTheEngine) {
    AdvancedEQViewModel& m = model();
    struct Case {
        const char* gesture;
        std::function<void()> act;
        int index;
        double gain;
        double preamp;
    };
    // The rows run in order on one model and build on each other. Index 10 is ignored, so row
    // three still finds band 9 at the -24 left by row two, and the preamp rows find band 3 at the
    // 6 from row one.
    const std::vector<Case> cases = {
        {"band 3 up", [&] { m.setGain(3, 6); }, 3, 6, 0},
        {"band 9 past the floor", [&] { m.setGain(9, -40); }, 9, -24, 0},
        {"an index out of range", [&] { m.setGain(10, 5); }, 9, -24, 0},
        {"preamp past its top", [&] { m.setPreampDB(20); }, 3, 6, 12},
        {"typed preamp", [&] { m.commitPreamp(-2.5); }, 3, 6, -2.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gesture);
        c.act();
        EXPECT_EQ(advanced().gainsDB[std::size_t(c.index)], c.gain);
        EXPECT_EQ(m.gain(c.index), c.gain);
        EXPECT_EQ(advanced().preampDB, c.preamp);
        EXPECT_EQ(stage().advanced().gainsDB()[std::size_t(c.index)], c.gain);
        EXPECT_EQ(stage().advanced().preampDB(), c.preamp);
    }
    EXPECT_FALSE(m.isFlat());
    EXPECT_TRUE(m.canExport());
    m.resetEQ();
    EXPECT_TRUE(m.isFlat());
    EXPECT_FALSE(m.canExport()) << "a flat curve is not exported";
    // Band 3 stood at 6, so a zero here shows that the reset reached the engine and not only the
    // state.
    EXPECT_EQ(stage().advanced().gainsDB()[3], 0.0);
}

TEST_F(AdvancedEQViewModelTest, readsFollowOutsideChangesAndSpeakAsThePageDoes) {
    AdvancedEQViewModel& m = model();
    // -1 and 10 are the nearest indices outside 0 to 9; both read as 0.
    EXPECT_EQ(m.gain(-1), 0.0);
    EXPECT_EQ(m.gain(10), 0.0);
    struct Spoken {
        double gain;
        const char* text;
    };
    // Gains that round to 0.0 are spoken as neutral whatever their sign. For the others the sign
    // turns into a word and the number loses it: -4.5 becomes "4.5 decibels cut".
    for (const Spoken& s :
         {Spoken{0.04, "0 decibels, neutral"}, Spoken{-0.04, "0 decibels, neutral"},
          Spoken{3, "3.0 decibels boost"}, Spoken{-4.5, "4.5 decibels cut"}}) {
        // An outside change (a preset, a hotkey) shows without a new model.
        state->equalizer().setAdvancedGain(s.gain, 2);
        EXPECT_EQ(m.accessibilityValue(2), s.text) << s.gain;
    }
    struct Preamp {
        double db;
        const char* text;
    };
    // 0.25 is exact in binary, so it is a true tie: halves go away from zero, to +0.3 and -0.3,
    // where rounding to even would print 0.2.
    for (const Preamp& p : {Preamp{0.049, "0 dB"}, Preamp{0.25, "+0.3 dB"},
                            Preamp{-0.25, "-0.3 dB"}, Preamp{12, "+12.0 dB"}}) {
        state->equalizer().setAdvancedPreamp(p.db);
        EXPECT_EQ(m.preampText(), p.text) << p.db;
    }
    m.setEQEnabled(false);
    EXPECT_TRUE(state->equalizer().eq().isBypassed);
    EXPECT_TRUE(m.isBypassed());
    EXPECT_EQ(m.statusText(), "The equalizer is off. Turn it on to hear your curve.");
    EXPECT_EQ(m.statusSymbol(), "power");
}

TEST(AdvancedEQBands, areTheTenFixedCentresWithTheirLabels) {
    const auto& bands = AdvancedEQViewModel::bands();
    ASSERT_EQ(bands.size(), 10u);
    const char* labels[] = {"31 Hz", "62 Hz", "125 Hz", "250 Hz", "500 Hz",
                            "1 kHz", "2 kHz", "4 kHz",  "8 kHz",  "16 kHz"};
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(bands[std::size_t(i)].index, i);
        EXPECT_EQ(bands[std::size_t(i)].label, labels[i]);
    }
    // Same address on both calls: the table is one shared object, not a copy for each caller.
    EXPECT_EQ(&AdvancedEQViewModel::bands(), &bands);
}

} // namespace
} // namespace tavrin::pages::equalizer
