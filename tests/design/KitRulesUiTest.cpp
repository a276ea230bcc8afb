// Rules the whole interface keeps through the kit: value controls leave their value to
// their owner, pages draw with the kit's controls only, and the theme's text and control
// colours are readable on every background.
#include "DesignTesting.h"
#include "design/DesignPalette.h"
#include "design/Symbols.h"
#include "design/ThemeResolution.h"

#include <QAccessible>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <gtest/gtest.h>

namespace tavrin::design {
namespace {

// ---- One rule for value controls -----------------------------------------------------

struct ValueControlCase {
    // Becomes part of the test's name, so it may hold letters, digits and underscores only.
    const char* name;
    // QML type name, pasted as text into the source that `load` builds.
    const char* type;
    const char* settings; // the control's own settings
    const char* keyItem;  // objectName of the item that takes the keys
    // Has to move the value away from 1: a key that pushes against a limit would leave nothing to
    // propose.
    Qt::Key key;
};

// Runs its tests once for each control listed in the instantiation below. The control is bound to
// `model` on the root, and `proposals` records what it asked for, so a test can tell the value
// shown, the value owned and the value proposed apart.
class ValueControlRule : public ::testing::TestWithParam<ValueControlCase> {
protected:
    // The owner binds `value` to its model and, when `writesBack`, stores what the
    // control proposes.
    QQuickItem* load(testing::QmlHarness& qml) {
        // The type and its settings are spliced into the text ahead of the shared wiring. The
        // settings stand on a line of their own, so they need no closing semicolon. A control
        // without a `value` property or a `moved` signal fails to load here.
        const QByteArray source = QByteArray(R"(import QtQuick
import Tavrin.Design
Item {
    id: root
    property real model: 1
    property bool writesBack: true
    property var proposals: []
    )") + GetParam().type + R"( {
        )" + GetParam().settings + R"(
        objectName: "control"
        value: root.model
        onMoved: v => {
            root.proposals = root.proposals.concat([v])
            if (root.writesBack)
                root.model = v
        }
    }
}
)";
        return qml.load(source);
    }
    // Reads the control's own property and not the model, since the two differ once a binding is
    // lost.
    static double shown(testing::QmlHarness& qml) {
        return qml.find<QObject>("control")->property("value").toDouble();
    }
    // The QML property holds a JavaScript array, which Qt hands over as a list of variants.
    static QList<double> proposals(QQuickItem* root) {
        QList<double> out;
        for (const QVariant& v : root->property("proposals").toList())
            out << v.toDouble();
        return out;
    }
    // Returns nothing because ASSERT_NE needs a void function. A failed assertion leaves this
    // helper and not the test, whose check of the proposal count then fails as well.
    static void press(testing::QmlHarness& qml, Qt::Key key) {
        QQuickItem* item = qml.find(GetParam().keyItem);
        ASSERT_NE(item, nullptr) << GetParam().keyItem;
        // The key goes to whatever has the focus, which for some controls is an inner item and not
        // the control itself.
        item->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(&qml.window(), key);
    }
};

TEST_P(ValueControlRule, aMoveIsProposedAndTheShownValueIsTheOwners) {
    testing::resetTheme();
    testing::QmlHarness qml;
    QQuickItem* root = load(qml);
    ASSERT_NE(root, nullptr);
    // From here on the owner records proposals but refuses to store them, so `model` stays 1.
    root->setProperty("writesBack", false);

    press(qml, GetParam().key);
    // Two would mean that one key press is handled twice, for instance by the inner item and again
    // by the control around it.
    ASSERT_EQ(proposals(root).size(), 1) << "one key, one proposal";
    EXPECT_NE(proposals(root).front(), 1.0);
    EXPECT_EQ(shown(qml), 1.0) << "the control kept the owner's value";

    // An accessibility action is a user move too.
    QQuickItem* keyItem = qml.find(GetParam().keyItem);
    QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(keyItem);
    ASSERT_NE(a11y, nullptr);
    ASSERT_NE(a11y->actionInterface(), nullptr);
    // Increase must go the same way as a key: a second proposal, and again no change to the value
    // shown.
    a11y->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
    EXPECT_EQ(proposals(root).size(), 2);
    EXPECT_EQ(shown(qml), 1.0);
    EXPECT_TRUE(qml.warnings().isEmpty()) << qml.warnings().join("\n").toStdString();
}

TEST_P(ValueControlRule, theOwnersBindingOutlivesMovesAndFollowsTheModel) {
    testing::resetTheme();
    testing::QmlHarness qml;
    QQuickItem* root = load(qml);
    ASSERT_NE(root, nullptr);

    press(qml, GetParam().key);
    ASSERT_EQ(proposals(root).size(), 1);
    // The whole round trip: the proposal reached the handler, the handler stored it in `model`,
    // and the binding brought it back to the control.
    EXPECT_EQ(root->property("model").toDouble(), proposals(root).front());
    EXPECT_EQ(shown(qml), proposals(root).front());

    // Were the binding broken by the move, a change from elsewhere would not show.
    for (double elsewhere : {-0.5, 0.25, 1.0}) {
        // These values are multiples of 0.25 between -2 and 2, so the sliders listed with those
        // limits and steps have no cause to round or clamp them.
        root->setProperty("model", elsewhere);
        EXPECT_EQ(shown(qml), elsewhere);
    }
    EXPECT_TRUE(qml.warnings().isEmpty()) << qml.warnings().join("\n").toStdString();
}

// A new value control joins both tests above with one entry here. Its range must include the
// starting value 1 and the values set from elsewhere, with room for the key's step. The key item
// is "control" where the control takes the keys itself, otherwise the objectName of an item inside
// it.
INSTANTIATE_TEST_SUITE_P(
    Kit, ValueControlRule,
    ::testing::Values(
        ValueControlCase{"Knob", "EQKnob", "label: 'Bass'", "knobDial", Qt::Key_Up},
        ValueControlCase{"Fader", "EQFader", "label: '1k'", "faderSlider", Qt::Key_Up},
        ValueControlCase{"LevelBar", "EQLevelBar", "width: 300; from: -2; to: 2; keyStep: 0.25",
                         "levelBarTrack", Qt::Key_Right},
        ValueControlCase{"Slider", "EQSlider", "from: -2; to: 2; stepSize: 0.25", "control",
                         Qt::Key_Right},
        ValueControlCase{"HorizontalSlider", "EQHorizontalSlider",
                         "width: 150; height: 20; from: -2; to: 2; keyStep: 0.25", "control",
                         Qt::Key_Left},
        ValueControlCase{"VerticalSlider", "EQVerticalSlider",
                         "width: 18; height: 160; from: -12; to: 12", "control", Qt::Key_Down}),
    [](const ::testing::TestParamInfo<ValueControlCase>& info) { return info.param.name; });

TEST(ValueControlRule, aDragProposesWherethePointerIsWithoutMovingTheThumb) {
    testing::resetTheme();
    testing::QmlHarness qml;
    QQuickItem* root = qml.load(R"(import QtQuick
import Tavrin.Design
Item {
    id: root
    property var proposals: []
    EQHorizontalSlider {
        objectName: "control"
        x: 20; y: 20; width: 200; height: 20
        value: 0
        onMoved: v => root.proposals = root.proposals.concat([v])
    }
}
)");
    ASSERT_NE(root, nullptr);
    auto* slider = qml.find("control");
    // Start and end lie 9 pixels inside the ends of the 200 wide slider. The end point at x = 191
    // has to count as the full value, 1.
    const QPointF start = slider->mapToScene(QPointF(9, 10));
    const QPointF end = slider->mapToScene(QPointF(191, 10));
    // 182 pixels in steps of about 20 make ceil(9.1) = 10 moves between press and release.
    testing::dragInSteps(qml.window(), start, end, 20);
    const QVariantList proposals = root->property("proposals").toList();
    ASSERT_FALSE(proposals.isEmpty());
    EXPECT_DOUBLE_EQ(proposals.back().toDouble(), 1.0) << "the far end of the track";
    // The handler collected the proposals without storing them, so the slider must still show the
    // 0 it was given, even after a full drag.
    EXPECT_EQ(slider->property("value").toDouble(), 0.0);
    EXPECT_FALSE(slider->property("pressed").toBool()) << "the press ended with the release";
}

// ---- The keyboard -------------------------------------------------------------------

TEST(KitKeyboard, returnAndEnterPressAFocusedButton) {
    testing::resetTheme();
    testing::QmlHarness qml;
    QQuickItem* root = qml.load(R"(import QtQuick
import Tavrin.Design
Row {
    property int small: 0
    property int icon: 0
    EQSmallButton { objectName: "small"; text: "Apply"; onClicked: parent.small += 1 }
    EQIconButton { objectName: "icon"; systemImage: "power"; help: "Power"; onClicked: parent.icon += 1 }
}
)");
    ASSERT_NE(root, nullptr);
    // Each name serves twice, as the button's objectName and as the counter property on the root.
    for (const char* name : {"small", "icon"}) {
        qml.find(name)->forceActiveFocus(Qt::TabFocusReason);
        // Return is the main key and Enter the one on the keypad; Qt reports them as different
        // keys, so a button has to handle both. One click from each makes the count 2.
        QTest::keyClick(&qml.window(), Qt::Key_Return);
        QTest::keyClick(&qml.window(), Qt::Key_Enter);
        EXPECT_EQ(root->property(name).toInt(), 2) << name;
    }
}

// Opened by a click, a confirmation shows where the keyboard is (on Cancel); Return and
// Enter answer with the default button, Space with the focused one.
TEST(KitKeyboard, aConfirmationStartsOnAVisibleButtonThatReturnPresses) {
    // The keyboard rules must be the same for both kinds, so the whole scene is built anew for
    // each.
    for (const bool destructive : {true, false}) {
        SCOPED_TRACE(destructive ? "destructive" : "plain");
        testing::resetTheme();
        testing::QmlHarness qml;
        // Starting from a QByteArray makes `+` join text; plain string literals cannot be added.
        QQuickItem* root = qml.load(QByteArray(R"(import QtQuick
import Tavrin.Design
Item {
    id: root
    property string answer: ""
    EQSmallButton { objectName: "opener"; text: "Delete…"; onClicked: dialog.open() }
    EQConfirmDialog {
        id: dialog
        title: "Delete it?"
        confirmText: "Delete"
        destructive: )") + (destructive ? "true" : "false") +
                                    R"(
        onConfirmed: root.answer = "confirmed"
        onCancelled: root.answer = "cancelled"
    }
}
)");
        ASSERT_NE(root, nullptr);
        // The window has to be active before the dialog opens, as the checks below read its active
        // focus item and send it keys.
        qml.window().requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&qml.window()));
        QQuickItem* opener = qml.find("opener");
        QTest::mouseClick(&qml.window(), Qt::LeftButton, {},
                          opener->mapToScene(QPointF(opener->width() / 2, 5)).toPoint());
        // Lets the event loop run so that the dialog can open and take the focus.
        QTest::qWait(50);
        QQuickItem* focused = qml.window().activeFocusItem();
        ASSERT_NE(focused, nullptr);
        EXPECT_EQ(focused->objectName(), "confirmCancel");
        // The search starts at the focused button, so a ring of the same name on another button
        // cannot answer for it.
        auto* ring = testing::QmlHarness::findObject(focused, QStringLiteral("focusRing"));
        ASSERT_NE(ring, nullptr);
        EXPECT_TRUE(qobject_cast<QQuickItem*>(ring)->isVisible()) << "the first focus shows";
        // The focus is on Cancel, yet Return has to confirm: it belongs to the dialog's default
        // button, wherever the focus is.
        QTest::keyClick(&qml.window(), Qt::Key_Return);
        EXPECT_EQ(root->property("answer").toString(), "confirmed") << "the default button";
        // Space presses the button that has the focus.
        QTest::mouseClick(&qml.window(), Qt::LeftButton, {},
                          opener->mapToScene(QPointF(opener->width() / 2, 5)).toPoint());
        QTest::qWait(50);
        QTest::keyClick(&qml.window(), Qt::Key_Space);
        // The first round left "confirmed" here, so "cancelled" shows that Space gave an answer of
        // its own.
        EXPECT_EQ(root->property("answer").toString(), "cancelled");
    }
}

