/*
 * Runs the same two tests for each of three equalizer pages, working on the view models directly.
 * row() registers the page families, finds the page named by the test parameter and reads the
 * card's model from the page model's correctionLayer property. The tests then change the layer
 * through the presets controller or the card and compare the card, the controller's state and the
 * engine's EQ stage. Both call row() first, because it makes the application state when there is
 * none yet.
 */
#include "app/AppTesting.h"
#include "app/PageFamilies.h"
#include "appstate/EqualizerController.h"
#include "appstate/PresetsController.h"
#include "audioengine/AudioEngine.h"
#include "design/CustomizationViewModel.h"
#include "engine/effects/EQStage.h"
#include "pages/PageRegistry.h"

namespace tavrin::pages::equalizer {
namespace {

CorrectionState headphoneLayer() {
    CorrectionState c;
    c.isEnabled = true;
    c.label = QStringLiteral("HD 650");
    c.params.preampDB = -3.0;
    ParametricBand band;
    band.frequency = 3000.0;
    band.gainDB = -4.0;
    band.q = 2.0;
    c.params.bands = {band};
    return c;
}

// The correction card of each equalizer page over the registry's own adapter: its
// switch and Remove reach the presets controller and the engine, never the user's
// equalizer, and it follows a layer changed elsewhere.
class CorrectionLayerRowTest : public test::ShellTest,
                               public ::testing::WithParamInterface<const char*> {
protected:
    // The page model is built on the first call and kept in object_, so later calls return the
    // same card. row_ is a plain pointer read from that model, which is why object_ is held as
    // long as the card is in use.
    design::CorrectionLayerViewModel& row() {
        if (!object_) {
            app::registerPageFamilies(registry_);
            const PageEntry* entry = registry_.named(QString::fromLatin1(GetParam()));
            EXPECT_NE(entry, nullptr);
            object_ = entry->makeViewModel(state ? *state : make());
            row_ = object_->property("correctionLayer").value<design::CorrectionLayerViewModel*>();
            EXPECT_NE(row_, nullptr);
        }
        return *row_;
    }
    const EQStage& stage() { return *state->engine().eqStage(); }

    PageRegistry registry_;
    std::unique_ptr<QObject> object_;
    design::CorrectionLayerViewModel* row_ = nullptr;
};

TEST_P(CorrectionLayerRowTest, switchAndRemoveReachTheLayerAndTheEngineButNotTheEqualizer) {
    design::CorrectionLayerViewModel& card = row();
    EXPECT_FALSE(card.visible()) << "the default layer changes nothing, so no card";

    ParametricBand userBand;
    userBand.frequency = 120.0;
    userBand.gainDB = 5.0;
    // Values that differ from the defaults, so the comparison at the end would notice a reset as
    // well as a change.
    state->equalizer().setExpertBands({userBand});
    state->equalizer().setAdvancedGain(4.0, 2);
    const EQState userEQ = state->equalizer().eq();

    state->presets().setCorrection(headphoneLayer());
    ASSERT_TRUE(card.visible());
    EXPECT_TRUE(card.isEnabled());
    EXPECT_EQ(card.detailText(), QStringLiteral("HD 650. Applied underneath your equalizer."));
    EXPECT_TRUE(stage().isCorrectionEnabled());

    card.setEnabled(false);
    EXPECT_FALSE(state->presets().correction().isEnabled);
    EXPECT_FALSE(stage().isCorrectionEnabled());
    EXPECT_TRUE(card.visible()) << "a layer switched off stays on the page";
    EXPECT_EQ(card.detailText(), QStringLiteral("HD 650. Off, so only your equalizer is heard."));

    card.setEnabled(true);
    EXPECT_TRUE(state->presets().correction().isEnabled);
    EXPECT_TRUE(stage().isCorrectionEnabled());
    // Compares the whole curve and not just the flag: switching off and on again must leave the
    // 3000 Hz band and the -3 dB preamp in place.
    EXPECT_EQ(stage().correction().params(), headphoneLayer().params.curve());

    card.remove();
    EXPECT_EQ(state->presets().correction(), CorrectionState{});
    EXPECT_FALSE(card.visible());
    EXPECT_FALSE(stage().isCorrectionEnabled());
    EXPECT_EQ(state->equalizer().eq(), userEQ) << "the user's equalizer is not touched";
}

TEST_P(CorrectionLayerRowTest, followsALayerChangedElsewhere) {
    design::CorrectionLayerViewModel& card = row();
    int changed = 0;
    QObject::connect(&card, &design::CorrectionLayerViewModel::changed, [&] { ++changed; });
    state->presets().setCorrection(headphoneLayer());
    // A lower bound only, as one change of the layer may notify more than once.
    EXPECT_GE(changed, 1);
    EXPECT_TRUE(card.visible());

    // A new layer without a label, then one whose only band is a flat peak.
    CorrectionState unnamed = headphoneLayer();
    unnamed.label.clear();
    state->presets().setCorrection(unnamed);
    EXPECT_EQ(card.detailText(),
              QStringLiteral("Imported correction. Applied underneath your equalizer."));
    CorrectionState silent = unnamed;
    silent.params.preampDB = 0.0;
    // The layer stays enabled and keeps its band, but 0 dB of preamp and a 0 dB peak change
    // nothing, so the card hides.
    silent.params.bands[0].gainDB = 0.0;
    state->presets().setCorrection(silent);
    EXPECT_FALSE(card.visible());

    // Remove on a layer that is already the default writes nothing.
    state->presets().setCorrection(CorrectionState{});
    // Cleared after the reset above, whose own notifications would otherwise be counted.
    changed = 0;
    card.remove();
    EXPECT_EQ(changed, 0);
}

INSTANTIATE_TEST_SUITE_P(EqualizerPages, CorrectionLayerRowTest,
                         ::testing::Values("BasicEQ", "ExpertEQ", "AdvancedEQ"));

} // namespace
} // namespace tavrin::pages::equalizer
