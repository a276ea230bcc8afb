/*
 * Runs the equalizer pages' preset button against a real state and checks its face, item list and
 * update title after saves, edits and choices. The fixture registers the page families, has the
 * registry build a page's view model and takes the button from its presetAction property. Edits go
 * in through the equalizer controller and come back through the button, or the other way round,
 * since both work on the same state.
 */
#include "pages/equalizer/PresetQuickAction.h"

#include "app/AppTesting.h"
#include "app/PageFamilies.h"
#include "appstate/EqualizerController.h"
#include "appstate/PresetsController.h"
#include "state/presets/PresetStore.h"

namespace tavrin::pages::equalizer {
namespace {

// The equalizer pages' preset button over the registry's own adapter and a real state.
class PresetQuickActionTest : public test::ShellTest {
protected:
    PresetQuickAction& action(const char* page = "AdvancedEQ") {
        // The model is built once per test, so the page name counts only on the first call.
        if (!model_) {
            app::registerPageFamilies(registry_);
            model_ =
                registry_.named(QString::fromLatin1(page))->makeViewModel(state ? *state : make());
        }
        auto* a = model_->property("presetAction").value<PresetQuickAction*>();
        EXPECT_NE(a, nullptr);
        return *a;
    }

    PageRegistry registry_;
    // Declared after the registry that makes it, so it is destroyed first.
    std::unique_ptr<QObject> model_;
};

TEST_F(PresetQuickActionTest, TheFaceFollowsTheActivePresetAndItsEdits) {
    make();
    state->equalizer().setEQMode(EQMode::advanced);
    PresetQuickAction& a = action();
    EXPECT_EQ(a.face(), QStringLiteral("No preset"));
    EXPECT_TRUE(a.items().isEmpty());
    EXPECT_TRUE(a.updateTitle().isEmpty());

    EXPECT_FALSE(PresetQuickAction::canSave(QStringLiteral(" \n ")));
    a.saveAs(QStringLiteral("  Warm "));
    EXPECT_EQ(a.face(), QStringLiteral("Warm"));
    EXPECT_TRUE(a.hasActive());
    EXPECT_FALSE(a.isEdited()) << "an equalizer preset is not edited by what it does not store";

    // Gain first, band index second: band 3 goes to 6 dB, which update() must then store in the
    // preset.
    state->equalizer().setAdvancedGain(6.0, 3);
    EXPECT_EQ(a.face(), QStringLiteral("Warm •"));
    EXPECT_EQ(a.updateTitle(), QStringLiteral("Update Equalizer in “Warm”"));
    ASSERT_EQ(a.items().size(), 1);
    EXPECT_EQ(a.items()[0].toMap()[QStringLiteral("text")].toString(), QStringLiteral("Warm •"));

    a.update();
    EXPECT_EQ(a.face(), QStringLiteral("Warm"));
    EXPECT_EQ(state->presets().activePreset()->payload.eq->advanced.gainsDB[3], 6.0);
}

TEST_F(PresetQuickActionTest, ChoosingAPresetAppliesItAndAVanishedOneIsIgnored) {
    make();
    PresetQuickAction& a = action("BasicEQ");
    a.saveAs(QStringLiteral("Flat"));
    // The live bass stands at 4 dB when Flat is chosen, so the 0 dB read below has to come from
    // the preset.
    state->equalizer().setBasicGain(4.0, 0);
    a.saveAs(QStringLiteral("Bass"));
    ASSERT_EQ(a.items().size(), 2);
    QString flatId;
    // Looked up by text, so the test does not depend on the order of the items.
    for (const QVariant& item : a.items())
        if (item.toMap()[QStringLiteral("text")].toString() == QStringLiteral("Flat"))
            flatId = item.toMap()[QStringLiteral("id")].toString();
    ASSERT_FALSE(flatId.isEmpty());
    a.choose(flatId);
    EXPECT_EQ(a.title(), QStringLiteral("Flat"));
    EXPECT_EQ(state->equalizer().eq().basic.bassDB, 0.0);
    // First a well-formed id that no preset has, then text that is no id at all.
    a.choose(QUuid::createUuid().toString(QUuid::WithoutBraces));
    a.choose(QStringLiteral("not an id"));
    EXPECT_EQ(a.title(), QStringLiteral("Flat"));
}

} // namespace
} // namespace tavrin::pages::equalizer
