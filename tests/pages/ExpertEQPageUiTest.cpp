#include "appstate/EqualizerController.h"
#include "audioengine/AudioEngine.h"
#include "design/DesignTheme.h"
#include "engine/effects/EQStage.h"
#include "pages/equalizer/ExpertEQViewModel.h"
#include "pages/equalizer/ExpertGraph.h"
#include "platform/undo/UndoManager.h"
#include "support/ui/PageHarness.h"

#include <QPainter>
#include <QTest>
#include <cmath>
#include <gtest/gtest.h>

namespace tavrin::test {
namespace {

using pages::equalizer::ExpertEQViewModel;
using pages::equalizer::ExpertGraph;

// The expert page driven by real pointer and key input on its graph and cards; the
// effect is read from the state and the engine's equalizer stage.
class ExpertEQPageUiTest : public ::testing::Test {
protected:
    void SetUp() override {
        harness.state().equalizer().setUndoManager(&undo);
        ParametricBand band;
        band.frequency = 1000;
        band.gainDB = 0;
        harness.state().equalizer().setExpertBands({band});
        harness.state().equalizer().discardEQUndoBaseline();
        undo.removeAllActions();
        // Tall enough that the cards are on screen without scrolling.
        ASSERT_TRUE(harness.load("ExpertEQ", QSize(1400, 1600)))
            << harness.errors().join("\n").toStdString();
        graph = harness.item<ExpertGraph>("responseGraph");
        ASSERT_NE(graph, nullptr);
        model = qobject_cast<ExpertEQViewModel*>(harness.viewModel());
        ASSERT_NE(model, nullptr);
    }
    void TearDown() override {
        harness.state().equalizer().setUndoManager(nullptr);
        EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join("\n").toStdString();
    }
    const std::vector<ParametricBand>& bands() {
        return harness.state().equalizer().eq().expert.bands;
    }
    void expectEngineHearsTheStoredCurve() {
        EXPECT_EQ(harness.state().engine().eqStage()->expert().params(),
                  harness.state().equalizer().eq().expert.curve());
    }

