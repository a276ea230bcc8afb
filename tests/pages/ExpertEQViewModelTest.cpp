/*
 * Drives the expert equalizer view model through the calls a page makes and compares the result at
 * three points: the view model, the stored equalizer state and the parameters held by the engine's
 * equalizer stage. In the fixture tests an edit goes from the view model into the controller,
 * which clamps it and passes the curve on, and the checks read it back from there. A drag is
 * different: its moves stay in the view model until a flush or the end of the drag stores them.
 * The fixture builds the view model on first use, so its tests ask for it before touching the
 * state. The plain tests at the end of the first half need no state and call the static text, span
 * and mapping functions directly.
 */
#include "pages/equalizer/ExpertEQViewModel.h"

#include "app/AppTesting.h"
#include "app/PageFamilies.h"
#include "appstate/EqualizerController.h"
#include "audioengine/AudioEngine.h"
#include "engine/effects/EQStage.h"
#include "platform/undo/UndoManager.h"

#include <cmath>
#include <set>

namespace tavrin::pages::equalizer {
namespace {

// Fields not set here keep the defaults of ParametricBand. Several tests count on that, for
// example on a default Q of 1: the accessibility text expects "Q 1.00", and six wheel notches are
// expected to end at 2.0.
ParametricBand bandAt(double frequency, double gainDB, FilterType type = FilterType::peaking) {
    ParametricBand band;
    band.type = type;
    band.frequency = frequency;
    band.gainDB = gainDB;
    return band;
}

// The view model over the registry's own adapter, on the built-in simulated machine:
// each gesture must reach the state and the curve the engine's equalizer hears.
class ExpertEQViewModelTest : public test::ShellTest {
protected:
    // Builds the view model once, through the registry entry, and returns the same object
    // afterwards. The tests call it first because eq(), stored() and stage() dereference state
    // without a check.
    ExpertEQViewModel& model() {
        if (!model_) {
            app::registerPageFamilies(registry_);
            const PageEntry* entry = registry_.named("ExpertEQ");
            EXPECT_NE(entry, nullptr);
            object_ = entry->makeViewModel(state ? *state : make());
            model_ = qobject_cast<ExpertEQViewModel*>(object_.get());
            EXPECT_NE(model_, nullptr);
        }
        return *model_;
    }
    EqualizerController& eq() { return state->equalizer(); }
    // This refers to the list inside the state, not to a snapshot. Tests therefore copy a band's
    // id, or the band itself, before an edit that may reorder, change or remove entries.
    const std::vector<ParametricBand>& stored() { return eq().eq().expert.bands; }
    const EQStage& stage() { return *state->engine().eqStage(); }
    // Compares whole parameter sets for equality, so an edit that is stored but does not reach the
    // stage, or reaches it with other values, fails here.
    void expectEngineHearsTheStoredCurve() {
        EXPECT_EQ(stage().expert().params(), eq().eq().expert.curve());
    }

