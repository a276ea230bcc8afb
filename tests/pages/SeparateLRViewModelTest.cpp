/*
 * Drives the per-channel view model directly, without a page, and checks what its calls leave in
 * the controller's state. A fixture builds the model through the page registry on first use. Tests
 * then seed each ear through fx(), act on the model, and read the result back through lr() or the
 * model's own texts. Since fx() and lr() dereference the shared state, every fixture test calls
 * model() first.
 */
#include "pages/equalizer/SeparateLRViewModel.h"

#include "app/AppTesting.h"
#include "app/PageFamilies.h"
#include "appstate/EffectsController.h"

#include <cmath>

namespace tavrin::pages::equalizer {
namespace {

// Leaves Q, id and the enabled and soloed flags at their defaults, so tests change those on the
// returned band where they matter.
ParametricBand lrBand(double frequency, double gainDB, FilterType type = FilterType::peaking) {
    ParametricBand band;
    band.type = type;
    band.frequency = frequency;
    band.gainDB = gainDB;
    return band;
}

constexpr auto L = SeparateLRChannel::left;
constexpr auto R = SeparateLRChannel::right;

// The per-channel model over the registry's adapter on the built-in simulated machine.
class SeparateLRViewModelTest : public test::ShellTest {
protected:
    // Builds the model once and returns the same one afterwards, so selection and focus carry over
    // within a test. An existing state is reused; otherwise make() supplies it.
    SeparateLRViewModel& model() {
        if (!model_) {
            app::registerPageFamilies(registry_);
            const PageEntry* entry = registry_.named("SeparateLR");
            EXPECT_NE(entry, nullptr);
            object_ = entry->makeViewModel(state ? *state : make());
            // object_ owns the view model, and model_ is a typed pointer into it that must not be
            // deleted.
            model_ = qobject_cast<SeparateLRViewModel*>(object_.get());
            EXPECT_NE(model_, nullptr);
        }
        return *model_;
    }
    EffectsController& fx() { return state->effects(); }
    const SeparateLREQState& lr() { return fx().separateLR(); }

