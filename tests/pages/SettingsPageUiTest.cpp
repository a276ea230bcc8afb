/*
 * Loads the Settings page into a harness for each test, finds its items by name, sends clicks and
 * keys, then compares item properties, stored settings, files or grabbed pixels with what is
 * expected. Layout changes and clicks are mostly followed by settle(), so that the page has caught
 * up before it is read. Update checks end in a held checker, which lets a test look at the page
 * while a check is still running. Lookups are asserted non-null before use, and teardown fails a
 * test whose page gave warnings.
 */
#include "appstate/PreferencesController.h"
#include "audioengine/AudioEngine.h"
#include "design/DesignTheme.h"
#include "design/ThemeResolution.h"
#include "support/Updater.h"
#include "support/ui/PageHarness.h"

#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <gtest/gtest.h>

namespace tavrin::test {
namespace {

// Stores each check's completion instead of calling it, so the updater stays in its checking state
// until the test answers.
class HeldChecker : public UpdateChecking {
public:
    void checkForUpdate(UpdateChannel, const QString&, const std::optional<QString>&,
                        Completion completion) override {
        pending.push_back(std::move(completion));
    }
    // Entries are not removed after use: size() counts the checks started so far and back() is the
    // newest one.
    std::vector<Completion> pending;
};

// The settings page driven by real pointer and key input; the effect is read from the
// application state, the autostart folder and the updater.
class SettingsPageUiTest : public ::testing::Test {
protected:
    void SetUp() override {
        checker = std::make_shared<HeldChecker>();
        // Set before the page loads, so that a check started from the page lands in the held
        // checker.
        harness.state().setUpdateChecker(checker);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test works on a page
        // that did not load.
        ASSERT_TRUE(harness.load("Settings")) << harness.errors().join("\n").toStdString();
    }
    void TearDown() override {
        // Runs after the body, so a test whose own expectations hold still fails if the page
        // warned along the way.
        EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join("\n").toStdString();
    }
    // The title must match the item name after "segment_" exactly. A failed ASSERT here leaves
    // only this helper; the calling test goes on and meets the failure at its own lookups.
    void openTab(const char* title) {
        QQuickItem* segment = harness.item(QStringLiteral("segment_") + QString::fromUtf8(title));
        ASSERT_NE(segment, nullptr) << title;
        harness.click(segment);
        harness.settle();
    }
    // Gives an empty string both for a missing item and for an empty text, so it suits comparisons
    // with a text that is not empty.
    QString textOf(const QString& name) {
        QQuickItem* item = harness.item(name);
        return item ? item->property("text").toString() : QString();
    }
    // Searches depth first, testing the root before its children, and returns the first flickable
    // in child order, or null if there is none. The root is dereferenced at once and must not be
    // null.
    static QQuickItem* flickableUnder(QQuickItem* root) {
        if (root->inherits("QQuickFlickable"))
            return root;
        for (QQuickItem* child : root->childItems()) {
            if (QQuickItem* found = flickableUnder(child))
                return found;
        }
        return nullptr;
    }
    const AppSettingsState& settings() { return harness.state().preferences().settings(); }

