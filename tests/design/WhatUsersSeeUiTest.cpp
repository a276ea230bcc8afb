// The kit as a user meets it: a real pointer dragged in small steps inside scrolling
// pages, Tab through a card, rendered hairlines and focus rings, themed popups, text
// sizes and label contrast. Run under the ui launcher these draw with Qt's default
// scene-graph renderer.
#include "DesignTesting.h"
#include "design/DesignStores.h"
#include "design/EQGraphView.h"
#include "design/EQLevelBar.h"
#include "design/EQSurface.h"
#include "design/EQVerticalSlider.h"
#include "design/ThemeResolution.h"

#include <QAccessible>
#include <QFont>
#include <QGuiApplication>
#include <QQmlContext>
#include <QScreen>
#include <gtest/gtest.h>

namespace tavrin::design {
namespace {

// A page that scrolls: the control under test sits on top of a tall filler.
QByteArray inScrollingPage(const char* control) {
    // The 3000 px filler makes the page far taller than the test windows, so a vertical drag could
    // scroll it instead of moving the control. The control's QML goes in front of the filler and
    // so starts at the top.
    return QByteArray(R"(
import QtQuick
import Tavrin.Design
EQPane {
    objectName: "page"
    anchors.fill: parent
)") + control +
           R"(
    Item { width: 10; height: 3000 }
})";
}

double contentY(testing::QmlHarness& qml) {
    // This first descendant is only the fallback; the loop below prefers a direct visual child
    // that has the property. With no item at all the result is 0.
    auto* flickable = qml.find("page")->findChild<QQuickItem*>();
    // The ScrollView's flickable is the only item exposing contentY.
    for (QQuickItem* item : qml.find("page")->childItems())
        if (item->metaObject()->indexOfProperty("contentY") >= 0)
            return item->property("contentY").toDouble();
    return flickable ? flickable->property("contentY").toDouble() : 0;
}

TEST(PointerDrag, faderFollowsAStepByStepDragInAScrollingPage) {
    testing::resetTheme();
    testing::QmlHarness qml;
    ASSERT_NE(qml.load(inScrollingPage("EQFader { label: '1k'; value: 0 }"), {500, 500}), nullptr);
    auto* slider = qml.find<EQVerticalSlider>("faderSlider");
    ASSERT_NE(slider, nullptr);
    testing::followMoves(slider);
    // y grows downward while values grow upward, so this order of subtraction gives a positive
    // number of pixels per unit.
    const double perUnit = slider->yOf(0) - slider->yOf(1);
    const QPointF start = slider->mapToScene(QPointF(slider->width() / 2, slider->yOf(0)));
    testing::dragInSteps(qml.window(), start, start - QPointF(0, 60));
    // The drag goes 60 px up from the middle of the thumb at 0, so the value must be that distance
    // divided by the pixels per unit.
    EXPECT_NEAR(slider->value(), 60 / perUnit, 0.1);
    // The page must stay where it was: had it taken over the drag, it would have scrolled.
    EXPECT_EQ(contentY(qml), 0.0);
}

TEST(PointerDrag, knobFollowsAStepByStepDragInAScrollingPage) {
    testing::resetTheme();
    testing::QmlHarness qml;
    ASSERT_NE(qml.load(inScrollingPage("EQKnob { label: 'Bass'; value: 0 }"), {500, 500}), nullptr);
    auto* dial = qml.find<EQValueItem>("knobDial");
    ASSERT_NE(dial, nullptr);
    testing::followMoves(dial);
    // The dial turns by distance dragged, so the press only has to land on it; its centre will do.
    const QPointF start = dial->mapToScene(QPointF(dial->width() / 2, dial->height() / 2));
    testing::dragInSteps(qml.window(), start, start - QPointF(0, 60));
    // 300 pt turn the whole ±12 range; drags land on halves: 4.8 -> 5.
    EXPECT_DOUBLE_EQ(dial->property("value").toDouble(), 5.0);
}

// A hand never drags quite straight: the bar keeps the pointer though it drifts
// vertically past the page's drag threshold.
TEST(PointerDrag, levelBarFollowsAWobblyStepByStepDragInAScrollingPage) {
    testing::resetTheme();
    testing::QmlHarness qml;
    ASSERT_NE(qml.load(inScrollingPage("EQLevelBar { width: 300; from: 0; to: 100; value: 20 }"),
                       {500, 500}),
              nullptr);
    auto* bar = qml.find<EQLevelBar>("levelBarTrack");
    ASSERT_NE(bar, nullptr);
    testing::followMoves(bar);
    // Taken from the bar's own mapping rather than from its width of 300, since the track need not
    // span the whole item.
    const double perUnit = bar->xOf(1) - bar->xOf(0);
    const QPointF start = bar->mapToScene(QPointF(bar->xOf(20), bar->height() / 2));
    // 90 px to the right carry the value, 24 px upward are the wobble. At 2.5 px per unit, for
    // example, the bar would go from 20 to 20 + 36 = 56.
    testing::dragInSteps(qml.window(), start, start + QPointF(90, -24));
    EXPECT_NEAR(bar->value(), 20 + 90 / perUnit, 0.5);
    EXPECT_EQ(contentY(qml), 0.0);
}

TEST(PointerDrag, graphHandleFollowsAStepByStepDragInAScrollingPage) {
    testing::resetTheme();
    testing::QmlHarness qml;
    // The onDrag handler closes the loop: the view reports the new frequency and gain, and the
    // page writes them back into bands. Without that write the bands would keep gain 0, and the
    // check at the end would have nothing to see.
    ASSERT_NE(qml.load(inScrollingPage(R"(
    EQGraphView {
        objectName: "graph"
        width: 500; height: 236; range: 15
        bands: [{ id: 1, type: "bell", freq: 1000, gain: 0, q: 1, color: "blue" }]
        onDrag: (id, frequency, gain) => bands = [{ id: 1, type: "bell", freq: frequency, gain: gain, q: 1, color: "blue" }]
    })"),
                       {700, 500}),
              nullptr);
    auto* graph = qml.find<EQGraphView>("graph");
    ASSERT_NE(graph, nullptr);
    // The handle's place is taken before the drag, because it moves with the band.
    const QPointF centre = graph->handleRect(0).center();
    const QPointF start = graph->mapToScene(centre);
    testing::dragInSteps(qml.window(), start, start - QPointF(0, 60));
    ASSERT_EQ(graph->bands().size(), 1u);
    // The expected gain is read off the graph's own scale at the point where the pointer ends, 60
    // px above the old centre.
    EXPECT_NEAR(graph->bands()[0].gain, graph->geometry().levelAt(centre.y() - 60), 0.05);
}

TEST(PointerDrag, customizationRowsReorderByAStepByStepDrag) {
    testing::resetTheme();
    // Declared before the harness, so that it is destroyed after it: the QML holds a plain pointer
    // to this store.
    MemoryCustomizationStore store;
    testing::QmlHarness qml;
    // The name has to exist before load(), since the page binds store to testStore while it is
    // created.
    qml.engine().rootContext()->setContextProperty("testStore", &store);
    QQuickItem* root = qml.load(R"(
import QtQuick
import Tavrin.Design
CustomizationView { objectName: "page"; anchors.fill: parent; store: testStore }
)",
                                {800, 600});
    ASSERT_NE(root, nullptr);
    auto* vm = root->property("viewModel").value<QObject*>();
    ASSERT_NE(vm, nullptr);
    // Each call asks the view model again, so the same index gives a different id after a reorder.
    // The index must lie within the list.
    const auto idAt = [&](int i) {
        return vm->property("modules").toList()[i].toMap().value("id").toString();
    };
    // Both ids are kept as strings before the drag, because afterwards the positions no longer
    // tell which module was which.
    const QString first = idAt(0);
    const QString second = idAt(1);
    auto* row = qml.find(qPrintable("moduleRow_" + first));
    ASSERT_NE(row, nullptr);
    QQuickItem* handle = nullptr;
    // The handle's name is the same in each row, so it is looked for inside this row only.
    for (QQuickItem* item : row->findChildren<QQuickItem*>())
        if (item->objectName() == "dragHandle")
            handle = item;
    ASSERT_NE(handle, nullptr);
    // Bring the list into view first, as a user scrolls to it.
    auto* page = qml.find("page");
    // Scrolls so that the row ends up 100 px below the top of the view: a row at 640 gives a
    // contentY of 540. A row nearer the top than 100 px leaves the page unscrolled, as the value
    // is held at 0 or more.
    for (QQuickItem* item : page->childItems())
        if (item->metaObject()->indexOfProperty("contentY") >= 0)
            item->setProperty("contentY", std::max(0.0, row->mapToItem(item, QPointF()).y() - 100));
    QCoreApplication::processEvents();
    // The scene position is worked out after the scroll; taken earlier, it would point at where
    // the handle used to be.
    const QPointF start = handle->mapToScene(QPointF(handle->width() / 2, handle->height() / 2));
    // 84 px down carry the first module past two others: it ends at index 2 and the former second
    // module moves up to index 0.
    testing::dragInSteps(qml.window(), start, start + QPointF(0, 2 * 42));
    EXPECT_EQ(idAt(0), second);
    EXPECT_EQ(idAt(2), first);
}