    PageRegistry registry_;
    // Declared after the registry, so it is destroyed before the registry and before the base
    // class's members.
    std::unique_ptr<QObject> object_;
    SeparateLRViewModel* model_ = nullptr;
};

TEST_F(SeparateLRViewModelTest, linkingCopiesTheLeftEarAndSplittingKeepsBoth) {
    SeparateLRViewModel& m = model();
    m.setLinked(false);
    // Three bands on the left against five on the right let the band count alone tell which ear
    // was copied.
    fx().setSeparateLRChannel(L, {lrBand(100, 3), lrBand(1000, -2), lrBand(5000, 1)}, -2);
    fx().setSeparateLRChannel(
        R, {lrBand(60, 1), lrBand(200, 1), lrBand(400, 1), lrBand(800, 1), lrBand(1600, 1)}, 0);
    m.setFocusedChannel(1);
    EXPECT_EQ(m.editing(), R);
    EXPECT_EQ(m.primaryLabel(), "Right");
    EXPECT_EQ(m.secondaryLabel(), "Left");
    EXPECT_EQ(m.preampLabel(), "Preamp (Right)");
    EXPECT_EQ(m.preampAccessibleLabel(), "Preamp, Right channel");
    EXPECT_EQ(m.noticeText(), "Editing the right channel. The other channel is shown dashed.");
    // The rows follow the ear being edited, here the right one with its five bands.
    EXPECT_EQ(m.rows()->rowCount(), 5);
    m.setLinked(true);
    EXPECT_EQ(lr().left, lr().right);
    // Three is the left ear's count, so linking replaced the right ear's five bands even though
    // the right ear had focus.
    EXPECT_EQ(lr().right.bands.size(), 3u);
    EXPECT_EQ(m.editing(), L) << "linked edits the left ear whatever has focus";
    EXPECT_EQ(m.primaryLabel(), "L + R");
    // With both ears equal there is no second curve to offer, so the value is an invalid QVariant.
    EXPECT_FALSE(m.secondaryBands().isValid());
    EXPECT_EQ(m.preampLabel(), "Preamp (both)");
    EXPECT_EQ(m.preampAccessibleLabel(), "Preamp, both channels");
    EXPECT_EQ(m.emptyText(), "Double-click the curve to add a band to both ears, or use Add band.");
    EXPECT_EQ(m.noticeText(), "Channels are linked, so every edit applies to both.");
    // An add while linked lands in both ears with the same id.
    const auto id = m.addBand(L);
    // addBand returns an optional, which has to hold an id before it is dereferenced below.
    ASSERT_TRUE(id);
    EXPECT_EQ(lr().right.bands.back().id, *id);
    m.setLinked(false);
    EXPECT_EQ(m.editing(), R) << "split returns to the ear that had focus";
    // Splitting does not bring back the right ear's earlier five bands; both ears keep the linked
    // curve.
    EXPECT_EQ(lr().left, lr().right);
}

TEST_F(SeparateLRViewModelTest, addingStopsAtTwentyFourBandsKeepingThePreamp) {
    SeparateLRViewModel& m = model();
    m.setLinked(false);
    std::vector<ParametricBand> many;
    // Fills 23 slots from 100 Hz to 1200 Hz, leaving room for exactly one more.
    for (int i = 0; i < 23; ++i)
        many.push_back(lrBand(100.0 + 50 * i, 0));
    fx().setSeparateLRChannel(L, many, 30);
    ASSERT_TRUE(m.addBand(L));
    // A new band is appended at the end with a frequency of 1000 Hz, even though another band
    // already sits there (i = 18).
    EXPECT_EQ(lr().left.bands.back().frequency, 1000.0);
    // The preamp was passed as 30 and is held at 24, and adding the band leaves it there.
    EXPECT_EQ(lr().left.preampDB, 24.0);
    EXPECT_EQ(m.bandCountText(L), "24 of 24 bands");
    EXPECT_FALSE(m.canAddBand());
    EXPECT_EQ(m.addBandHelp(), "Band limit reached");
    // At the limit the call returns an empty optional and the list stays as it was.
    EXPECT_FALSE(m.addBand(L));
    EXPECT_EQ(lr().left.bands.size(), 24u);
    EXPECT_TRUE(m.addBand(R)) << "the other ear still takes bands";
}

// Graph ids count from 1 in band order, so id 1 is index 0. The secondary flag sends the drag to
// the ear that is not being edited.
TEST_F(SeparateLRViewModelTest, graphDragsFollowThePagesMapping) {
    SeparateLRViewModel& m = model();
    m.setLinked(false);
    fx().setSeparateLRChannel(L, {lrBand(1000, 0), lrBand(5000, 0, FilterType::lowpass)}, 0);
    fx().setSeparateLRChannel(R, {lrBand(300, 0)}, 0);
    // hz and db are the raw drag position; storedHz and storedDB are what the band at the given
    // channel and index must hold afterwards.
    struct Case {
        const char* gesture;
        int id;
        double hz, db;
        bool secondary;
        SeparateLRChannel channel;
        std::size_t index;
        double storedHz, storedDB;
        bool selects;
    };
    // The cases share one state and depend on their order. The unknown id expects 20 Hz and -18 dB
    // because the second case left the first band there. Drags limit gain to 18 dB either way and
    // frequency to 20 to 20000 Hz, so 30 dB becomes 18 and 40000 Hz becomes 20000.
    const std::vector<Case> cases = {
        {"peak above the page's top", 1, 2000, 30, false, L, 0, 2000, 18, true},
        {"below 20 Hz", 1, 5, -30, false, L, 0, 20, -18, true},
        {"low pass moves only in frequency", 2, 40000, 12, false, L, 1, 20000, 0, true},
        {"dashed handle edits the other ear", 1, 700, 6, true, R, 0, 700, 6, false},
        {"unknown id", 9, 700, 6, false, L, 0, 20, -18, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gesture);
        // Taken before each drag, since the selection from an earlier case persists: the last two
        // cases must leave the low pass selected.
        const auto before = m.selectedBandID();
        m.dragGraphBand(c.id, c.hz, c.db, c.secondary);
        const ParametricBand& b = (c.channel == L ? lr().left : lr().right).bands[c.index];
        EXPECT_NEAR(b.frequency, c.storedHz, 1e-6);
        EXPECT_NEAR(b.gainDB, c.storedDB, 1e-9);
        if (c.selects)
            EXPECT_EQ(m.selectedBandID(), b.id);
        else
            EXPECT_EQ(m.selectedBandID(), before);
    }
}

TEST_F(SeparateLRViewModelTest, flatnessDecidesFlatAndTheSelectionClears) {
    SeparateLRViewModel& m = model();
    EXPECT_TRUE(m.isFlat());
    EXPECT_FALSE(m.canExport()) << "both channels flat: nothing to export";
    // The 6 dB gain would shape the sound if the band were on, so only the bypass can make this
    // curve flat.
    ParametricBand off = lrBand(1000, 6);
    off.isEnabled = false;
    fx().setSeparateLRChannel(L, {off}, 0);
    EXPECT_TRUE(m.isFlat()) << "a bypassed band shapes nothing";
    fx().setSeparateLRChannel(L, {lrBand(1000, 0, FilterType::notch)}, 0);
    EXPECT_FALSE(m.isFlat()) << "a notch at 0 dB still cuts";
    EXPECT_TRUE(m.canExport());
    // Selects by graph id, which is 1 for the first band, while selectedBandID() reports the
    // band's own id.
    m.selectGraphBand(1);
    EXPECT_TRUE(m.selectedBandID());
    EXPECT_EQ(m.selectedGraphID(), QVariant(1));
    m.reset();
    EXPECT_TRUE(m.isFlat());
    EXPECT_FALSE(m.selectedBandID());
}

TEST_F(SeparateLRViewModelTest, rowEditsClampAndGoByIdToTheLiveBand) {
    SeparateLRViewModel& m = model();
    m.setLinked(false);
    fx().setSeparateLRChannel(L, {lrBand(1000, 0)}, 0);
    // Kept as text because the row calls take the id as a string. The same id must find the band
    // after every edit below.
    const QString id = lr().left.bands[0].id.toString();
    m.commitFrequency(id, 10);
    EXPECT_EQ(lr().left.bands[0].frequency, 20.0);
    m.commitFrequency(id, 30000);
    EXPECT_EQ(lr().left.bands[0].frequency, 20000.0);
    // Takes the base-10 logarithm of the frequency: about 1.301 comes back as 20 Hz. The power is
    // not exact in floating point, hence the tolerance.
    m.commitLogFrequency(id, std::log10(20.0));
    EXPECT_NEAR(lr().left.bands[0].frequency, 20.0, 1e-9);
    // Typed gain reaches 24 dB, further than the 18 dB a graph drag allows.
    m.commitGain(id, 30);
    EXPECT_EQ(lr().left.bands[0].gainDB, 24.0);
    m.commitQ(id, 0.01);
    EXPECT_EQ(lr().left.bands[0].q, 0.1);
    m.toggleEnabled(id);
    EXPECT_FALSE(lr().left.bands[0].isEnabled);
    m.toggleSolo(id);
    EXPECT_TRUE(lr().left.bands[0].isSoloed);
    // Reads back the sum of the edits above: 20 Hz, the gain limited to 24, Q raised to 0.1, then
    // the bypass and solo marks.
    EXPECT_EQ(SeparateLRViewModel::accessibilityText(lr().left.bands[0], L),
              "Left, Peak, 20 Hz, +24.0 dB, Q 0.10, bypassed, soloed");
    m.removeBand(id);
    EXPECT_TRUE(lr().left.bands.empty());
    m.commitGain(id, 3); // the band went: nothing is stored
    EXPECT_TRUE(lr().left.bands.empty());
    // The channels are unlinked, so none of these edits may reach the right ear.
    EXPECT_EQ(lr().right.bands.size(), 0u);
}

TEST(SeparateLRTexts, formatsAsThePageShowsThem) {
    EXPECT_EQ(SeparateLRViewModel::frequencyText(999), "999 Hz");
    // The unit is chosen before rounding: 999.6 is below 1000, so it stays in Hz although it
    // rounds to 1000.
    EXPECT_EQ(SeparateLRViewModel::frequencyText(999.6), "1000 Hz");
    EXPECT_EQ(SeparateLRViewModel::frequencyText(1000), "1 kHz");
    EXPECT_EQ(SeparateLRViewModel::frequencyText(1500), "1.5 kHz");
    // The 9 dB gain is set on purpose to show that a notch's text leaves gain out.
    ParametricBand notch = lrBand(250, 9, FilterType::notch);
    notch.q = 4;
    notch.isEnabled = false;
    notch.isSoloed = true;
    EXPECT_EQ(SeparateLRViewModel::accessibilityText(notch, SeparateLRChannel::right),
              "Right, Notch, 250 Hz, Q 4.00, bypassed, soloed");
}

} // namespace
} // namespace tavrin::pages::equalizer