    PageHarness harness;
    std::shared_ptr<HeldChecker> checker;
};

// The driver tab's coloured texts (the green status, the red Uninstall…) are the tones'
// readable shades: 4.5:1 on the page in light and dark.
TEST_F(SettingsPageUiTest, TheDriverTabsColouredTextsReadAtFourAndAHalfToOne) {
    // Converts to RGB first, so that the three fractional channels passed on are red, green and
    // blue whatever form the colour was given in.
    const auto luminance = [](const QColor& c) {
        const QColor rgb = c.toRgb();
        return design::relativeLuminance(rgb.redF(), rgb.greenF(), rgb.blueF());
    };
    openTab("Driver");
    design::DesignTheme& theme = design::DesignTheme::instance();
    // The theme is one shared instance that outlives the test, so its starting appearance is kept
    // here and put back after the loop.
    const int before = theme.appearance();
    for (const int appearance : {1, 2}) {
        SCOPED_TRACE(appearance == 1 ? "light" : "dark");
        theme.setAppearance(appearance);
        harness.settle();
        QQuickItem* status = harness.item("driverStatusText");
        QQuickItem* uninstall = harness.item("driverUninstallButton");
        ASSERT_NE(status, nullptr);
        ASSERT_NE(uninstall, nullptr);
        // Pins the state being measured: another driver status has another tone, and its contrast
        // would say nothing about the green one.
        ASSERT_EQ(status->property("text").toString(), QStringLiteral("Installed and ready"));
        // Read inside the loop, after the switch, because the background belongs to the appearance
        // just set.
        const double page = luminance(theme.textBackground());
        EXPECT_GE(design::contrastRatio(luminance(status->property("color").value<QColor>()), page),
                  4.5);
        EXPECT_GE(design::contrastRatio(
                      luminance(uninstall->property("labelColor").value<QColor>()), page),
                  4.5);
    }
    theme.setAppearance(before);
}

// Scrolled content passes under the tabs, never over them: the tab bar is drawn the same
// before and after the page scrolls, embedded in the main window and in its own window.
TEST_F(SettingsPageUiTest, ScrolledContentStaysBelowTheTabBar) {
    for (const bool embedded : {true, false}) {
        SCOPED_TRACE(embedded ? "embedded" : "settings window");
        harness.page()->setProperty("embedded", embedded);
        harness.settle();
        QQuickItem* chooser = harness.item("settingsChooser");
        QQuickItem* content = harness.item("settingsContent");
        ASSERT_NE(chooser, nullptr);
        ASSERT_NE(content, nullptr);
        // The content item may wrap the scrolling item rather than be it, hence the search below
        // it.
        QQuickItem* flick = flickableUnder(content);
        ASSERT_NE(flick, nullptr);
        flick->setProperty("contentY", 0);
        const qreal dpr = harness.window().devicePixelRatio();
        // The grab is in device pixels while items are placed in logical units, so position and
        // size are both scaled. At a ratio of 2, a bar at (10, 8) measuring 300 by 40 is cut out
        // at (20, 16) measuring 600 by 80.
        const QRect bar =
            QRectF(chooser->mapToScene(QPointF(0, 0)) * dpr, chooser->size() * dpr).toRect();
        const QImage before = harness.grab().copy(bar);
        // Without more than 120 units of overflow, the scroll below would leave the content's
        // range and the comparison would prove little.
        ASSERT_GT(flick->property("contentHeight").toDouble(), flick->height() + 120)
            << "the tab scrolls";
        flick->setProperty("contentY", 120);
        const QImage after = harness.grab().copy(bar);
        // Compares whole images, so a single changed pixel in the bar fails the test.
        EXPECT_EQ(before, after) << "content drawn over the tab bar";
        flick->setProperty("contentY", 0);
    }
}

// The diagnostics' figures, drawn at the settings window's narrowest, wrap between their
// items only: no label is parted from its figure, no figure from its unit.
TEST_F(SettingsPageUiTest, EngineFiguresStayWholeOnTheirLinesInTheNarrowestWindow) {
    harness.state().setEnabled(true);
    // The figures come from the engine, so it has to be running before they are awaited.
    ASSERT_TRUE(harness.waitFor([&] { return harness.state().engine().isRunning(); }));
    harness.page()->setProperty("embedded", false);
    harness.window().resize(500, 460);
    harness.settle();
    harness.page()->setProperty("width", 500);
    harness.page()->setProperty("height", 460);
    // Tabs count from 0, so 4 is the fifth, Help & About.
    QQuickItem* help = harness.item("settingsTab4");
    ASSERT_NE(help, nullptr);
    harness.click(help);
    QQuickItem* health = harness.item("engineHealth");
    ASSERT_NE(health, nullptr);
    // The figures appear with a delay. Waiting for one of their labels keeps the test from
    // measuring an empty or provisional text.
    ASSERT_TRUE(harness.waitFor([&] {
        return health->property("text").toString().contains(QStringLiteral("reprimes"));
    })) << health->property("text").toString().toStdString();
    const QString text = health->property("text").toString();
    // Asks the text item where a character is drawn and returns the top of its rectangle; two
    // characters with the same value share a visual line.
    const auto lineOf = [&](qsizetype position) {
        QRectF r;
        QMetaObject::invokeMethod(health, "positionToRectangle", Q_RETURN_ARG(QRectF, r),
                                  Q_ARG(int, int(position)));
        return r.y();
    };
    const QString separator = QStringLiteral(" · ");
    // Position of the current item in the whole text, carried along because split() drops the
    // separators and line breaks.
    qsizetype start = 0;
    int items = 0;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        for (const QString& item : line.split(separator)) {
            // Comparing the first and last character is enough: lines run downwards, so whatever
            // lies between them is on the same line too.
            EXPECT_EQ(lineOf(start), lineOf(start + item.size() - 1)) << item.toStdString();
            start += item.size() + separator.size();
            ++items;
        }
        // The last item of a line is followed by one line break, not a separator, so the surplus
        // is taken back. For "ab · cd" and a next line, start goes 0, 5, 10, then 10 + 1 - 3 = 8,
        // the first character after the break at 7.
        start += 1 - separator.size();
    }
    // Guards against a vacuous pass: if the separator no longer matched, the loop would see only a
    // few long items.
    ASSERT_GT(items, 6);
    EXPECT_GT(lineOf(text.size() - 1),
              lineOf(0) + 2 * health->property("font").value<QFont>().pixelSize())
        << "narrow enough that the text wraps";
}

TEST_F(SettingsPageUiTest, TheLoginSwitchWritesAndRemovesTheAutostartEntry) {
    // The path hangs on XDG_CONFIG_HOME, which has to name a folder where the tests may create and
    // delete files.
    const QString entry = QDir(qEnvironmentVariable("XDG_CONFIG_HOME"))
                              .filePath(QStringLiteral("autostart/com.quarrowhill.tavrin.desktop"));
    QQuickItem* toggle = harness.item(QStringLiteral("launchAtLoginSwitch"));
    ASSERT_NE(toggle, nullptr);
    harness.click(toggle);
    EXPECT_TRUE(QFileInfo::exists(entry));
    EXPECT_TRUE(toggle->property("checked").toBool());
    harness.click(toggle);
    // Switching off has to delete the file; an entry left behind would still be there for the
    // desktop to read.
    EXPECT_FALSE(QFileInfo::exists(entry));
    EXPECT_FALSE(harness.state().preferences().launchAtLogin());
}

TEST_F(SettingsPageUiTest, AShortcutIsRecordedFromTypedKeysAndRemoved) {
    openTab("Shortcuts");
    QQuickItem* record = harness.item(QStringLiteral("recordButton1"));
    ASSERT_NE(record, nullptr);
    harness.click(record);
    harness.settle();
    EXPECT_EQ(record->property("text").toString(), QStringLiteral("Type shortcut…"));
    QQuickItem* catcher = harness.item(QStringLiteral("hotkeyCatcher1"));
    ASSERT_NE(catcher, nullptr);
    // Qt delivers typed keys to the item with active focus, so recording works for a user only if
    // the click moved focus here.
    EXPECT_TRUE(catcher->hasActiveFocus());

    harness.key(catcher, Qt::Key_K);
    EXPECT_EQ(record->property("text").toString(), QStringLiteral("Type shortcut…"))
        << "a bare letter keeps the row recording";
    harness.key(catcher, Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
    harness.settle();
    // The typed K is stored as code 40, not as Qt's key value, with control and shift in one mask.
    const HotkeyBinding stored{40, HotkeyBinding::controlKey | HotkeyBinding::shiftKey};
    EXPECT_EQ(settings().hotkeys.binding(HotkeyAction::volumeUp), stored);
    EXPECT_EQ(record->property("text").toString(), stored.displayString());

    QQuickItem* remove = harness.item(QStringLiteral("removeButton1"));
    ASSERT_NE(remove, nullptr);
    ASSERT_TRUE(remove->isVisible());
    harness.click(remove);
    harness.settle();
    EXPECT_FALSE(settings().hotkeys.binding(HotkeyAction::volumeUp));
    EXPECT_EQ(record->property("text").toString(), QStringLiteral("Record Shortcut"));
}

// The About row opens with the application's mark, 34 points in a frame 36 wide, ahead
// of the name.
TEST_F(SettingsPageUiTest, TheAboutRowLeadsWithTheBrandMark) {
    openTab("Help & About");
    QQuickItem* mark = harness.item(QStringLiteral("aboutMark"));
    QQuickItem* frame = harness.item(QStringLiteral("aboutMarkFrame"));
    QQuickItem* row = harness.item(QStringLiteral("aboutRow"));
    ASSERT_NE(mark, nullptr);
    ASSERT_NE(frame, nullptr);
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(mark->isVisible());
    // The mark is drawn as on although this test does not switch the application on.
    EXPECT_TRUE(mark->property("on").toBool());
    EXPECT_EQ(QSizeF(mark->width(), mark->height()), QSizeF(34, 34));
    EXPECT_EQ(frame->width(), 36);
    // Mark and frame are both mapped into the row, because their own coordinates have different
    // origins. With the frame from 16 to 52 its centre is 34, so the mark of 34 spans 17 to 51,
    // one unit in from each side.
    const QRectF drawn = mark->mapRectToItem(row, QRectF(0, 0, mark->width(), mark->height()));
    const QRectF framed = frame->mapRectToItem(row, QRectF(0, 0, frame->width(), frame->height()));
    EXPECT_EQ(drawn.center(), framed.center()) << "centred in its frame";
    EXPECT_EQ(framed.left(), 16) << "first in the row";
}

TEST_F(SettingsPageUiTest, AManualCheckShowsEachResult) {
    openTab("Updates");
    QQuickItem* check = harness.item(QStringLiteral("checkButton"));
    ASSERT_NE(check, nullptr);
    harness.click(check);
    harness.settle();
    ASSERT_EQ(checker->pending.size(), 1u);
    EXPECT_FALSE(check->isEnabled()) << "no second check while one runs";
    EXPECT_EQ(check->property("text").toString(), QStringLiteral("Checking…"));

    checker->pending.back()(UpdateState::failed(UpdateFailure::Kind::network,
                                                QStringLiteral("No connection to the server.")));
    harness.settle();
    QQuickItem* failure = harness.item(QStringLiteral("updateFailureLine"));
    ASSERT_NE(failure, nullptr);
    EXPECT_TRUE(failure->isVisible());
    EXPECT_EQ(failure->property("line").toMap().value(QStringLiteral("text")).toString(),
              QStringLiteral("No connection to the server."));
    EXPECT_EQ(check->property("text").toString(), QStringLiteral("Try Again"));

    // The failure must have enabled the button again. If this click started nothing, back() below
    // would still be the first check's completion.
    harness.click(check);
    UpdateAvailability available;
    available.item.shortVersion = QStringLiteral("3.1");
    available.item.releaseNotesHTML = QStringLiteral("<ul><li>Quieter start</li></ul>");
    available.item.releaseNotesURL = QUrl(QStringLiteral("https://example.com/3.1"));
    checker->pending.back()(UpdateState::available(available));
    harness.settle();
    EXPECT_FALSE(failure->isVisible());
    QQuickItem* block = harness.item(QStringLiteral("availableBlock"));
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(block->isVisible());
    // The list item's tags become a bullet, so plain text reaches the page.
    EXPECT_EQ(textOf(QStringLiteral("releaseNotes")), QStringLiteral("• Quieter start"));
    QQuickItem* notes = harness.item(QStringLiteral("releaseNotesButton"));
    ASSERT_NE(notes, nullptr);
    EXPECT_TRUE(notes->isVisible());

    // Starts a third check from the available state, to see that its result replaces the block.
    harness.click(check);
    checker->pending.back()(UpdateState::upToDate());
    harness.settle();
    EXPECT_FALSE(block->isVisible());
    QQuickItem* upToDate = harness.item(QStringLiteral("upToDateLine"));
    ASSERT_NE(upToDate, nullptr);
    EXPECT_TRUE(upToDate->isVisible());
}

} // namespace
} // namespace tavrin::test