// ---- Hairlines

struct HairlineCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    // QML for the control, placed as a child of a 300 x 200 item whose y carries the fractional
    // offset.
    const char* body;
    const char* hairline; // objectName of the hairline item
    double alongX;        // where to look along it, from its left edge
};

// Holds no state of its own; TEST_P needs a fixture class that carries the parameter.
class Hairline : public ::testing::TestWithParam<HairlineCase> {};

// A hairline at any fractional position is drawn: some pixel row across it differs from
// the background.
TEST_P(Hairline, isDrawnAtEveryFractionalOffset) {
    // Each offset builds its own window, as the offset is written into the QML source.
    for (double offset : {0.0, 0.25, 0.5, 0.6, 0.8}) {
        testing::resetTheme();
        testing::QmlHarness qml;
        const QByteArray source = QByteArray(R"(
import QtQuick
import Tavrin.Design
Rectangle {
    color: Theme.textBackground
    Item { x: 20; y: 40 + )") + QByteArray::number(offset) +
                                  "; width: 300; height: 200\n" + GetParam().body + "\n}\n}\n";
        ASSERT_NE(qml.load(source, {400, 300}), nullptr);
        auto* line = qml.find(GetParam().hairline);
        ASSERT_NE(line, nullptr);
        // The rectangle keeps its fractions in scene coordinates, which is what the scan below has
        // to allow for.
        const QRectF r = line->mapRectToScene(QRectF(0, 0, line->width(), line->height()));
        const QImage image = qml.window().grabWindow();
        // The grabbed image is in device pixels and the item in logical ones, so each coordinate
        // is multiplied by this ratio before it is looked up.
        const double scale = image.width() / double(qml.window().width());
        const int x = int((r.left() + GetParam().alongX) * scale);
        const QColor background = DesignTheme::instance().textBackground();
        int strongest = 0;
        // The scan takes in a row beyond the line on either side. At scale 1 a line from 40.6 to
        // 41.6 is searched over rows 39 to 42, wherever rounding puts it.
        for (int y = int(std::floor(r.top() * scale)) - 1; y <= int(std::ceil(r.bottom() * scale));
             ++y)
            strongest =
                std::max(strongest, testing::colourDistance(image.pixelColor(x, y), background));
        // The strongest row counts, not their sum: a line smeared thinly over two rows must still
        // stand out in one of them.
        EXPECT_GE(strongest, 20) << GetParam().name << " at offset " << offset;
    }
}

// The first two lines are sampled at their middle, 100 of 200 and 150 of 300.
INSTANTIATE_TEST_SUITE_P(
    Kit, Hairline,
    ::testing::Values(
        HairlineCase{"divider", "EQDivider { objectName: 'line'; width: 200 }", "line", 100},
        HairlineCase{"cardHeaderRule", "EQCardHeader { width: 300; title: 'Title' }", "divider",
                     150},
        // The zero mark lies behind the track: look at it beside the track.
        HairlineCase{"faderZeroMark", "EQFader { label: '1k'; value: 6 }", "zeroMark", 2}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Keyboard focus

// Tab walks a card in reading order, and each stop shows a focus ring on screen.
TEST(KeyboardFocus, tabMovesAVisibleRingThroughACardInReadingOrder) {
    testing::resetTheme();
    testing::QmlHarness qml;
    QQuickItem* root = qml.load(R"(
import QtQuick
import Tavrin.Design
Rectangle {
    color: Theme.textBackground
    EQSectionCard {
        x: 20; y: 20; width: 560
        EQCardHeader { title: "Card"; EQSwitch { objectName: "switch"; text: "On" } }
        Row {
            x: 16; spacing: 24; topPadding: 12; bottomPadding: 12
            EQSmallButton { objectName: "button"; text: "Flat" }
            EQSegmented { objectName: "segments"; selection: 1; items: [{ value: 1, label: "A" }, { value: 2, label: "B" }] }
            EQFader { label: "1k" }
            EQKnob { label: "Bass" }
            EQNumCell { value: 1000; suffix: " Hz"; label: "Frequency" }
        }
    }
})",
                                {640, 480});
    ASSERT_NE(root, nullptr);
    // Key events and the active focus item depend on the window being active, so the test waits
    // for that before the first Tab.
    qml.window().requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&qml.window()));
    const QColor ring = DesignTheme::instance().focusRing();
    const QColor background = DesignTheme::instance().textBackground();
    // The ring colour may be translucent, so the search is for what it looks like over the
    // background. For a channel of 0.2 with alpha 0.5 over 1.0 that is 0.1 + 0.5 = 0.6.
    const QColor expected =
        QColor::fromRgbF(ring.redF() * ring.alphaF() + background.redF() * (1 - ring.alphaF()),
                         ring.greenF() * ring.alphaF() + background.greenF() * (1 - ring.alphaF()),
                         ring.blueF() * ring.alphaF() + background.blueF() * (1 - ring.alphaF()));
    // Counts pixels close to the blended ring colour in and around an item. The area grows by 5 px
    // on each side because a ring may lie outside the item, and is cut to the image so that no
    // pixel is read beyond its edge.
    const auto ringPixels = [&](QQuickItem* item) {
        const QImage image = qml.window().grabWindow();
        const QRect area = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()))
                               .adjusted(-5, -5, 5, 5)
                               .toAlignedRect()
                               .intersected(image.rect());
        int count = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (testing::colourDistance(image.pixelColor(x, y), expected) <= 12)
                    ++count;
        return count;
    };
    // The six controls make eight stops; both segments of the picker are stops of their own. The
    // names are compared one Tab at a time, so an extra or missing stop shifts all that follow.
    const QStringList order = {"switch",      "button",   "segment_A",        "segment_B",
                               "faderSlider", "knobDial", "valueFieldButton", "numCellButton"};
    for (const QString& name : order) {
        QTest::keyClick(&qml.window(), Qt::Key_Tab);
        // Asked anew after each key press, and checked for null before its name is read.
        QQuickItem* focused = qml.window().activeFocusItem();
        ASSERT_NE(focused, nullptr) << name.toStdString();
        EXPECT_EQ(focused->objectName(), name);
        EXPECT_GE(ringPixels(focused), 20) << name.toStdString();
    }
    // A click moves focus without a ring, as the platform does.
    auto* button = qml.find("button");
    // The press lands near the top edge, 5 px down. Qt Quick Controls tells focus gained by mouse
    // from focus gained by keyboard, which is how the ring can stay away here.
    QTest::mouseClick(&qml.window(), Qt::LeftButton, {},
                      button->mapToScene(QPointF(button->width() / 2, 5)).toPoint());
    // A few pixels may match the ring colour by chance, at the edges of letters for instance, so
    // the limit is not zero.
    EXPECT_LT(ringPixels(button), 5);
}