// A ring shows after a key, not after a click: a row clicked keeps no frame.
TEST(KitKeyboard, aClickHidesTheRingsAKeyBringsThemBack) {
    testing::resetTheme();
    testing::QmlHarness qml;
    QQuickItem* root = qml.load(R"(import QtQuick
import Tavrin.Design
Item {
    Item {
        objectName: "row"
        width: 200; height: 30
        activeFocusOnTab: true
        EQFocusRing { objectName: "rowRing"; shown: parent.activeFocus }
        TapHandler { onTapped: parent.forceActiveFocus() }
    }
    EQSmallButton { objectName: "other"; y: 60; text: "Other" }
}
)");
    ASSERT_NE(root, nullptr);
    qml.window().requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&qml.window()));
    QQuickItem* ring = qml.find("rowRing");
    // The middle of the row, which is 200 by 30 at the window's origin. Its TapHandler takes the
    // focus.
    QTest::mouseClick(&qml.window(), Qt::LeftButton, {}, QPoint(100, 15));
    ASSERT_TRUE(qml.find("row")->hasActiveFocus());
    // `shown` is already true here, as the row has the active focus; the ring itself must hold
    // back because the last input was a click.
    EXPECT_FALSE(ring->isVisible()) << "focus by a click draws no frame";
    // Tab moves on to the other button and Backtab returns, so the row ends with the focus it had
    // before, this time given by a key.
    QTest::keyClick(&qml.window(), Qt::Key_Tab);
    QTest::keyClick(&qml.window(), Qt::Key_Backtab);
    ASSERT_TRUE(qml.find("row")->hasActiveFocus());
    EXPECT_TRUE(ring->isVisible());
}