    // object_ owns the view model and model_ is only a typed pointer to the same object. Members
    // are destroyed in reverse order, so the view model goes before the registry that made it.
    PageRegistry registry_;
    std::unique_ptr<QObject> object_;
    ExpertEQViewModel* model_ = nullptr;
};

TEST_F(ExpertEQViewModelTest, gesturesReachTheStoredCurveAndTheEngine) {
    ExpertEQViewModel& m = model();
    eq().setExpertBands({bandAt(1000, 0), bandAt(200, 3, FilterType::highpass)});
    const QUuid peak = stored()[0].id;
    const QUuid pass = stored()[1].id;
    // Read before the gestures run. The span is symmetric, so a height of 0.75 is half of its top:
    // with -18 to 18 dB, -18 + 0.75 * 36 = 9.
    const double top = m.dBSpan().second;
    struct Case {
        const char* gesture;
        std::function<void()> act;
        std::function<void()> check;
    };
    // The cases share one state and run in this order, so each starts from what the earlier ones
    // left. The pass band is at index 1 only until the remove case, and the flat case comes last
    // because it empties the list the others index.
    const std::vector<Case> cases = {
        {"move a peak to the plot's middle right", [&] { m.moveBand(peak, 2.0 / 3.0, 0.75); },
         [&] {
             EXPECT_NEAR(stored()[0].frequency, 2000.0, 1e-6);
             EXPECT_NEAR(stored()[0].gainDB, top / 2, 1e-9);
         }},
        {"a pass band follows only in frequency", [&] { m.moveBand(pass, 0.0, 1.0); },
         [&] {
             // The move asks for the top of the plot, yet the gain stays at 3 dB: a highpass takes
             // only the horizontal part, and x = 0 is 20 Hz.
             EXPECT_NEAR(stored()[1].frequency, 20.0, 1e-9);
             EXPECT_EQ(stored()[1].gainDB, 3.0);
         }},
        {"preamp past the top", [&] { m.setPreampDB(30); },
         [&] {
             EXPECT_EQ(eq().eq().expert.preampDB, 24.0);
         }},
        {"typed gain past the floor is clamped by the store",
         [&] { m.commitGain(peak.toString(), -40); },
         [&] {
             EXPECT_EQ(stored()[0].gainDB, -24.0);
         }},
        {"typed Q", [&] { m.commitQ(peak.toString(), 0.01); },
         [&] {
             EXPECT_EQ(stored()[0].q, 0.1);
         }},
        {"threshold clamps to 0", [&] { m.commitThreshold(peak.toString(), 5); },
         [&] {
             EXPECT_EQ(stored()[0].dynThresholdDB, 0.0);
         }},
        {"solo", [&] { m.toggleSolo(peak.toString()); },
         [&] {
             EXPECT_TRUE(stored()[0].isSoloed);
         }},
        {"bypass a band", [&] { m.setBandEnabled(pass.toString(), false); },
         [&] {
             EXPECT_FALSE(stored()[1].isEnabled);
         }},
        {"retype", [&] { m.setBandType(peak.toString(), int(FilterType::notch)); },
         [&] {
             EXPECT_EQ(stored()[0].type, FilterType::notch);
         }},
        {"remove", [&] { m.removeBand(pass.toString()); },
         [&] {
             EXPECT_EQ(stored().size(), 1u);
         }},
        {"flat empties the curve", [&] { m.resetEQ(); },
         [&] {
             EXPECT_EQ(eq().eq().expert, ExpertEQParams::flat());
         }},
    };
    for (const Case& c : cases) {
        // The checks are shared lambdas, so the trace is what tells which gesture a failure
        // belongs to.
        SCOPED_TRACE(c.gesture);
        c.act();
        c.check();
        expectEngineHearsTheStoredCurve();
    }
}

TEST_F(ExpertEQViewModelTest, exportIsOfferedOnlyWithBands) {
    ExpertEQViewModel& m = model();
    eq().setExpertBands({});
    // The preamp is set on a copy of the whole state and stored back, which leaves a curve with a
    // preamp but no bands. The band added afterwards has 0 dB gain and is still enough to allow
    // the export.
    EQState withPreamp = eq().eq();
    withPreamp.expert.preampDB = -3.0;
    eq().setEQ(withPreamp);
    EXPECT_FALSE(m.canExport()) << "a preamp alone writes an empty filter file";
    eq().setExpertBands({bandAt(1000.0, 0.0)});
    EXPECT_TRUE(m.canExport());
}

TEST_F(ExpertEQViewModelTest, addingStopsAtTwentyFourBandsAndAppendsAtTheEnd) {
    ExpertEQViewModel& m = model();
    std::vector<ParametricBand> many;
    // Fills 23 of the 24 places, from 100 to 2300 Hz, so exactly one more band fits. That one is
    // added at 20 Hz, below all the others, to show that the list is not kept in frequency order.
    for (int i = 0; i < 23; ++i)
        many.push_back(bandAt(100.0 + 100 * i, 0));
    eq().setExpertBands(many);
    EXPECT_TRUE(m.canAddBand());
    const auto added = m.addBand(0.0, 1.0);
    ASSERT_TRUE(added);
    EXPECT_EQ(stored().back().id, *added) << "the new band is the last whatever its frequency";
    EXPECT_NEAR(stored().back().frequency, 20.0, 1e-9);
    EXPECT_EQ(stored().back().gainDB, m.dBSpan().second);
    EXPECT_EQ(m.bandCountText(), "24 of 24 bands");
    EXPECT_FALSE(m.canAddBand());
    EXPECT_EQ(m.addBandHelp(), "All 24 bands are in use");
    // At the limit the two ways of adding report failure differently: addBand returns an empty
    // optional and addBandFromButton an empty string. Neither changes the list.
    EXPECT_FALSE(m.addBand());
    EXPECT_FALSE(m.addBand(0.5, 0.5));
    EXPECT_TRUE(m.addBandFromButton().isEmpty());
    EXPECT_EQ(stored().size(), 24u);
    // Freeing one place makes adding work again. The button gives no position, so the band lands
    // at 1000 Hz and 0 dB.
    m.removeBand(stored().front().id.toString());
    const QString id = m.addBandFromButton();
    EXPECT_FALSE(id.isEmpty());
    EXPECT_EQ(m.selectedBandID(), QUuid(id)) << "Add Band selects the new band";
    EXPECT_EQ(stored().back().frequency, 1000.0);
    EXPECT_EQ(stored().back().gainDB, 0.0);
    expectEngineHearsTheStoredCurve();
}

TEST_F(ExpertEQViewModelTest, aDragIsShownAtOnceStoredPerFrameAndUndoneInOneStep) {
    ExpertEQViewModel& m = model();
    platform::undo::UndoManager undo;
    eq().setUndoManager(&undo);
    eq().setExpertBands({bandAt(1000, 0)});
    advance(2); // the setup's own undo burst closes
    const ExpertEQParams before = eq().eq().expert;
    const QUuid id = stored()[0].id;
    const int stepsBefore = undo.canUndo() ? 1 : 0;
    m.beginDrag(id);
    // The positions run from 0.51 to 0.70 on both axes. Each is checked against the view model's
    // own band, because the stored one has not moved yet.
    for (int i = 1; i <= 20; ++i) {
        m.moveBand(id, 0.5 + i * 0.01, 0.5 + i * 0.01);
        EXPECT_NEAR(m.band(id)->frequency, ExpertEQViewModel::frequencyAt(0.5 + i * 0.01), 1e-9)
            << "the graph shows the hand's position at once";
        if (i == 10)
            advance(1.5); // a rest longer than the quiet period does not split the drag
    }
    EXPECT_EQ(stored()[0].frequency, 1000.0) << "the store waits for the frame";
    // Ending the drag stores the last position without waiting for a frame: x = 0.7 gives 20 *
    // 1000^0.7, about 2518 Hz.
    m.endDrag();
    EXPECT_NEAR(stored()[0].frequency, ExpertEQViewModel::frequencyAt(0.7), 1e-9);
    expectEngineHearsTheStoredCurve();
    ASSERT_TRUE(undo.canUndo());
    undo.undo();
    EXPECT_EQ(eq().eq().expert, before) << "one undo takes the whole drag back";
    expectEngineHearsTheStoredCurve();
    (void)stepsBefore;
    // The undo manager is a local and goes away before the fixture's state does, so the controller
    // must let go of the pointer first.
    eq().setUndoManager(nullptr);
}

TEST_F(ExpertEQViewModelTest, aStoredChangeDuringADragKeepsTheHeldBandAndDropsAGoneOne) {
    ExpertEQViewModel& m = model();
    eq().setExpertBands({bandAt(1000, 0), bandAt(4000, 2)});
    const QUuid held = stored()[0].id;
    m.beginDrag(held);
    m.moveBand(held, 0.25, 0.5);
    // Soloing the other band makes the view model take in the stored list in the middle of a drag.
    // The store still has the held band at 1000 Hz, but the view model must go on showing the
    // hand's position, about 112 Hz for x = 0.25.
    eq().setExpertBandSoloed(true, stored()[1].id);
    EXPECT_TRUE(m.bands()[1].isSoloed);
    EXPECT_NEAR(m.bands()[0].frequency, ExpertEQViewModel::frequencyAt(0.25), 1e-9);
    // With the held band gone there is nothing left to drag, so the drag ends by itself. The
    // controller's gesture must close with it, as no endDrag call follows here.
    eq().removeExpertBand(held);
    EXPECT_FALSE(m.isDragging());
    EXPECT_EQ(m.bands().size(), 1u);
    EXPECT_FALSE(eq().isInEQGesture());
}

TEST_F(ExpertEQViewModelTest, unchangedTypeOrColourStoresNothing) {
    ExpertEQViewModel& m = model();
    eq().setExpertBands({bandAt(1000, 0)});
    const QUuid id = stored()[0].id;
    int stores = 0;
    QObject::connect(&eq(), &EqualizerController::eqChanged, [&] { ++stores; });
    // Four calls that must not store: the type and the colour the band already has, then a type
    // change and a move for ids that are not in the list.
    m.setType(FilterType::peaking, id);
    m.setColor(std::nullopt, id);
    m.setType(FilterType::lowShelf, QUuid::createUuid());
    m.moveBand(QUuid::createUuid(), 0.5, 0.5);
    EXPECT_EQ(stores, 0);
    m.setColor(RGBAColor{1, 0, 0, 1}, id);
    EXPECT_EQ(stores, 1);
    EXPECT_TRUE(m.cards()->data(m.cards()->index(0), ExpertBandCards::HasCustomColorRole).toBool());
    m.clearBandColor(id.toString());
    EXPECT_FALSE(stored()[0].color.has_value());
}

TEST_F(ExpertEQViewModelTest, keysNudgeTheSelectedBandWithinTheLimits) {
    ExpertEQViewModel& m = model();
    eq().setExpertBands({bandAt(19000, 23.8)});
    const QUuid id = stored()[0].id;
    EXPECT_FALSE(m.handleGraphKey(Qt::Key_Delete)) << "Delete without a selection is not consumed";
    EXPECT_TRUE(m.handleGraphKey(Qt::Key_Right)) << "an arrow is consumed without a selection";
    EXPECT_EQ(m.selectedBandID(), id) << "and selects the first band, unmoved";
    EXPECT_EQ(stored()[0].frequency, 19000.0);
    // A semitone above 19000 Hz is about 20130 Hz, so this step stops at the 20000 Hz limit. The
    // step down then starts from the clamped value, not from the unclamped one.
    m.handleGraphKey(Qt::Key_Right);
    EXPECT_EQ(stored()[0].frequency, 20000.0);
    m.handleGraphKey(Qt::Key_Left);
    EXPECT_NEAR(stored()[0].frequency, 20000.0 * ExpertEQViewModel::kSemitoneDown, 1e-9);
    // Gain moves in steps of 0.5 dB: 23.8 + 0.5 would be 24.3 and stops at 24. The step down from
    // there gives 23.5, so the part cut off by the limit is not remembered.
    m.handleGraphKey(Qt::Key_Up);
    EXPECT_EQ(stored()[0].gainDB, 24.0);
    m.handleGraphKey(Qt::Key_Up);
    EXPECT_EQ(stored()[0].gainDB, 24.0);
    m.handleGraphKey(Qt::Key_Down);
    EXPECT_EQ(stored()[0].gainDB, 23.5);
    EXPECT_TRUE(m.handleGraphKey(Qt::Key_Delete));
    EXPECT_TRUE(stored().empty());
    EXPECT_FALSE(m.selectedBandID());
}

TEST_F(ExpertEQViewModelTest, wheelNotchesScaleQWithinItsLimits) {
    ExpertEQViewModel& m = model();
    eq().setExpertBands({bandAt(1000, 3)});
    const QUuid id = stored()[0].id;
    // Each notch multiplies Q by the sixth root of two. From 1, six notches give 2, and twelve
    // back give 2 / 4 = 0.5. The two large counts then run into the limits of 0.1 and 24.
    m.adjustQ(id, 6);
    EXPECT_NEAR(stored()[0].q, 2.0, 1e-9) << "six notches double Q";
    m.adjustQ(id, -12);
    EXPECT_NEAR(stored()[0].q, 0.5, 1e-9);
    m.adjustQ(id, -200);
    EXPECT_EQ(stored()[0].q, 0.1);
    m.adjustQ(id, 400);
    EXPECT_EQ(stored()[0].q, 24.0);
}

TEST_F(ExpertEQViewModelTest, importedBandsPassTheBandLimitsInOneChange) {
    ExpertEQViewModel& m = model();
    eq().setEQBypassed(true);
    // Breaks several limits at once: 30 bands where 24 fit, frequencies and gains beyond both
    // ends, a Q of 500 and a preamp of -80 dB. The first 24 bands are kept, in their order, with
    // their values clamped.
    ExpertEQParams outside;
    for (int i = 0; i < 30; ++i)
        outside.bands.push_back(bandAt(i == 0 ? 5 : 40000, i == 0 ? 99 : -99));
    outside.bands[1].q = 500;
    outside.preampDB = -80;
    int stores = 0;
    QObject::connect(&eq(), &EqualizerController::eqChanged, [&] { ++stores; });
    m.applyImport(outside);
    // A single signal covers the bands, the preamp, the switch to expert mode and the end of the
    // bypass, so a listener sees no half-applied import.
    EXPECT_EQ(stores, 1);
    EXPECT_EQ(stored().size(), 24u);
    EXPECT_EQ(stored()[0].frequency, 20.0);
    EXPECT_EQ(stored()[0].gainDB, 24.0);
    EXPECT_EQ(stored()[1].frequency, 20000.0);
    EXPECT_EQ(stored()[1].q, 24.0);
    EXPECT_EQ(eq().eq().expert.preampDB, -24.0);
    EXPECT_EQ(eq().eq().mode, EQMode::expert);
    EXPECT_FALSE(eq().eq().isBypassed);
    expectEngineHearsTheStoredCurve();
}

TEST_F(ExpertEQViewModelTest, cardsFollowFrequencyOrderWhileNumbersFollowTheList) {
    ExpertEQViewModel& m = model();
    eq().setExpertBands({bandAt(8000, 0), bandAt(100, 0), bandAt(1000, 0)});
    ExpertBandCards& cards = *m.cards();
    ASSERT_EQ(cards.rowCount(), 3);
    const auto at = [&](int row, int role) {
        return cards.data(cards.index(row), role);
    };
    // Rows are sorted by frequency as 100, 1000 and 8000 Hz, while a number is the band's place in
    // the stored list plus one, hence 2, 3, 1. Colours go by list place too: row 0 has the colour
    // of band index 1.
    EXPECT_EQ(at(0, ExpertBandCards::NumberRole).toInt(), 2);
    EXPECT_EQ(at(1, ExpertBandCards::NumberRole).toInt(), 3);
    EXPECT_EQ(at(2, ExpertBandCards::NumberRole).toInt(), 1);
    EXPECT_EQ(at(0, ExpertBandCards::ColorRole).value<QColor>(), m.bandColor(1));
    // A band moved past another is one row move, not a reset.
    int resets = 0, moves = 0;
    QObject::connect(&cards, &QAbstractItemModel::modelReset, [&] { ++resets; });
    QObject::connect(&cards, &QAbstractItemModel::rowsMoved, [&] { ++moves; });
    // Raises the 100 Hz band above the 8000 Hz one, which takes its card from the first row to the
    // last. Its place in the stored list stays the same.
    m.commitFrequency(stored()[1].id.toString(), 12000);
    EXPECT_EQ(resets, 0);
    EXPECT_EQ(moves, 1);
    EXPECT_EQ(at(2, ExpertBandCards::FrequencyRole).toDouble(), 12000.0);
}

TEST(ExpertEQTexts, formatsAsThePageShowsThem) {
    struct Freq {
        double hz;
        const char* text;
    };
    // The unit is chosen before rounding: 999.6 is below 1000, so it is rounded as hertz and reads
    // "1000 Hz", not "1 kHz".
    for (const Freq& f : {Freq{999, "999 Hz"}, Freq{999.6, "1000 Hz"}, Freq{1000, "1 kHz"},
                          Freq{1500, "1.5 kHz"}, Freq{16000, "16 kHz"}})
        EXPECT_EQ(ExpertEQViewModel::frequencyText(f.hz), f.text) << f.hz;
    struct Gain {
        double db;
        const char* text;
    };
    // The sign follows the rounded value: -0.04 becomes a plain "0.0" without a minus, while gains
    // that stay positive after rounding get a plus.
    for (const Gain& g : {Gain{0.04, "0.0"}, Gain{-0.04, "0.0"}, Gain{2.95, "+3.0"},
                          Gain{-0.05, "-0.1"}, Gain{-12, "-12.0"}})
        EXPECT_EQ(ExpertEQViewModel::gainCellText(g.db), g.text) << g.db;
    ParametricBand peak = bandAt(1000, 3);
    EXPECT_EQ(ExpertEQViewModel::accessibilityText(peak), "Peak, 1 kHz, +3.0 dB, Q 1.00");
    // The notch has a gain of 5 dB on purpose: the text must leave it out, since the type does not
    // use it, and add the bypassed and soloed states at the end.
    ParametricBand notch = bandAt(60, 5, FilterType::notch);
    notch.q = 8;
    notch.isEnabled = false;
    notch.isSoloed = true;
    EXPECT_EQ(ExpertEQViewModel::accessibilityText(notch),
              "Notch, 60 Hz, Q 8.00, bypassed, soloed");
}

TEST(ExpertEQSpan, fitsEighteenOrTwentyFourDecibels) {
    EXPECT_EQ(ExpertEQViewModel::fittedSpan({}, 0, 0, 48000), std::make_pair(-18.0, 18.0));
    // The second argument shifts the curve: a 12 dB peak plus 6.5 is 18.5, just over 18, so the
    // wider span is chosen. The third argument is a level that must fit as well; exactly 18 still
    // fits the narrow span, and a NaN does not widen it.
    EXPECT_EQ(ExpertEQViewModel::fittedSpan({bandAt(1000, 12)}, 6.5, 0, 48000),
              std::make_pair(-24.0, 24.0));
    EXPECT_EQ(ExpertEQViewModel::fittedSpan({}, 0, 18.0, 48000), std::make_pair(-18.0, 18.0));
    EXPECT_EQ(ExpertEQViewModel::fittedSpan({}, 0, 18.5, 48000), std::make_pair(-24.0, 24.0));
    EXPECT_EQ(ExpertEQViewModel::fittedSpan({}, 0, std::nan(""), 48000),
              std::make_pair(-18.0, 18.0));
    // A disabled band's frequency is sampled, but only audible bands shape the curve.
    ParametricBand off = bandAt(1000, 24);
    off.isEnabled = false;
    EXPECT_EQ(ExpertEQViewModel::fittedSpan({off}, 0, 0, 48000), std::make_pair(-18.0, 18.0));
}

TEST(ExpertEQMapping, plotPositionsMapOverThreeDecades) {
    // Positions outside 0 to 1 are clamped to the ends of the range. Inside it a third of the
    // width is one decade, so 1/3 gives 20 * 10 = 200 Hz. The inverse clamps too: 10 Hz maps to 0.
    EXPECT_NEAR(ExpertEQViewModel::frequencyAt(-1), 20.0, 1e-9);
    EXPECT_NEAR(ExpertEQViewModel::frequencyAt(1.5), 20000.0, 1e-9);
    EXPECT_NEAR(ExpertEQViewModel::frequencyAt(1.0 / 3.0), 200.0, 1e-9);
    EXPECT_EQ(ExpertEQViewModel::xOf(10), 0.0);
    EXPECT_NEAR(ExpertEQViewModel::xOf(2000), 2.0 / 3.0, 1e-12);
}

} // namespace
} // namespace tavrin::pages::equalizer