// ---- Popups, sizes, contrast

QColor sampleOverlay(testing::QmlHarness& qml, QQuickItem* popupItem) {
    // Takes the colour in the middle of the item's width, 3 px below its top edge, where a menu's
    // panel shows above its titles. The point is scaled from logical to device pixels before the
    // lookup.
    const QImage image = qml.window().grabWindow();
    const QPointF p = popupItem->mapToScene(QPointF(popupItem->width() / 2, 3));
    const double scale = image.width() / double(qml.window().width());
    return image.pixelColor((p * scale).toPoint());
}

TEST(Popups, phaseMenuIsThemedInDarkModeAndShowsItsTitlesWhole) {
    testing::resetTheme();
    // The theme is one shared instance, so the test switches dark mode off again at its end.
    DesignTheme::instance().system().setDark(true);
    testing::QmlHarness qml;
    ASSERT_NE(qml.load(R"(
import QtQuick
import Tavrin.Design
Rectangle { color: Theme.textBackground; EQConsoleCard { width: 620; phaseMode: "minimum" } }
)",
                       {700, 500}),
              nullptr);
    // A Qt Quick Controls menu is a popup and not an item, hence the search for a plain QObject.
    auto* menu = qml.find<QObject>("phaseMenu");
    ASSERT_NE(menu, nullptr);
    auto* button = qml.find("phaseMenuButton");
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(
        &qml.window(), Qt::LeftButton, {},
        button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint());
    // The property opened turns true only when the opening transition has finished, so the colour
    // is not sampled in the middle of a fade.
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu->property("opened").toBool(); }, 5000));
    auto* background = menu->property("background").value<QQuickItem*>();
    ASSERT_NE(background, nullptr);
    const QColor shown = sampleOverlay(qml, background);
    EXPECT_LT(testing::colourDistance(shown, DesignTheme::instance().controlBackground()), 16);
    // The search starts at the window's content item because an open popup's contents hang in the
    // window's overlay, outside the card that declares it.
    QQuickItem* title =
        testing::findText(qml.window().contentItem(), "Minimum Phase (zero latency)");
    ASSERT_NE(title, nullptr);
    EXPECT_FALSE(title->property("truncated").toBool());
    // The width the text asks for must fit the width it was given, with half a pixel allowed for
    // rounding.
    EXPECT_LE(title->implicitWidth(), title->width() + 0.5);
    EXPECT_GE(title->mapRectToScene(QRectF(0, 0, title->width(), 1)).right(), 0);
    // Mapped into the panel's coordinates, so that the right end of the title can be compared with
    // the panel's width.
    const QRectF item = title->mapRectToItem(background, QRectF(0, 0, title->width(), 1));
    EXPECT_LE(item.right(), background->width());
    DesignTheme::instance().system().setDark(false);
}