// The page frame scrolls whatever takes the focus into view, both ways.
TEST(KitKeyboard, focusScrollsIntoViewInThePageFrame) {
    testing::resetTheme();
    testing::QmlHarness qml;
    QQuickItem* root = qml.load(R"(import QtQuick
import Tavrin.Design
EQPane {
    objectName: "pane"
    anchors.fill: parent
    EQSmallButton { objectName: "top"; text: "Top" }
    Item { width: 1; height: 1500 }
    EQSmallButton { objectName: "bottom"; text: "Bottom" }
}
)",
                                {500, 400});
    ASSERT_NE(root, nullptr);
    const auto inView = [&](const char* name) {
        QQuickItem* item = qml.find(name);
        // Mapped to the scene, so the scroll offset is included; 400 is the window's height.
        const QRectF r = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        return r.top() >= 0 && r.bottom() <= 400;
    };
    // The 1500 high spacer pushes this button far below the window's lower edge. It also keeps the
    // two buttons from being in view together.
    EXPECT_FALSE(inView("bottom"));
    qml.find("bottom")->forceActiveFocus(Qt::TabFocusReason);
    // Checked without a wait: the frame has to scroll along with the focus change, and a scroll
    // that is animated would fail here.
    EXPECT_TRUE(inView("bottom"));
    EXPECT_FALSE(inView("top"));
    qml.find("top")->forceActiveFocus(Qt::BacktabFocusReason);
    EXPECT_TRUE(inView("top"));
}