    PageHarness harness;
    platform::undo::UndoManager undo;
    ExpertGraph* graph = nullptr;
    ExpertEQViewModel* model = nullptr;
};

TEST_F(ExpertEQPageUiTest, draggingANodeMovesItsBandByThePlotMappingAndUndoesInOneStep) {
    const ExpertEQParams before = harness.state().equalizer().eq().expert;
    const QPointF start = graph->nodeCentre(0);
    const auto [lo, hi] = model->dBSpan();
    // Grabbed 3 points off centre: the band keeps that offset instead of jumping.
    const QPointF grabAt = start + QPointF(3, -2);
    const QPointF delta(graph->width() / 6, -graph->height() / 8);
    harness.drag(graph, grabAt, delta, 12);
    ASSERT_EQ(bands().size(), 1u);
    const double expectedHz = 1000.0 * std::pow(1000.0, (delta.x() / graph->width()));
    // Pointer positions land on whole pixels: one pixel of tolerance.
    EXPECT_NEAR(bands()[0].frequency, expectedHz,
                expectedHz * (std::pow(1000.0, 1.0 / graph->width()) - 1));
    EXPECT_NEAR(bands()[0].gainDB, (hi - lo) * (-delta.y() / graph->height()),
                (hi - lo) / graph->height());
    EXPECT_EQ(model->selectedBandID(), bands()[0].id);
    expectEngineHearsTheStoredCurve();
    undo.undo();
    EXPECT_EQ(harness.state().equalizer().eq().expert, before);
    expectEngineHearsTheStoredCurve();
}

TEST_F(ExpertEQPageUiTest, aClickOnANodeSelectsItWithoutRewritingTheBand) {
    const ParametricBand before = bands()[0];
    int stores = 0;
    QObject::connect(&harness.state().equalizer(), &EqualizerController::eqChanged,
                     [&] { ++stores; });
    // A press, a wobble under the drag distance, a release.
    harness.press(graph, graph->nodeCentre(0) + QPointF(2, 1));
    harness.moveBy(QPointF(6, -4), 3);
    harness.release();
    EXPECT_EQ(model->selectedBandID(), before.id);
    EXPECT_EQ(bands()[0], before);
    EXPECT_EQ(stores, 0);
    EXPECT_FALSE(undo.canUndo());
}

TEST_F(ExpertEQPageUiTest, theWheelOverANodeChangesItsQ) {
    QQuickItem* probe = graph;
    // The harness wheels at the item's centre; move the node there first.
    model->moveBand(bands()[0].id, 0.5, 0.5);
    harness.settle();
    const double q = bands()[0].q;
    harness.wheel(probe, 120 * 3);
    EXPECT_NEAR(bands()[0].q, q * std::pow(ExpertEQViewModel::kWheelQFactor, 3), 1e-9);
    expectEngineHearsTheStoredCurve();
}

TEST_F(ExpertEQPageUiTest, doubleClickOnEmptyPlotAddsAndSelectsABandThere) {
    harness.doubleClick(graph);
    ASSERT_EQ(bands().size(), 2u);
    // The harness double-clicks at the graph's centre: mid frequency, 0 dB.
    EXPECT_NEAR(bands()[1].frequency, 20.0 * std::pow(1000.0, 0.5), 1e-6);
    EXPECT_NEAR(bands()[1].gainDB, 0.0, 1e-9);
    EXPECT_EQ(model->selectedBandID(), bands()[1].id);
    expectEngineHearsTheStoredCurve();
}

// The graph takes a Tab stop: it shows the focus ring there, and its arrows reach a band
// even when none was selected with the pointer.
TEST_F(ExpertEQPageUiTest, theGraphShowsItsFocusRingAndItsArrowsReachABandFromTheKeyboard) {
    ASSERT_TRUE(graph->activeFocusOnTab());
    QQuickItem* ring = PageHarness::itemUnder(graph, "focusRing");
    ASSERT_NE(ring, nullptr);
    ASSERT_FALSE(model->selectedBandID().has_value());
    const double hz = bands()[0].frequency;
    harness.key(graph, Qt::Key_Right);
    EXPECT_TRUE(ring->isVisible()) << "the keys go where the ring is";
    EXPECT_EQ(model->selectedBandID(), bands()[0].id) << "the first arrow picks a band";
    EXPECT_EQ(bands()[0].frequency, hz);
    harness.key(graph, Qt::Key_Right);
    EXPECT_NEAR(bands()[0].frequency, hz * ExpertEQViewModel::kSemitoneUp, 1e-9);
    harness.key(graph, Qt::Key_Up);
    EXPECT_GT(bands()[0].gainDB, 0.0);
    expectEngineHearsTheStoredCurve();
}

TEST_F(ExpertEQPageUiTest, arrowKeysOnACardsGainSliderStepTheBand) {
    QQuickItem* card = harness.item("bandCard1");
    ASSERT_NE(card, nullptr);
    QQuickItem* slider = PageHarness::itemUnder(card, "gainSlider");
    ASSERT_NE(slider, nullptr);
    harness.key(slider, Qt::Key_Up);
    harness.key(slider, Qt::Key_Up);
    EXPECT_EQ(bands()[0].gainDB, 1.0);
    harness.key(slider, Qt::Key_Down);
    EXPECT_EQ(bands()[0].gainDB, 0.5);
    EXPECT_EQ(model->selectedBandID(), bands()[0].id) << "a gain edit selects the band";
    expectEngineHearsTheStoredCurve();
    // Remove from the card, selection cleared with it.
    harness.click(PageHarness::itemUnder(card, "removeButton"));
    EXPECT_TRUE(bands().empty());
    EXPECT_FALSE(model->selectedBandID());
    EXPECT_NE(harness.item("emptyBands"), nullptr);
    EXPECT_TRUE(harness.item("emptyBands")->isVisible());
}

TEST_F(ExpertEQPageUiTest, theColourPopoverTicksTheStoredSwatchAndTakesACustomColour) {
    QQuickItem* card = harness.item("bandCard1");
    ASSERT_NE(card, nullptr);
    harness.click(PageHarness::itemUnder(card, "colorDot"));
    QQuickItem* overlay = harness.window().contentItem();
    const auto swatch = [&](int index) {
        return PageHarness::itemUnder(overlay, QStringLiteral("swatch%1").arg(index));
    };
    QQuickItem* teal = swatch(9);
    QQuickItem* autoColor = PageHarness::itemUnder(overlay, "autoColor");
    QQuickItem* custom = PageHarness::itemUnder(overlay, "customColor");
    ASSERT_NE(teal, nullptr);
    ASSERT_NE(autoColor, nullptr);
    ASSERT_NE(custom, nullptr);
    EXPECT_FALSE(autoColor->isEnabled()) << "a palette colour has nothing to clear";
    const auto ticked = [&] {
        std::vector<int> on;
        for (int i = 0; i < 12; ++i)
            if (QQuickItem* s = swatch(i); s && s->property("current").toBool())
                on.push_back(i);
        return on;
    };
    EXPECT_TRUE(ticked().empty());

    harness.click(teal);
    ASSERT_TRUE(bands()[0].color.has_value());
    EXPECT_EQ(ticked(), std::vector<int>{9});
    EXPECT_TRUE(autoColor->isEnabled());

    // The custom picker shows the band's own colour.
    EXPECT_EQ(custom->property("color").value<QColor>(),
              card->property("bandColor").value<QColor>());

    harness.click(autoColor);
    EXPECT_FALSE(bands()[0].color.has_value());
    EXPECT_FALSE(autoColor->isEnabled());
    EXPECT_EQ(card->property("bandColor").value<QColor>(), model->bandColor(0));
}

// A band's controls explain themselves, the greyed gain of a filter-only type included;
// the type menus show each type's symbol, the node menu keeps its title, dividers and a
// destructive Remove, and Add Band is outlined dashed.
TEST_F(ExpertEQPageUiTest, bandControlsExplainThemselvesAndTheMenusKeepTheirStructure) {
    QQuickItem* card = harness.item("bandCard1");
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->property("gainHelp").toString(), "Drag to boost or cut this band");
    EXPECT_EQ(PageHarness::itemUnder(card, "enableBox")->property("help").toString(),
              "Bypass this band");
    model->setBandType(bands()[0].id.toString(), static_cast<int>(FilterType::lowpass));
    harness.settle();
    card = harness.item("bandCard1");
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->property("gainHelp").toString(), "Low Pass has no gain. It only filters.");
    EXPECT_NE(harness.item("addBandOutline"), nullptr) << "Add Band is drawn dashed";