// A caller's plain menu item in a header-actions menu reads light on the dark menu.
TEST(Popups, plainItemsInAKitMenuFollowTheTheme) {
    testing::resetTheme();
    DesignTheme::instance().system().setDark(true);
    testing::QmlHarness qml;
    // The item comes from Qt Quick Controls itself and sets no colour, so a light label can only
    // come from the menu around it.
    ASSERT_NE(qml.load(R"(
import QtQuick
import QtQuick.Controls as C
import Tavrin.Design
Rectangle {
    color: Theme.textBackground
    EQHeaderActions { title: "Import"; menuTitle: "More"; C.MenuItem { text: "Export All Presets" } }
}
)",
                       {500, 400}),
              nullptr);
    auto* menu = qml.find<QObject>("headerMenu");
    ASSERT_NE(menu, nullptr);
    // Opened directly: this test is about the item's colour, not about the button that leads to
    // the menu.
    QMetaObject::invokeMethod(menu, "open");
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu->property("opened").toBool(); }, 5000));
    QQuickItem* label = testing::findText(qml.window().contentItem(), "Export All Presets");
    ASSERT_NE(label, nullptr);
    EXPECT_GT(label->property("color").value<QColor>().lightnessF(), 0.6);
    DesignTheme::instance().system().setDark(false);
}