TEST(KitKeyboard, noHelpTagShowsWhileAMenuIsOpen) {
    testing::resetTheme();
    testing::QmlHarness qml;
    QQuickItem* root = qml.load(R"(import QtQuick
import Tavrin.Design
Item {
    EQMenu { id: menu; objectName: "menu"; EQMenuItem { text: "One" } }
    ToolTipArea { objectName: "tip"; text: "Help"; hovered: true }
}
)");
    ASSERT_NE(root, nullptr);
    auto* tip = qml.find<QObject>("tip");
    // `find` casts to QQuickItem unless told otherwise, and would return null for a menu that is a
    // popup and not an item.
    auto* menu = qml.find<QObject>("menu");
    // Takes the first child object of the area, which is expected to be the loader of the help
    // tag; its `active` tells whether the tag is wanted. Another child object placed ahead of it
    // would break this lookup.
    auto* loader = tip->findChild<QObject*>();
    ASSERT_NE(loader, nullptr);
    // `hovered` is fixed to true in the scene, so no pointer is needed and the menu alone can turn
    // the tag off.
    EXPECT_TRUE(loader->property("active").toBool());
    QMetaObject::invokeMethod(menu, "open");
    EXPECT_FALSE(loader->property("active").toBool());
    QMetaObject::invokeMethod(menu, "close");
    QTest::qWait(300); // the close transition
    // The tag comes back without a new hover, as `hovered` was true all along.
    EXPECT_TRUE(loader->property("active").toBool());
}