namespace tavrin::pages::equalizer {
namespace {

// A stored change tells only the cards whose band (or selection) it changed, so a drag
// does not re-evaluate every card each frame; the changed card still reads the new value.
TEST_F(ExpertEQViewModelTest, cardsAreToldOnlyOfTheBandsThatChanged) {
    ExpertEQViewModel& m = model();
    eq().setExpertBands({bandAt(100, 1), bandAt(1000, 2), bandAt(8000, 3)});
    ExpertBandCards& cards = *m.cards();
    ASSERT_EQ(cards.rowCount(), 3);
    std::set<int> told;
    QObject::connect(&cards, &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& from, const QModelIndex& to) {
                         for (int r = from.row(); r <= to.row(); ++r)
                             told.insert(r);
                     });
    // Returns the rows collected so far and empties the set, so each expectation sees only what
    // was told since the previous one.
    const auto rowsTold = [&] {
        return std::exchange(told, {});
    };

    // The bands were given in ascending frequency, so here a row equals the band's place in the
    // list. A gain edit leaves the order alone.
    ParametricBand mid = stored()[1];
    mid.gainDB = -5;
    eq().updateExpertBand(mid);
    EXPECT_EQ(rowsTold(), std::set<int>{1});
    EXPECT_EQ(cards.data(cards.index(1), ExpertBandCards::GainRole).toDouble(), -5.0);

    m.selectBand(stored()[2].id);
    EXPECT_EQ(rowsTold(), std::set<int>{2});
    // Moving the selection changes two cards: row 2 loses it and row 0 gains it. The first
    // selection above told one row because nothing was selected before.
    m.selectBand(stored()[0].id);
    EXPECT_EQ(rowsTold(), (std::set<int>{0, 2}));

    // A drag's frames reach only the dragged band's card.
    m.beginDrag(stored()[0].id);
    m.moveBand(stored()[0].id, 0.2, 0.7);
    // Stores the pending move before the drag ends. At x = 0.2 the band sits near 80 Hz, still
    // below its neighbours, so its card stays in row 0.
    m.flushDrag();
    m.endDrag();
    EXPECT_EQ(rowsTold(), std::set<int>{0});

    // Removing the first band renumbers the others: each is told.
    eq().removeExpertBand(stored()[0].id);
    EXPECT_EQ(rowsTold(), (std::set<int>{0, 1}));
    EXPECT_EQ(cards.data(cards.index(0), ExpertBandCards::NumberRole).toInt(), 1);
}

} // namespace
} // namespace tavrin::pages::equalizer