TEST(Popups, tooltipTakesTheThemeInDarkMode) {
    testing::resetTheme();
    DesignTheme::instance().system().setDark(true);
    testing::QmlHarness qml;
    ASSERT_NE(qml.load(R"(
import QtQuick
import Tavrin.Design
Rectangle { color: Theme.textBackground; EQSmallButton { objectName: "button"; x: 40; y: 40; text: "Flat"; help: "Reset the equalizer to flat" } }
)",
                       {500, 300}),
              nullptr);
    auto* button = qml.find("button");
    // Hovering is what brings the tooltip up; no click is sent.
    QTest::mouseMove(&qml.window(), button->mapToScene(QPointF(10, 10)).toPoint());
    QQuickItem* tip = nullptr;
    // The tip appears late and fades in, so its text is looked up again on each poll. Its own
    // opacity and its parent's must both be nearly full, or the panel would be sampled while the
    // page still shows through.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            tip = testing::findText(qml.window().contentItem(), "Reset the equalizer to flat");
            return tip && tip->isVisible() && tip->window() && tip->opacity() > 0.99 &&
                   tip->parentItem() && tip->parentItem()->opacity() > 0.99;
        },
        5000));
    // The tip's panel is dark, and its text light.
    const QImage image = qml.window().grabWindow();
    const double scale = image.width() / double(qml.window().width());
    // 3 px to the left of the text at half its height: on the panel's padding, clear of the
    // letters.
    const QPointF corner = tip->mapToScene(QPointF(-3, tip->height() / 2));
    const QColor panel = image.pixelColor((corner * scale).toPoint());
    EXPECT_LT(panel.lightnessF(), 0.35);
    EXPECT_GT(tip->property("color").value<QColor>().lightnessF(), 0.6);
    DesignTheme::instance().system().setDark(false);
}

struct SizeCase {
    const char* name;
    const char* body;
    // The text as shown on screen, by which the item is found; it must match what the body sets.
    const char* text;
    // The expected font size in pixels, whichever unit the font was set in.
    double pixels;
};

class WholePixelSize : public ::testing::TestWithParam<SizeCase> {};

// Fonts load at whole pixels: every kit text asks for one, so no size rounds one way on
// one screen and the other way on another.
TEST_P(WholePixelSize, holds) {
    testing::resetTheme();
    testing::QmlHarness qml;
    const QByteArray source =
        QByteArray("import QtQuick\nimport Tavrin.Design\nItem {\n") + GetParam().body + "\n}\n";
    ASSERT_NE(qml.load(source), nullptr);
    QQuickItem* text = testing::findText(qml.window().contentItem(), GetParam().text);
    ASSERT_NE(text, nullptr);
    const QFont font = text->property("font").value<QFont>();
    // Rounded to a whole number before it is used to convert, so a screen that reports a fraction
    // does not shift the result.
    const double dpi = qRound(QGuiApplication::primaryScreen()->logicalDotsPerInchY());
    // QFont reports a pixel size of -1 when the size was set in points. Points are then converted
    // at 72 to the inch: 9 pt at 96 dpi are 9 * 96 / 72 = 12 px.
    const double pixels = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF() * dpi / 72;
    EXPECT_NEAR(pixels, GetParam().pixels, 0.01);
    // Feeds a size half a pixel short into the theme and converts the result back: for the 12 px
    // case 11.5 goes in, and the points that come out must again make 12 px.
    EXPECT_NEAR(DesignTheme::instance().points(GetParam().pixels - 0.5) * dpi / 72,
                GetParam().pixels, 0.01)
        << "a half rounds up";
}

// The first two cases share the text Sub but expect 12 and 13 px, since a card header and a pane
// title set their subtitles at different sizes.
INSTANTIATE_TEST_SUITE_P(
    Kit, WholePixelSize,
    ::testing::Values(
        SizeCase{"cardHeaderSubtitle", "EQCardHeader { width: 400; title: 'T'; subtitle: 'Sub' }",
                 "Sub", 12},
        SizeCase{"paneTitleSubtitle",
                 "EQPane { anchors.fill: parent; EQPaneTitle { title: 'T'; subtitle: 'Sub' } }",
                 "Sub", 13},
        SizeCase{"groupLabel", "EQGroupLabel { width: 300; text: 'Group' }", "Group", 12},
        SizeCase{"levelBarScale", "EQLevelBar { width: 300; scaleLeading: 'L' }", "L", 10}),
    [](const auto& info) { return std::string(info.param.name); });