// After Escape closed one menu, a click on another title opens that one.
TEST(KitKeyboard, aClickOpensAMenuAfterEscapeClosedAnother) {
    testing::resetTheme();
    testing::QmlHarness qml;
    QQuickItem* root = qml.load(R"(import QtQuick
import Tavrin.Design
Item {
    EQMenuBar {
        objectName: "bar"
        width: parent.width
        EQMenu { objectName: "fileMenu"; title: "File"; EQMenuItem { text: "Open" } }
        EQMenu { objectName: "editMenu"; title: "Edit"; EQMenuItem { text: "Copy" } }
    }
}
)");
    ASSERT_NE(root, nullptr);
    qml.window().requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&qml.window()));
    auto* bar = qml.find("bar");
    auto* file = qml.find<QObject>("fileMenu");
    auto* edit = qml.find<QObject>("editMenu");
    // Asks the bar through the meta-object system, as `itemAt` is called by name. Should the call
    // fail, `item` stays null.
    const auto titleAt = [&](int index) {
        QQuickItem* item = nullptr;
        QMetaObject::invokeMethod(bar, "itemAt", Q_RETURN_ARG(QQuickItem*, item),
                                  Q_ARG(int, index));
        return item;
    };
    const auto clickTitle = [&](int index) {
        QQuickItem* title = titleAt(index);
        const QPoint at =
            title->mapToScene(QPointF(title->width() / 2, title->height() / 2)).toPoint();
        // The pointer arrives before it presses, as a user's does, so the bar's hover handling
        // takes part as well.
        QTest::mouseMove(&qml.window(), at);
        QTest::mouseClick(&qml.window(), Qt::LeftButton, {}, at);
        QTest::qWait(50);
    };
    clickTitle(0);
    // Qt sets `visible` when a popup starts to open and `opened` when its transition has ended;
    // after 50 ms either may be the one to see.
    ASSERT_TRUE(file->property("opened").toBool() || file->property("visible").toBool());
    QTest::keyClick(&qml.window(), Qt::Key_Escape);
    // `visible` turns false at the end of the closing transition, not at the key press, so the
    // check has to wait for it.
    QTest::qWait(300);
    EXPECT_FALSE(file->property("visible").toBool());
    clickTitle(1);
    EXPECT_TRUE(edit->property("visible").toBool()) << "the click opens Edit";
}

// ---- Pages draw with the kit ------------------------------------------------------------