    QMetaObject::invokeMethod(graph, "nodeMenuRequested", Q_ARG(QString, bands()[0].id.toString()),
                              Q_ARG(double, 40.0), Q_ARG(double, 40.0));
    harness.settle();
    harness.grab();
    QObject* menu = harness.page()->findChild<QObject*>(QStringLiteral("nodeMenu"));
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(harness.waitFor([&] { return menu->property("opened").toBool(); }));
    QStringList titles;
    int dividers = 0;
    int symbols = 0;
    QQuickItem* remove = nullptr;
    const int count = menu->property("count").toInt();
    for (int i = 0; i < count; ++i) {
        QQuickItem* item = nullptr;
        QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, i));
        if (!item)
            continue;
        if (item->objectName() == QLatin1String("menuTitle"))
            titles << item->property("text").toString();
        if (item->objectName() == QLatin1String("menuDivider"))
            ++dividers;
        if (!item->property("systemImage").toString().isEmpty())
            ++symbols;
        if (item->objectName() == QLatin1String("nodeRemoveItem"))
            remove = item;
    }
    EXPECT_EQ(titles, QStringList{"Filter Type"});
    EXPECT_EQ(symbols, 7) << "one symbol per filter type";
    EXPECT_EQ(dividers, 2);
    ASSERT_NE(remove, nullptr);
    EXPECT_TRUE(remove->property("destructive").toBool());
    QMetaObject::invokeMethod(menu, "close");
}

// Every help tag the hovered items would show, by their text.
void collectHelpTags(QQuickItem* item, QStringList& out) {
    if (!item->isVisible())
        return;
    if (QString::fromLatin1(item->metaObject()->className()).startsWith("ToolTipArea"))
        if (QObject* loader = item->findChild<QObject*>())
            if (loader->property("active").toBool())
                out << item->property("text").toString();
    for (QQuickItem* child : item->childItems())
        collectHelpTags(child, out);
}

// A dynamic band's threshold says what it is in the cell's one help tag, with how to
// type a value: hovering it never raises two tags at once.
TEST_F(ExpertEQPageUiTest, theThresholdCellExplainsItselfInOneHelpTag) {
    model->setBandDynamic(bands()[0].id.toString(), true);
    harness.settle();
    QQuickItem* cell = harness.item("thresholdCell");
    ASSERT_NE(cell, nullptr);
    ASSERT_TRUE(cell->isVisible());
    const QPointF centre = cell->mapToScene(QPointF(cell->width() / 2, cell->height() / 2));
    QTest::mouseMove(&harness.window(), centre.toPoint());
    harness.settle();
    QStringList tags;
    collectHelpTags(harness.window().contentItem(), tags);
    ASSERT_EQ(tags.size(), 1) << tags.join(" | ").toStdString();
    EXPECT_TRUE(tags.front().startsWith("Threshold:")) << tags.front().toStdString();
    EXPECT_TRUE(tags.front().endsWith("Click to type an exact value."))
        << tags.front().toStdString();
}