// A near-white accent stays itself in dark mode: labels on it turn dark.
TEST(Contrast, labelsOnANearWhiteAccentStayReadableInDarkMode) {
    testing::resetTheme();
    DesignTheme& theme = DesignTheme::instance();
    theme.system().setDark(true);
    Theme stored;
    stored.presetID = QStringLiteral("custom");
    // White on this colour would have a contrast of about 1.04 by the WCAG formula, so the limit
    // of 4.5 below can be met only by a dark label.
    stored.accent = RGBAColor{0.98, 0.98, 0.97, 1.0};
    theme.setStoredTheme(stored);
    MemoryCustomizationStore store;
    // The view gets its state from the store, so the theme goes there as well as into the shared
    // instance. Reading the state, changing the one field and writing it back leaves the other
    // settings alone.
    UICustomizationState ui = store.ui();
    ui.theme = stored;
    store.setUI(ui);
    testing::QmlHarness qml;
    qml.engine().rootContext()->setContextProperty("testStore", &store);
    ASSERT_NE(qml.load(R"(
import QtQuick
import Tavrin.Design
Item {
    EQSmallButton { text: "Go"; prominent: true }
    CustomizationView { y: 40; width: 700; height: 400; store: testStore }
}
)",
                       {800, 500}),
              nullptr);
    // The colours go in as fractions from 0 to 1, and alpha is ignored.
    const auto ratio = [](QColor a, QColor b) {
        return contrastRatio(relativeLuminance(a.redF(), a.greenF(), a.blueF()),
                             relativeLuminance(b.redF(), b.greenF(), b.blueF()));
    };
    auto* buttonLabel = qml.find("smallButtonLabel");
    auto* previewLabel = qml.find("previewButtonLabel");
    ASSERT_TRUE(buttonLabel && previewLabel);
    // 4.5 is the least contrast WCAG level AA asks of normal-sized text.
    EXPECT_GE(ratio(buttonLabel->property("color").value<QColor>(), theme.accent()), 4.5);
    EXPECT_GE(ratio(previewLabel->property("color").value<QColor>(), theme.accent()), 4.5);
    // Undoes both changes to the shared theme, the stored accent as well as dark mode.
    theme.setStoredTheme(Theme{});
    theme.system().setDark(false);
}

// ---- Surfaces and segments

TEST(Surfaces, borderedButtonsAndSelectedSegmentsKeepTheirShapeAndLabels) {
    testing::resetTheme();
    testing::QmlHarness qml;
    ASSERT_NE(qml.load(R"(
import QtQuick
import Tavrin.Design
Column {
    EQSmallButton { objectName: "button"; text: "Import" }
    EQSegmented {
        objectName: "picker"; selection: 0
        items: [{ value: 0, label: "Follow System" }, { value: 1, label: "Light" }, { value: 2, label: "Dark" }]
    }
}
)"),
              nullptr);
    auto* button = qml.find<QQuickItem>("button");
    auto* surface = button->property("background").value<QQuickItem*>();
    ASSERT_TRUE(button && surface);
    // The surface item is larger than the shape it draws by this margin on each side. It must be
    // above zero, or the inset below would test nothing.
    const double m = surface->property("margin").toDouble();
    ASSERT_GT(m, 0);
    // Takes the margin off all four sides. With a margin of 4 and a button of 80 x 28, the surface
    // would be 88 x 36 from (-4, -4), and the shape left over is the button's own rectangle.
    const QRectF shape = surface->mapRectToItem(
        button, QRectF(m, m, surface->width() - 2 * m, surface->height() - 2 * m));
    EXPECT_EQ(shape, QRectF(0, 0, button->width(), button->height()));

    auto* picker = qml.find("picker");
    // Segments are named after their labels. The three differ much in length, so a width that
    // suits Light may not hold Follow System.
    for (const char* name : {"segment_Follow System", "segment_Light", "segment_Dark"}) {
        auto* segment = qml.find(name);
        ASSERT_NE(segment, nullptr) << name;
        auto* label = segment->property("contentItem").value<QQuickItem*>();
        // Asks for the label's natural width and 8 px beside it, so that the text is neither cut
        // nor touching the edges.
        EXPECT_LE(label->implicitWidth() + 8, segment->width()) << name;
        // Only the horizontal extent matters here, hence a strip 1 px high.
        const QRectF onPicker = segment->mapRectToItem(picker, QRectF(0, 0, segment->width(), 1));
        EXPECT_GE(onPicker.left(), 0) << name;
        EXPECT_LE(onPicker.right(), picker->width()) << name;
    }
    // This segment has value 0, the picker's selection, so its background is the one drawn as
    // selected.
    auto* selected = qml.find("segment_Follow System");
    auto* pill = selected->property("background").value<QQuickItem*>();
    const double pm = pill->property("margin").toDouble();
    EXPECT_EQ(pill->mapRectToItem(selected,
                                  QRectF(pm, pm, pill->width() - 2 * pm, pill->height() - 2 * pm)),
              QRectF(0, 0, selected->width(), selected->height()));
}

// ---- Numeric read-outs