// A stock Qt Quick Controls type brings the platform style's look (light in the dark, its
// own focus and hover) into a page: outside the kit, only the application window itself
// may be one. Templates carry no look and stay allowed.
TEST(PagesUseTheKit, noQmlOutsideTheKitInstantiatesAStockControl) {
    const QString root = QStringLiteral(TAVRIN_SOURCE_DIR);
    // Matches the import with or without a style module and captures the alias: `import
    // QtQuick.Controls.Basic as C` gives "C". `import QtQuick.Templates as T` does not match,
    // which is how templates stay allowed. The multiline option lets `^` and `$` match at each
    // line of the file.
    const QRegularExpression controlsImport(
        QStringLiteral(R"(^\s*import\s+QtQuick\.Controls(?:\.\w+)?(?:\s+as\s+(\w+))?\s*$)"),
        QRegularExpression::MultilineOption);
    QStringList faults;
    int files = 0;
    for (const QString& folder : {QStringLiteral("/src"), QStringLiteral("/tools")}) {
        QDirIterator it(root + folder, {QStringLiteral("*.qml")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // The kit's own folder is exempt, as stock types may be used and styled there.
            if (path.contains(QStringLiteral("/src/design/qml/")))
                continue;
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            ++files;
            const QString text = QString::fromUtf8(file.readAll());
            const QString where = path.mid(root.size() + 1);
            auto imports = controlsImport.globalMatch(text);
            while (imports.hasNext()) {
                const QRegularExpressionMatch import = imports.next();
                const QString alias = import.captured(1);
                // Without an alias, a stock `Button {` could not be told by its text from a type
                // of the same name defined elsewhere. The import itself is therefore reported, and
                // the file's uses are not searched for it.
                if (alias.isEmpty()) {
                    faults << where + QStringLiteral(": imports QtQuick.Controls unqualified");
                    continue;
                }
                // `C.Type {` or `C.ScrollBar.vertical: C.ScrollBar {`: an instance.
                const QRegularExpression instance(QRegularExpression::escape(alias) +
                                                  QStringLiteral(R"(\.([A-Z]\w*)\s*\{)"));
                // The name must be followed by a brace, so in `C.ScrollBar.vertical: C.ScrollBar
                // {` the attached property is passed over and the instance after the colon is
                // found, giving one use of "ScrollBar".
                auto uses = instance.globalMatch(text);
                while (uses.hasNext()) {
                    const QString type = uses.next().captured(1);
                    if (type != QStringLiteral("ApplicationWindow"))
                        faults << where + QStringLiteral(": ") + alias + u'.' + type;
                }
            }
        }
    }
    // With a wrong root no file would be read and the empty fault list would pass, so a minimum
    // number of files is required.
    EXPECT_GT(files, 50) << "the source tree was not found under " << root.toStdString();
    EXPECT_TRUE(faults.isEmpty()) << "use the kit's control instead:\n"
                                  << faults.join(u'\n').toStdString();
}

// ---- Readable colours -------------------------------------------------------------------

double luminance(const QColor& c) {
    // Opacity is ignored here. A translucent colour has to go through `over` first, or the result
    // is not what is seen.
    const QColor rgb = c.toRgb();
    return relativeLuminance(rgb.redF(), rgb.greenF(), rgb.blueF());
}

// `top` (with its opacity) laid over the opaque `bottom`.
QColor over(const QColor& top, const QColor& bottom) {
    // Each channel is mixed by the top's opacity: black at 0.25 over white gives 0 * 0.25 + 1 *
    // 0.75 = 0.75. The result is opaque.
    const double a = top.alphaF();
    return QColor::fromRgbF(float(top.redF() * a + bottom.redF() * (1 - a)),
                            float(top.greenF() * a + bottom.greenF() * (1 - a)),
                            float(top.blueF() * a + bottom.blueF() * (1 - a)));
}

double contrast(const QColor& top, const QColor& bottom) {
    // A translucent background is laid on white first, because its luminance could not be taken
    // otherwise. The ink is then blended onto that, so a faint ink is judged by the colour it ends
    // up with and not by the one it is defined as.
    const QColor opaque = bottom.alphaF() < 1 ? over(bottom, QColor(Qt::white)) : bottom;
    return contrastRatio(luminance(over(top, opaque)), luminance(opaque));
}

// One look of the interface, applied to the shared theme before each ThemeContrast test.
struct Appearance {
    const char* name;
    int appearance; // 1 light, 2 dark
    bool increasedContrast;
};

class ThemeContrast : public ::testing::TestWithParam<Appearance> {
protected:
    void SetUp() override {
        // The reset comes first: it sets the appearance to 0 and the contrast to standard, and
        // would undo the two settings below.
        testing::resetTheme();
        DesignTheme& t = DesignTheme::instance();
        t.system().setIncreasedContrast(GetParam().increasedContrast);
        t.setAppearance(GetParam().appearance);
    }
    // DesignTheme is one shared instance, so a dark or high-contrast look left behind would reach
    // the tests that run later.
    void TearDown() override { testing::resetTheme(); }

    // Runs `check` under every built-in theme and a pale custom accent, the hardest
    // one to put a label on.
    template <class Check>
    static void forEveryTheme(Check&& check) {
        // The accent is optional because a preset's accent is passed on as it stands, including
        // none.
        std::vector<std::pair<QString, std::optional<RGBAColor>>> accents;
        for (const ThemePreset& preset : builtInThemePresets())
            accents.emplace_back(preset.id, preset.accent);
        accents.emplace_back(QStringLiteral("pale yellow"), RGBAColor{1.0, 0.9, 0.3, 1.0});
        accents.emplace_back(QStringLiteral("mid green"), RGBAColor{0.2, 0.78, 0.35, 1.0});
        for (const auto& [name, accent] : accents) {
            // Names the theme in whatever failure `check` reports.
            SCOPED_TRACE(name.toStdString());
            Theme stored;
            stored.accent = accent;
            DesignTheme::instance().setStoredTheme(stored);
            // Runs after the theme is stored, so `check` has to fetch its colours itself. Colours
            // taken outside it would belong to an earlier theme.
            check();
        }
    }

    // Fetched anew at each call, for the same reason. The subtle fill is blended onto the window
    // beforehand, since that is how it is seen.
    static std::vector<std::pair<const char*, QColor>> backgrounds() {
        const DesignTheme& t = DesignTheme::instance();
        return {{"text background", t.textBackground()},
                {"control background", t.controlBackground()},
                {"window background", t.windowBackground()},
                {"subtle fill on the window", over(t.subtleFill(), t.windowBackground())}};
    }
};

TEST_P(ThemeContrast, textColoursReadOnEveryBackground) {
    forEveryTheme([] {
        const DesignTheme& t = DesignTheme::instance();
        // Hues are tested in the form `readable` returns, which is the one for text; the raw hue
        // carries no promise of contrast here.
        const std::vector<std::pair<const char*, QColor>> inks = {
            {"primary", t.primary()},
            {"secondary", t.secondary()},
            {"tertiary", t.tertiary()},
            {"warning", t.warning()},
            {"readable orange", t.readable(t.orange())},
            {"readable red", t.readable(t.red())},
            {"readable green", t.readable(t.green())},
            {"readable accent", t.readable(t.accent())}};
        // Eight inks on four backgrounds make 32 checks under each theme.
        for (const auto& [inkName, ink] : inks)
            for (const auto& [backgroundName, background] : backgrounds())
                EXPECT_GE(contrast(ink, background), 4.5) << inkName << " on " << backgroundName;
    });
}

TEST_P(ThemeContrast, labelsOnTheAccentAndBadgesOnTheirWashRead) {
    forEveryTheme([] {
        const DesignTheme& t = DesignTheme::instance();
        // The label is measured against `accentFill`, the surface it stands on, which need not
        // equal `accent`.
        EXPECT_GE(contrast(t.onAccent(), t.accentFill()), 4.5) << "label on the accent fill";
        // Together with the check above this fixes which side gives way: below the threshold the
        // label stays white, so an accent too light for white text has to get a darker fill. Paler
        // accents are left free to take another label colour.
        if (luminance(t.accent()) < DesignTheme::kPaleAccentLuminance) {
            EXPECT_EQ(t.onAccent(), QColor(Qt::white)) << "the fill darkens, the label is white";
        }
        // A badge: its tint at 16 % as the wash, the text in the readable tint.
        for (int h = 0; h < kHueCount; ++h) {
            // The loop runs over the palette's hues by index, so a hue added to the count is
            // tested without a change here.
            const QColor tint = t.palette().hue(Hue(h));
            const QColor text = t.readable(tint, 6.5);
            for (const auto& [backgroundName, background] : backgrounds()) {
                // The wash pulls the background towards the text's own tint and so costs contrast:
                // pure red at 0.16 over white becomes (1, 0.84, 0.84). Testing against the bare
                // background would miss that.
                const QColor wash = over(withAlpha(tint, 0.16), background);
                EXPECT_GE(contrast(text, wash), 4.5)
                    << hueName(Hue(h)) << " badge on " << backgroundName;
            }
        }
    });
}

TEST_P(ThemeContrast, controlEdgesStandOutAtThreeToOne) {
    // Checked under the default theme that SetUp stores, not under each accent. An edge needs less
    // contrast than text, 3 in place of 4.5.
    const DesignTheme& t = DesignTheme::instance();
    for (const auto& [backgroundName, background] : backgrounds())
        EXPECT_GE(contrast(t.controlBorder(), background), 3.0)
            << "an empty check box or off switch on " << backgroundName;
}

INSTANTIATE_TEST_SUITE_P(Themes, ThemeContrast,
                         ::testing::Values(Appearance{"Light", 1, false},
                                           Appearance{"Dark", 2, false},
                                           Appearance{"LightIncreasedContrast", 1, true},
                                           Appearance{"DarkIncreasedContrast", 2, true}),
                         [](const ::testing::TestParamInfo<Appearance>& info) {
                             // The name ends up in the test's name, which is why the entries have
                             // no spaces.
                             return info.param.name;
                         });

// ---- One ink for symbols ---------------------------------------------------------------

// Every bundled symbol is in the set, and draws in one dark ink: the kit keeps a symbol's
// coverage and paints it in the tint, so a mark drawn in white over a filled shape (a
// cut-out) would vanish into the shape. Cut-outs are holes in the path instead.
TEST(SymbolRule, everyBundledSymbolIsListedAndDrawsInOneInk) {
    QDirIterator files(QStringLiteral(":/tavrin/design/symbols"), {QStringLiteral("*.svg")});
    int seen = 0;
    while (files.hasNext()) {
        const QString path = files.next();
        // Cuts off the last suffix only, so a symbol name that itself contains dots stays whole:
        // "a.b.svg" gives "a.b".
        const QString name = QFileInfo(path).completeBaseName();
        ++seen;
        // A name missing from the set lets the loop go on and report others, while a file that
        // cannot be parsed ends the test.
        EXPECT_TRUE(hasSymbol(name)) << name.toStdString() << " is drawn but not in the set";
        QSvgRenderer renderer(path);
        ASSERT_TRUE(renderer.isValid()) << name.toStdString();
        QImage image(64, 64, QImage::Format_ARGB32);
        // A new image holds undefined pixels; without the fill, leftovers could count as light
        // marks.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        renderer.render(&painter, QRectF(0, 0, 64, 64));
        // Ends the painting before the pixels are read.
        painter.end();
        int light = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // Adds 1 for a pixel that is both nearly opaque and light. The opacity test leaves
                // out soft edges; white has a lightness of 1 and counts, black has 0 and does not.
                light += c.alphaF() > 0.9 && c.lightnessF() > 0.6;
            }
        EXPECT_EQ(light, 0) << name.toStdString() << " has marks in a light ink";
    }
    // If the resources were not linked in, the loop would run zero times and pass; the count
    // prevents that.
    EXPECT_GT(seen, 100);
}

} // namespace
} // namespace tavrin::design