TEST_F(ExpertEQPageUiTest, theDrawnCurvePassesThroughTheBandsGainAtItsFrequency) {
    ParametricBand band = bands()[0];
    band.gainDB = 9.0;
    band.frequency = 500;
    harness.state().equalizer().updateExpertBand(band);
    harness.state().equalizer().setExpertPreamp(0);
    harness.settle();
    QImage image(graph->size().toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        graph->paintGraph(painter, graph->size(), 0);
    }
    const double x = ExpertEQViewModel::xOf(500) * graph->width();
    const double y = (1.0 - model->yOf(9.0 + model->curveOffsetDB())) * graph->height();
    // Above the node (which covers the point), the curve's colour sits within a few
    // pixels of the expected level at the band's frequency, and not far above it.
    const QColor curve = design::DesignTheme::instance().curve();
    const auto isCurve = [&](int px, int py) {
        const QColor c = image.pixelColor(px, py);
        return std::abs(c.red() - curve.red()) < 40 && std::abs(c.green() - curve.green()) < 40 &&
               std::abs(c.blue() - curve.blue()) < 40 && c.alpha() > 200;
    };
    bool found = false;
    for (int dx : {-14, 14})
        for (int dy = -3; dy <= 3 && !found; ++dy)
            found = isCurve(int(x) + dx, int(y) + dy + 1);
    EXPECT_TRUE(found) << "no curve near (" << x << ", " << y << ")";
    EXPECT_FALSE(isCurve(int(x) + 14, int(y) - 30));
}

// The largest difference of a channel between two frames: the same layers composited in
// another grouping round differently by a few steps; a stale or missing shape differs by
// far more.
int largestDifference(const QImage& a, const QImage& b) {
    int largest = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* pa = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* pb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x)
            for (int shift : {0, 8, 16, 24})
                largest = std::max(
                    largest, std::abs(int((pa[x] >> shift) & 0xff) - int((pb[x] >> shift) & 0xff)));
    }
    return largest;
}

TEST_F(ExpertEQPageUiTest, aDragFrameShowsWhatTheRestingGraphShowsEvenAfterAnotherBandChanges) {
    std::vector<ParametricBand> list;
    const FilterType shapes[] = {FilterType::peaking, FilterType::lowShelf, FilterType::highShelf,
                                 FilterType::notch,   FilterType::peaking,  FilterType::peaking};
    for (int i = 0; i < 6; ++i) {
        ParametricBand band;
        band.type = shapes[i];
        band.frequency = 40.0 * std::pow(2.6, i);
        band.gainDB = i % 2 ? -5.0 : 7.0;
        band.q = 1.2;
        list.push_back(band);
    }
    list[4].isSoloed = true;
    harness.state().equalizer().setExpertBands(list);
    harness.state().equalizer().setExpertPreamp(-3.5);
    harness.settle();
    const auto render = [&] {
        QImage image(graph->size().toSize(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        graph->paintGraph(painter, graph->size(), 0);
        return image;
    };
    const QUuid held = bands()[2].id;
    model->selectBand(held);

    model->beginDrag(held);
    model->moveBand(held, 0.55, 0.7);
    const QImage dragged = render();
    model->endDrag();
    EXPECT_LE(largestDifference(dragged, render()), 4);

    // The bands standing still change while the hand holds another: no stale layer.
    model->beginDrag(held);
    model->moveBand(held, 0.6, 0.3);
    render();
    ParametricBand other = bands()[4];
    other.gainDB = -9.0;
    other.frequency = 3000;
    harness.state().equalizer().updateExpertBand(other);
    ParametricBand first = bands()[0];
    first.isSoloed = true;
    harness.state().equalizer().updateExpertBand(first);
    model->moveBand(held, 0.62, 0.35);
    const QImage changed = render();
    model->endDrag();
    EXPECT_LE(largestDifference(changed, render()), 4);
}

} // namespace
} // namespace tavrin::test