TEST(NumericReadouts, resetFadesOutAndReadOutsSpeakTheirValue) {
    testing::resetTheme();
    testing::QmlHarness qml;
    // The field is bound to mix, which starts at 1.5 against a default of 1, so the reset button
    // is there to begin with. The field's text is a fixed string and does not follow mix.
    QQuickItem* root = qml.load(R"(
import QtQuick
import Tavrin.Design
Column {
    property real mix: 1.5
    EQValueField { objectName: "field"; text: "150 %"; value: parent.mix; to: 2; displayScale: 100; defaultValue: 1; label: "Mix"; onCommit: v => parent.mix = v }
    EQNumCell { value: 1000; suffix: " Hz"; label: "Frequency" }
}
)");
    ASSERT_NE(root, nullptr);
    auto* reset = qml.find("resetButton");
    ASSERT_NE(reset, nullptr);
    ASSERT_TRUE(reset->isVisible());
    // Equals the default value, so the button has nothing left to reset.
    root->setProperty("mix", 1.0);
    // Still on screen, fading, right after the value went back to its default.
    EXPECT_TRUE(reset->isVisible());
    // Disabled at once though still visible, so a click during the fade does nothing.
    EXPECT_FALSE(reset->isEnabled());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !reset->isVisible(); }, 3000));

    QAccessibleInterface* field =
        QAccessible::queryAccessibleInterface(qml.find("valueFieldButton"));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(QAccessible::Name), "Mix");
    // Still 150 % although mix is now 1.0: the spoken value is the text on display, not a number
    // worked out anew.
    EXPECT_EQ(field->text(QAccessible::Value), "150 %");
    QAccessibleInterface* cell = QAccessible::queryAccessibleInterface(qml.find("numCellButton"));
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->text(QAccessible::Name), "Frequency");
    // Compared with the text on screen rather than with a fixed string, so the test does not
    // depend on how the number is formatted.
    EXPECT_EQ(cell->text(QAccessible::Value), qml.find("numCellText")->property("text").toString());
    // Two empty strings would pass the comparison above.
    EXPECT_FALSE(cell->text(QAccessible::Value).isEmpty());
}

// ---- The graph's glow and off-range handles

// The glow fades smoothly away from the curve: zoomed in, its strength falls at every
// step outward instead of standing in flat bands.
TEST(GraphGlow, fallsOffSmoothlyAwayFromTheCurve) {
    testing::resetTheme();
    EQGraphView view;
    view.setRange(15);
    view.setGlow(true);
    const QSizeF size(600, 236);
    // At four pixels to the unit, samples half a unit apart lie two image pixels apart, fine
    // enough to show a flat band.
    const double zoom = 4;
    QImage image((size * zoom).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(zoom);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        view.paintGraph(p, size, 0);
    }
    const EQGraphGeometry g = view.geometryFor(size);
    // Between the 1 kHz and 2 kHz grid lines, away from labels.
    const int x = int(std::lround((g.xOf(1000) + g.xOf(2000)) / 2 * zoom));
    // No bands are set, so the curve is the straight line at 0.
    const double line = g.yOf(0);
    std::vector<int> alphas;
    // Seven samples going up from the curve, 1.75 to 4.75 units away. The steps are exact in
    // binary, so the last one is not lost to rounding.
    for (double d = 1.75; d <= 4.75; d += 0.5)
        alphas.push_back(qAlpha(image.pixel(x, int(std::lround((line - d) * zoom)))));
    // Strictly smaller each time: two equal neighbours would be a flat band and fail.
    for (std::size_t i = 1; i < alphas.size(); ++i)
        EXPECT_LT(alphas[i], alphas[i - 1]) << "step " << i;
    // The farthest sample must still lie within the glow, so the fall is measured on the glow
    // itself and not on empty ground.
    EXPECT_GT(alphas.back(), 0);
}

// A gain beyond the range keeps its handle whole at the edge of the view, where a press
// grabs it and a drag reports the range's limit.
TEST(GraphHandles, anOffRangeHandleIsPinnedToTheEdgeAndCanBeGrabbed) {
    testing::resetTheme();
    auto* view = new EQGraphView;
    view->setRange(15);
    EQGraphBand band;
    band.id = 1;
    // Well above the range of 15, so unpinned the handle would lie above the top of the view.
    band.gain = 24;
    band.color = Qt::blue;
    view->setBands({band});
    testing::ItemWindow window(view, {500, 236});
    // Read once the view is in its window of 500 x 236, as the handle's place depends on the
    // view's size.
    const QRectF r = view->handleRect(0);
    EXPECT_GE(r.top(), 0);
    EXPECT_LE(r.bottom(), 236);
    // Empty until the signal arrives, which tells a drag that was never reported from one that
    // reported 0. If several arrive, the last one counts.
    std::optional<double> dragged;
    QObject::connect(view, &EQGraphView::drag,
                     [&](int, double, double gain, bool) { dragged = gain; });
    window.press(r.center());
    // A move of 2 px further up, away from the range, must still report 15 and not the band's 24.
    window.move(r.center() - QPointF(0, 2));
    window.release(r.center() - QPointF(0, 2));
    ASSERT_TRUE(dragged.has_value());
    EXPECT_DOUBLE_EQ(*dragged, 15);
}

} // namespace
} // namespace tavrin::design

namespace tavrin::design {
namespace {

// The graph's dashed half-point grid lines reach the screen at scale 1 and 2.
TEST(GraphGrid, dashedHairlinesAreDrawnAtEveryScale) {
    testing::resetTheme();
    EQGraphView view;
    const QSizeF size(600, 236);
    for (double dpr : {1.0, 2.0}) {
        QImage image((size * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(dpr);
        image.fill(Qt::transparent);
        {
            QPainter p(&image);
            view.paintGraph(p, size, 0);
        }
        const EQGraphGeometry g = view.geometryFor(size);
        const double y = g.yOf(6);
        int drawn = 0;
        // Looks at the columns between two vertical grid lines and stays 2 units clear of both, so
        // that they are not counted as part of the dashes.
        for (int x = int((g.xOf(1000) + 2) * dpr); x < int((g.xOf(2000) - 2) * dpr); ++x) {
            int strongest = 0;
            // Searches a row above and a row below as well, because the line may land on either
            // side of the rounded position.
            for (int dy = -1; dy <= 1; ++dy)
                strongest = std::max(strongest, qAlpha(image.pixel(x, int(y * dpr) + dy)));
            drawn += strongest >= 8 ? 1 : 0;
        }
        // Only part of the columns can be filled, as the line is dashed; ten are enough to show
        // that it was drawn.
        EXPECT_GE(drawn, 10) << "scale " << dpr;
    }
}

} // namespace
} // namespace tavrin::design

namespace tavrin::design {
namespace {

// Qt's colour dialog draws from its window's palette: opening it from a colour well
// gives that palette the theme's dark colours.
TEST(Popups, colourDialogWindowTakesTheThemeInDarkMode) {
    testing::resetTheme();
    DesignTheme::instance().system().setDark(true);
    testing::QmlHarness qml;
    // The window is kept in a property because it is a second top-level window, apart from the one
    // the harness shows. An ApplicationWindow is used for its palette, which the checks below
    // read.
    QQuickItem* root = qml.load(R"(
import QtQuick
import QtQuick.Controls as C
import Tavrin.Design
Item {
    property var win: C.ApplicationWindow {
        width: 400; height: 300; visible: true
        ColorWell { objectName: "well" }
    }
})");
    ASSERT_NE(root, nullptr);
    auto* win = root->property("win").value<QQuickWindow*>();
    ASSERT_NE(win, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(win));
    // The well lives in the second window, so the search starts from that window's content item.
    QObject* well = testing::QmlHarness::findObject(win->contentItem(), "well");
    ASSERT_NE(well, nullptr);
    // Emits the well's signal directly; no mouse event is sent to the second window.
    QMetaObject::invokeMethod(well, "clicked");
    // In QML a palette is an object with one property for each colour role, so its colours are
    // read by name.
    auto* palette = win->property("palette").value<QObject*>();
    ASSERT_NE(palette, nullptr);
    const DesignTheme& t = DesignTheme::instance();
    // Three roles are compared with the theme's dark colours: the window's ground, the text on it
    // and the ground of input fields.
    EXPECT_EQ(palette->property("window").value<QColor>(), t.controlBackground());
    EXPECT_EQ(palette->property("windowText").value<QColor>(), t.primary());
    EXPECT_EQ(palette->property("base").value<QColor>(), t.textBackground());
    delete win;
    DesignTheme::instance().system().setDark(false);
}

} // namespace
} // namespace tavrin::design

namespace tavrin::design {
namespace {

// The reorder handle is a Tab stop; Down moves its module a row and keeps the focus on it.
TEST(KeyboardFocus, reorderHandleMovesItsModuleWithTheArrowKeys) {
    testing::resetTheme();
    MemoryCustomizationStore store;
    testing::QmlHarness qml;
    qml.engine().rootContext()->setContextProperty("testStore", &store);
    QQuickItem* root = qml.load(R"(
import QtQuick
import Tavrin.Design
CustomizationView { anchors.fill: parent; store: testStore }
)",
                                {800, 600});
    ASSERT_NE(root, nullptr);
    auto* vm = root->property("viewModel").value<QObject*>();
    const auto idAt = [&](int i) {
        return vm->property("modules").toList()[i].toMap().value("id").toString();
    };
    const QString first = idAt(0);
    const QString second = idAt(1);
    auto* row = qml.find(qPrintable("moduleRow_" + first));
    ASSERT_NE(row, nullptr);
    // The row hands out its handle through a property, which the last check uses again to find the
    // handle after the move.
    auto* handle = row->property("handle").value<QQuickItem*>();
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(handle->activeFocusOnTab());
    // Given the reason Tab, so the handle gets focus as it would from the keyboard.
    handle->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(&qml.window(), Qt::Key_Down);
    // One key press swaps the two neighbours: the former second module is now at index 0 and the
    // moved one at index 1.
    EXPECT_EQ(idAt(0), second);
    EXPECT_EQ(idAt(1), first);
    QQuickItem* focused = qml.window().activeFocusItem();
    ASSERT_NE(focused, nullptr);
    // The row is looked up again by its module's id, because a reorder may build new row items.
    // The focus must be on the handle that belongs to the module now, so that a second press of
    // Down would go on moving it.
    auto* moved = qml.find(qPrintable("moduleRow_" + first));
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(focused, moved->property("handle").value<QQuickItem*>());
}

} // namespace
} // namespace tavrin::design
