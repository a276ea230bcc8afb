/*
 * Drives the main window with simulated mouse and key input and checks it against the application
 * state. A test prepares the state first, calls open to build the windows over it, and calls
 * settle after changes, because pages load and items update only once posted work has run. Effects
 * are read back from the state, the view models and the items found by name. Some tests replace
 * hooks of the banner or the installer so that driver states and program starts can be chosen.
 * TearDown destroys the windows and fails a test that left warnings.
 */
#include "ShellUiTesting.h"
#include "analysis/AnalysisHub.h"
#include "app/CommandPaletteModel.h"
#include "app/DriverHealthBannerModel.h"
#include "app/MainViewModel.h"
#include "app/MainWindowPlacement.h"
#include "app/ToolbarModel.h"
#include "appstate/EqualizerController.h"
#include "audioengine/AudioEngine.h"
#include "design/DesignTheme.h"
#include "design/EQSurface.h"
#include "installer/DriverInstaller.h"
#include "installer/HelperTransport.h"
#include "installer/ServiceManager.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QSignalSpy>
#include <functional>

namespace tavrin::app {
namespace {

using test::click;
using test::findItem;
using test::triggerFromMenu;

// Holds one ShellWindows over the state of ShellTest. The state outlives the windows, so a test
// can drop the windows, open again and see what was remembered.
class MainWindowUiTest : public test::ShellTest {
protected:
    // Builds the state only if the test has not, so a test that needs saved settings calls
    // makeFrom before this. Without a section the window picks its own page. Windows from an
    // earlier call are replaced, but only after the new ones exist, so tests that open twice reset
    // windows first.
    ShellWindows& open(std::optional<AppSection> section = std::nullopt) {
        if (!state)
            make();
        windows = std::make_unique<ShellWindows>(*state, ShellCommands::over(*state));
        state->shell().openMainWindow(section);
        settle();
        return *windows;
    }
    // Call only after open, since both pointers are dereferenced.
    QQuickWindow& window() { return *windows->mainWindow(); }
    /// Lets the window lay itself out and deliver posted work (both clocks), until the
    /// loader shows the page the host chose.
    void settle() {
        // The first pass runs work already posted, which may start a page load; the wait below
        // then has something to look at.
        clock.runPending();
        QCoreApplication::processEvents();
        // qWaitFor handles Qt events between tries but knows nothing of the test clock, so the
        // condition runs that clock itself. No window or no page item ends the wait at once; a
        // load that never finishes fails the test when the wait times out.
        EXPECT_TRUE(QTest::qWaitFor([&] {
            clock.runPending();
            QQuickItem* page =
                windows->mainWindow() ? findItem(windows->mainWindow(), "page") : nullptr;
            return !page || page->property("status").toInt() != 2; // Loader.Loading
        }));
        // The loaded page may have posted work of its own, so both queues run once more.
        QCoreApplication::processEvents();
        clock.runPending();
    }
    /// The placeholder's title, "page:<name>" for a registered page, "<custom page>" for
    /// the customization page.
    QString pageTitle() {
        // A registered page is known by its name, so the placeholder is looked for only when the
        // name is empty.
        if (!windows->pages().pageName().isEmpty())
            return "page:" + windows->pages().pageName();
        QQuickItem* title = findItem(&window(), "placeholderTitle");
        return title ? title->property("title").toString() : QString("<custom page>");
    }
    void TearDown() override {
        // The windows go before the warnings are read, so a warning raised while they close counts
        // too.
        windows.reset();
        EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join("\n").toStdString();
    }

    // Declared before the windows so that it is still alive when they are destroyed.
    test::WarningCatcher warnings;
    std::unique_ptr<ShellWindows> windows;
};

TEST_F(MainWindowUiTest, reopensWithTheSizeItWasLeftWith) {
    // Within the test platform's screen wherever it is.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // On a 1920 by 1080 area the sizes are 1880 by 1050 and 1900 by 1070, so the final check can
    // tell the size at the quit from the one at the earlier close. Neither goes under 880 by 560,
    // the window's least size.
    const QSize first(std::max(screen.width() - 40, 880), std::max(screen.height() - 30, 560));
    const QSize second(std::max(screen.width() - 20, 880), std::max(screen.height() - 10, 560));
    open();
    window().resize(first);
    QCoreApplication::processEvents();
    window().close(); // to the tray: remembered at the close
    window().show();
    window().resize(second);
    settle();
    windows.reset(); // quit with the window open: remembered as at a close

    // The state was not rebuilt, so the new window must take its size from what the old one left
    // behind.
    open();
    EXPECT_EQ(window().size(), second);
    EXPECT_EQ(windows->mainView().selection(), "equalizer") << "the page is not remembered";

    // Off every screen (a monitor unplugged) and too small: back on a screen, at the least size.
    const QRect far = app::MainWindowPlacement::fitted(QRect(9000, 9000, 300, 200),
                                                       {QRect(0, 0, 1920, 1080)}, QSize(880, 560));
    // 300 by 200 grows to 880 by 560, then moves to the nearest place that fits: 1920 - 880 = 1040
    // and 1080 - 560 = 520.
    EXPECT_EQ(far, QRect(1040, 520, 880, 560));
    // The least width of 880 wins over the screen's 800, while the height of 600 just fits; with
    // no room to spare the corner goes to 0, 0.
    EXPECT_EQ(app::MainWindowPlacement::fitted(QRect(100, 100, 900, 600), {QRect(0, 0, 800, 600)},
                                               QSize(880, 560)),
              QRect(0, 0, 880, 600))
        << "a screen smaller than the least size";
    // 4000 is cut to the 1920 of the first screen, not spread over both, and x moves from -50 to
    // 0. The 700 high window already fits from y 10, so neither value changes.
    EXPECT_EQ(app::MainWindowPlacement::fitted(
                  QRect(-50, 10, 4000, 700), {QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)},
                  QSize(880, 560)),
              QRect(0, 10, 1920, 700));
}

// Nobody watches a closed window: its live page goes with the analyser feeds it held,
// and comes back with them when the window is shown again. (At this size the analysis
// page's stereo image is below the fold, so it holds no scope: its page test pins that.)
TEST_F(MainWindowUiTest, closingTheWindowStopsItsPagesFeedsAndShowingItAgainRestartsThem) {
    // The mode is set before the window opens, and streams lists the feeds the page must hold
    // while shown.
    struct Case {
        AppSection section;
        EQMode mode;
        std::vector<AnalysisStream> streams;
    };
    const Case cases[] = {
        {AppSection::equalizer, EQMode::expert, {AnalysisStream::spectrum}},
        {AppSection::analysis, EQMode::basic, {AnalysisStream::spectrogram}},
    };
    make();
    // The hub belongs to the state, so the reference stays good while windows come and go.
    AnalysisHub& hub = state->analysisHub();
    for (const Case& c : cases) {
        // Set before open so that the page first loaded is already the one for this mode.
        state->equalizer().setEQMode(c.mode);
        open(c.section);
        const QString name = windows->pages().pageName();
        SCOPED_TRACE(name.toStdString());
        for (AnalysisStream stream : c.streams)
            EXPECT_EQ(hub.viewerCount(stream), 1);
        // Closing leaves the ShellWindows object alive, which is what lets the same object show
        // the page again below.
        window().close();
        settle();
        EXPECT_TRUE(windows->pages().pageName().isEmpty());
        for (AnalysisStream stream : c.streams)
            EXPECT_EQ(hub.viewerCount(stream), 0) << "a feed runs for a closed window";
        state->shell().openMainWindow(c.section);
        settle();
        EXPECT_EQ(windows->pages().pageName(), name);
        for (AnalysisStream stream : c.streams)
            EXPECT_EQ(hub.viewerCount(stream), 1);
        // Each case starts from a new window, so no feed of the last page can add to the next
        // count.
        windows.reset();
    }
}

TEST_F(MainWindowUiTest, opensAsTheMainWindowAtTheEqualizerAndShowsItsToolbar) {
    open();
    ASSERT_NE(windows->mainWindow(), nullptr);
    EXPECT_EQ(window().objectName(), "main");
    EXPECT_EQ(window().title(), "Tavrin");
    EXPECT_EQ(window().minimumSize(), QSize(880, 560));
    EXPECT_TRUE(window().isVisible());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
    EXPECT_EQ(windows->mainView().selection(), "equalizer");
    EXPECT_EQ(pageTitle(), "page:BasicEQ");
    // The equalizer's edits must land in the undo history of this window's view model, so both
    // have to be the same object.
    EXPECT_EQ(state->equalizer().undoManager(), &windows->mainView().undoManager());
    EXPECT_EQ(findItem(&window(), "outputDeviceButton")->property("text").toString(),
              "Built-in Speakers");
    EXPECT_TRUE(findItem(&window(), "toolbarVolume")->isVisible());
    EXPECT_FALSE(findItem(&window(), "engineProblemButton")->isVisible());
    EXPECT_FALSE(findItem(&window(), "driverHealthBanner")->isVisible());
    // The sidebar's foot carries the brand mark at 16, as the tray panel's title does at 20.
    QQuickItem* mark = findItem(&window(), "footerMark");
    ASSERT_NE(mark, nullptr);
    EXPECT_EQ(QSizeF(mark->width(), mark->height()), QSizeF(16, 16));
    EXPECT_TRUE(mark->property("on").toBool());

    const QImage shot = window().grabWindow();
    ASSERT_FALSE(shot.isNull());
    // The picture is compared with nothing, only saved. QImage::save creates no directories, so
    // the output directory has to exist or this fails.
    EXPECT_TRUE(shot.save(QDir(TAVRIN_APP_TEST_OUTPUT).filePath("main-window.png")));
    // The equalizer's page follows its mode.
    state->equalizer().setEQMode(EQMode::advanced);
    // The page is swapped by a loader, so its name is only right after the wait.
    settle();
    EXPECT_EQ(pageTitle(), "page:AdvancedEQ");
    state->equalizer().setEQMode(EQMode::basic);
    settle();
    EXPECT_EQ(pageTitle(), "page:BasicEQ");
    // Choosing the mode on the page itself replaces the page under the click.
    QQuickItem* modes = findItem(&window(), "modeControl");
    ASSERT_NE(modes, nullptr);
    // The mapped centre of the control falls on its advanced choice, as the mode checked after the
    // click shows.
    QTest::mouseClick(
        &window(), Qt::LeftButton, {},
        modes->mapToScene(QPointF(modes->width() / 2, modes->height() / 2)).toPoint());
    settle();
    EXPECT_EQ(state->equalizer().eq().mode, EQMode::advanced);
    EXPECT_EQ(pageTitle(), "page:AdvancedEQ");
    state->equalizer().setEQMode(EQMode::basic);
    settle();
    // The customization page is a real page.
    windows->mainView().select(AppSection::customization);
    settle();
    EXPECT_EQ(pageTitle(), "<custom page>");
    EXPECT_TRUE(window().grabWindow().save(
        QDir(TAVRIN_APP_TEST_OUTPUT).filePath("main-window-customize.png")));
}

TEST_F(MainWindowUiTest, sidebarFollowsTheStoredOrderAndRequestsBecomeTheSelection) {
    PersistedState saved;
    saved.ui.moduleOrder = {"routing", "devices", "equalizer"};
    saved.ui.hiddenModuleIDs = {"equalizer", "sources"};
    makeFrom(saved);
    // A pending request for a hidden section is taken, then falls back.
    state->setRequestedSection(AppSection::sources);
    open();
    // The request is cleared although its section is hidden, and the selection falls to routing,
    // the first in the stored order that is not hidden.
    EXPECT_FALSE(state->requestedSection());
    EXPECT_EQ(windows->mainView().selection(), "routing");
    const QVariantList groups = windows->mainView().groups();
    ASSERT_GE(groups.size(), 2);
    EXPECT_EQ(groups[0].toMap().value("title"), "Effects");
    EXPECT_EQ(groups[1].toMap().value("title"), "Output");

    // While shown, a request wins even for a hidden section, until the hidden set changes.
    state->setRequestedSection(AppSection::equalizer);
    EXPECT_EQ(windows->mainView().selection(), "equalizer");
    EXPECT_FALSE(state->requestedSection());
    // Hiding the mixer, which is not selected, is enough to have the selection checked again;
    // equalizer is still hidden, so routing takes its place.
    state->preferences().setUI(state->preferences().ui().settingModule(AppSection::mixer, true));
    EXPECT_EQ(windows->mainView().selection(), "routing");

    // Hiding the selected module moves the selection; hiding all of them selects Customize.
    state->preferences().setUI(state->preferences().ui().settingModule(AppSection::routing, true));
    // routing is hidden now, so devices, next in the stored order, follows.
    EXPECT_EQ(windows->mainView().selection(), "devices");
    UICustomizationState none = state->preferences().ui();
    for (const QString& id : defaultModuleOrderIDs())
        none.hiddenModuleIDs.insert(id);
    state->preferences().setUI(none);
    EXPECT_EQ(windows->mainView().selection(), "customization");
    settle();

    // A drag inside a group lands in the stored order, shifted by the group's offset.
    state->preferences().setUI(UICustomizationState{});
    // The arguments are the group, the row's old index and its new one. The Tone group starts at
    // index 2 of the flat order, so its rows 1 and 0 are entries 3 and 2 there, and the two swap.
    windows->mainView().moveRow(2, 1, 0); // "Tone": Per-Channel EQ before Equalizer
    EXPECT_EQ(visibleModules(state->preferences().ui())[2], AppSection::separateLR);
    EXPECT_EQ(visibleModules(state->preferences().ui())[3], AppSection::equalizer);
}

TEST_F(MainWindowUiTest, aRowDraggedByThePointerFollowsItAndLandsWhereItIsLetGo) {
    open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
    // Group 2 is the one whose rows start at index 2 of the visible modules, the index used in the
    // checks below.
    const QVariantList tone = windows->mainView().groups()[2].toMap().value("items").toList();
    ASSERT_GE(tone.size(), 2);
    const QString first = tone[0].toMap().value("id").toString();
    const QString second = tone[1].toMap().value("id").toString();
    QQuickItem* row = findItem(&window(), ("sidebarRow_" + second).toLatin1().constData());
    ASSERT_NE(row, nullptr);
    // Taken once and used for both gestures, which works because the first must leave the row
    // where it is.
    const QPoint start = row->mapToScene(QPointF(row->width() / 2, row->height() / 2)).toPoint();

    // A press that barely moves is a click: it selects and moves nothing.
    QTest::mousePress(&window(), Qt::LeftButton, {}, start);
    // Two pixels stay under the distance at which a press becomes a drag.
    QTest::mouseMove(&window(), start + QPoint(0, 2));
    QTest::mouseRelease(&window(), Qt::LeftButton, {}, start + QPoint(0, 2));
    settle();
    EXPECT_EQ(windows->mainView().selection(), second);
    EXPECT_EQ(appSectionID(visibleModules(state->preferences().ui())[2]), first);

    // Dragged one row up: the row rides under the pointer, then takes the first place.
    const int rowHeight = qRound(row->height());
    QTest::mousePress(&window(), Qt::LeftButton, {}, start);
    // Moves in quarters so that the drag starts and then grows, as from a hand. Multiplying before
    // dividing makes the last step exactly one row height, even when the height is not a multiple
    // of 4.
    for (int step = 1; step <= 4; ++step)
        QTest::mouseMove(&window(), start - QPoint(0, rowHeight * step / 4));
    // Read before the release, which ends the drag. The shift is negative because y grows
    // downwards.
    EXPECT_TRUE(row->property("dragging").toBool());
    EXPECT_NEAR(row->property("dragShift").toDouble(), -rowHeight, 1.0);
    QTest::mouseRelease(&window(), Qt::LeftButton, {}, start - QPoint(0, rowHeight));
    settle();
    EXPECT_EQ(appSectionID(visibleModules(state->preferences().ui())[2]), second);
    EXPECT_EQ(appSectionID(visibleModules(state->preferences().ui())[3]), first);
}

// Tab goes on from what the pointer chose, never back to the window's first control:
// a sidebar row (whose click swaps the page) and a page's row that takes no focus of
// its own on a press.
TEST_F(MainWindowUiTest, tabGoesOnFromTheControlLastClicked) {
    open(AppSection::devices);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
    // The named item is the mouse area; the row that should take the focus is its parent. The
    // result is null when no such item is found.
    const auto firstDeviceRow = [&]() -> QQuickItem* {
        QQuickItem* mouse = findItem(&window(), "deviceRowMouse");
        return mouse ? mouse->parentItem() : nullptr;
    };
    // The control is a function, not a pointer, since its item may not exist until its page is
    // shown.
    struct Case {
        const char* what;
        const char* sectionFirst; // the sidebar row that shows the control's page
        std::function<QQuickItem*()> control;
    };
    const Case cases[] = {
        {"sidebar row", nullptr,
         [&] {
             return findItem(&window(), "sidebarRow_spatial");
         }},
        {"output device row", "sidebarRow_devices", firstDeviceRow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.sectionFirst) {
            click(findItem(&window(), c.sectionFirst));
            settle();
        }
        QQuickItem* control = c.control();
        ASSERT_NE(control, nullptr);
        click(control);
        settle();
        EXPECT_TRUE(control->hasActiveFocus()) << "the clicked control holds the focus";
        // Asked after the click has settled: a new page changes the focus chain, and an answer
        // taken earlier could name an item that is gone.
        QQuickItem* next = control->nextItemInFocusChain(true);
        ASSERT_NE(next, nullptr);
        QTest::keyClick(&window(), Qt::Key_Tab);
        settle();
        EXPECT_EQ(window().activeFocusItem(), next)
            << "focus went to "
            << (window().activeFocusItem() ? window().activeFocusItem()->objectName().toStdString()
                                           : std::string("nothing"));
    }
}

TEST_F(MainWindowUiTest, theMenuShortcutsOpenTheShownSectionsInOrder) {
    open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
    // Ctrl+1 is the first shown section.
    QTest::keyClick(&window(), Qt::Key_1, Qt::ControlModifier);
    settle();
    EXPECT_EQ(windows->mainView().selection(), "devices");
    EXPECT_EQ(pageTitle(), "page:OutputDevice");
    // Ctrl+9 reaches the last section that has a key; the tenth has none.
    QTest::keyClick(&window(), Qt::Key_9, Qt::ControlModifier);
    settle();
    EXPECT_EQ(windows->mainView().selection(), "effects") << "ninth of the default order";
}

TEST_F(MainWindowUiTest, thePaletteSearchesAndRunsFromTheKeyboard) {
    open();
    state->setHasCompletedOnboarding(true); // turning on waits for setup
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
    window().requestActivate();
    QTest::keyClick(&window(), Qt::Key_K, Qt::ControlModifier);
    settle();
    ASSERT_TRUE(state->isCommandPalettePresented());
    ASSERT_NE(windows->palette(), nullptr);
    QQuickItem* search = findItem(&window(), "paletteSearch");
    ASSERT_NE(search, nullptr);
    EXPECT_TRUE(search->hasActiveFocus());
    // The card casts its shadow: black at 30 %, blurred 24, 10 down, around the card.
    QQuickItem* card = findItem(&window(), "paletteCard");
    QQuickItem* shadow = findItem(&window(), "paletteShadow");
    ASSERT_TRUE(card && shadow);
    EXPECT_EQ(shadow->property("blur").toDouble(), 24);
    EXPECT_EQ(shadow->property("offsetY").toDouble(), 10);
    EXPECT_EQ(shadow->property("offsetX").toDouble(), 0);
    EXPECT_NEAR(shadow->property("color").value<QColor>().alphaF(), 0.3, 0.01);
    // The mask drops the alpha byte, checked above, and leaves red, green and blue.
    EXPECT_EQ(shadow->property("color").value<QColor>().rgb() & 0xffffffu, 0u) << "black";
    const double margin = shadow->property("margin").toDouble();
    // The shadow item is larger than the card by its margin on each side.
    EXPECT_EQ(QRectF(shadow->position(), shadow->size()),
              QRectF(card->position(), card->size()).adjusted(-margin, -margin, margin, margin));
    EXPECT_TRUE(window().grabWindow().save(
        QDir(TAVRIN_APP_TEST_OUTPUT).filePath("main-window-palette.png")));

    // Table: what is typed, the row expected first, what running it must do.
    struct Case {
        // ran is asked after Return and tells whether the command took effect; where it returns
        // true outright, the first row and the closing of the palette are what the case checks.
        const char* typed;
        QString firstRow;
        std::function<bool()> ran;
    };
    // The order counts: the second case turns processing on before compare is run, and nothing
    // after the first changes the selection, which the end of the test relies on.
    const std::vector<Case> cases = {
        {"room", "section-measurement",
         [&] {
             return windows->mainView().selection() == "measurement";
         }},
        {"turn tavrin on", "action-toggle-engine",
         [&] {
             return state->isEnabled() && state->engine().isRunning();
         }},
        {"compare", "action-compare",
         [&] {
             return state->isComparing();
         }},
        {"reset", "action-flat-eq",
         [&] {
             return true;
         }},
        {"usb", QString("device-") + test::kHeadset,
         [&] {
             return true;
         }},
    };
    for (const Case& c : cases) {
        // The first case types into the palette opened above. Each Return closes it, so the later
        // ones open it again.
        if (!state->isCommandPalettePresented()) {
            QTest::keyClick(&window(), Qt::Key_K, Qt::ControlModifier);
            settle();
        }
        test::type(&window(), c.typed);
        settle();
        ASSERT_NE(windows->palette(), nullptr) << c.typed;
        // front() on an empty list is undefined, so the count is asserted first.
        ASSERT_GT(windows->palette()->count(), 0) << c.typed;
        EXPECT_EQ(windows->palette()->rows().front().toMap().value("id").toString(), c.firstRow)
            << c.typed;
        QTest::keyClick(&window(), Qt::Key_Return);
        settle();
        EXPECT_FALSE(state->isCommandPalettePresented()) << c.typed;
        EXPECT_TRUE(c.ran()) << c.typed;
    }

    // Arrows wrap; Escape closes without running anything.
    QTest::keyClick(&window(), Qt::Key_K, Qt::ControlModifier);
    settle();
    // A newly opened palette has its first row selected, so one step up wraps to the last.
    QTest::keyClick(&window(), Qt::Key_Up);
    EXPECT_EQ(windows->palette()->selectedIndex(), windows->palette()->count() - 1);
    QTest::keyClick(&window(), Qt::Key_Down);
    EXPECT_EQ(windows->palette()->selectedIndex(), 0);
    test::type(&window(), "qqqqzz");
    settle();
    EXPECT_TRUE(findItem(&window(), "paletteNoMatches")->isVisible());
    QTest::keyClick(&window(), Qt::Key_Escape);
    settle();
    EXPECT_FALSE(state->isCommandPalettePresented());
    // Still the page chosen by the first case: Escape ran nothing.
    EXPECT_EQ(windows->mainView().selection(), "measurement");
}

TEST_F(MainWindowUiTest, thePowerSwitchDrivesTheEngineAndOffGivesTheDefaultOutputBack) {
    PersistedState saved;
    saved.hasCompletedOnboarding = true;
    makeFrom(saved);
    open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
    QQuickItem* power = findItem(&window(), "powerToggle");
    ASSERT_NE(power, nullptr);
    EXPECT_EQ(power->property("help").toString(), "Turn Tavrin on. Audio gets processed.");
    click(power);
    settle();
    EXPECT_TRUE(state->isEnabled());
    EXPECT_TRUE(state->engine().isRunning()) << state->engine().status().message();
    EXPECT_NE(defaultOutputUID(), test::kSpeakers) << "the engine took the default output";
    EXPECT_EQ(power->property("help").toString(),
              "Turn Tavrin off. Audio passes through untouched.");
    click(power);
    settle();
    EXPECT_FALSE(state->isEnabled());
    EXPECT_FALSE(state->engine().isRunning());
    // Turning off must restore the default device that turning on replaced.
    EXPECT_EQ(defaultOutputUID(), test::kSpeakers);
}

TEST_F(MainWindowUiTest, theBannerShowsEachPlugInStateWhileTheCaptureUsesThePlugIn) {
    PersistedState saved;
    saved.hasCompletedOnboarding = true;
    makeFrom(saved);
    // The installer gets a temporary directory, an in-process transport and a simulated service
    // manager, so the test needs no installed helper.
    QTemporaryDir root;
    DriverInstaller::Dependencies deps;
    deps.transport = std::make_shared<InProcessHelperTransport>();
    deps.serviceManager = std::make_shared<SimulatedServiceManager>();
    deps.installRoot = root.path().toStdString();
    deps.devicePresent = [] {
        return true;
    };
    DriverInstaller installer(deps);
    DriverInstaller::Status status{DriverInstaller::Status::Kind::installed, {}};
    // Captures status by reference: the loop below assigns a new value and calls refreshStatus to
    // make the installer see it.
    installer.installProbeOverride = [&] {
        return status;
    };
    installer.refreshStatus();
    open();
    // Pretends that audio is captured over shared memory, the leg for which the banner reports on
    // the plug-in.
    windows->banner().captureLeg = [] {
        return std::optional<int>(int(AudioEngine::CaptureLeg::sharedMemory));
    };
    windows->banner().setInstaller(&installer);
    settle();
    QQuickItem* banner = findItem(&window(), "driverHealthBanner");
    EXPECT_FALSE(banner->isVisible()) << "installed and current";

    const struct {
        DriverInstaller::Status status;
        const char* title;
        bool systemSettings;
    } cases[] = {
        {{DriverInstaller::Status::Kind::notInstalled, {}}, "The audio driver is missing", false},
        {{DriverInstaller::Status::Kind::needsApproval, {}},
         "Tavrin still needs your approval",
         true},
        {{DriverInstaller::Status::Kind::reloadPending, {}},
         "The audio driver isn't loaded",
         false},
        {DriverInstaller::Status::failed("The helper <i>refused</i> it."), "Driver problem", false},
    };
    // The same banner goes through these states without being reset, so each row also checks the
    // change from the one before.
    for (const auto& c : cases) {
        status = c.status;
        installer.refreshStatus();
        settle();
        EXPECT_TRUE(banner->isVisible()) << c.title;
        EXPECT_EQ(findItem(&window(), "bannerTitle")->property("text").toString(),
                  QString::fromUtf8(c.title));
        EXPECT_EQ(findItem(&window(), "bannerSystemSettings")->isVisible(), c.systemSettings)
            << c.title;
    }
    // The banner still shows the failure from the last row. The tags must appear as typed, so the
    // text format has to be plain.
    EXPECT_EQ(findItem(&window(), "bannerDetail")->property("text").toString(),
              "The helper <i>refused</i> it.");
    EXPECT_EQ(findItem(&window(), "bannerDetail")->property("textFormat").toInt(),
              int(Qt::PlainText));
    // The main button asks for the guided repair.
    QSignalSpy install(windows.get(), &ShellWindows::driverInstallRequested);
    click(findItem(&window(), "bannerAction"));
    ASSERT_EQ(install.count(), 1);
    EXPECT_FALSE(install.front().front().toBool());
    // A capture that does not use the plug-in shows nothing.
    windows->banner().captureLeg = [] {
        return std::optional<int>(int(AudioEngine::CaptureLeg::processTap));
    };
    // Replacing the function notifies nobody, so the signal is sent by hand to make the banner
    // read it again.
    Q_EMIT windows->banner().changed();
    settle();
    EXPECT_FALSE(banner->isVisible());
    // The installer is a local and dies before TearDown destroys the windows, so the banner has to
    // let go of it here.
    windows->banner().setInstaller(nullptr);
}

TEST_F(MainWindowUiTest, theVolumeSliderStaysPutWhenTheBoostMarkAppears) {
    open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
    QQuickItem* slider = findItem(&window(), "volumeSlider");
    QQuickItem* cue = findItem(&window(), "limiterCue");
    ASSERT_NE(slider, nullptr);
    ASSERT_NE(cue, nullptr);
    // In scene coordinates, so a shift of a surrounding row shows up as well as one of the slider
    // itself.
    const auto place = [&] {
        return slider->mapRectToScene(QRectF(0, 0, slider->width(), slider->height()));
    };
    // The boost mark belongs to volumes above 1.0, and the steps cross that limit in both
    // directions.
    const struct {
        double volume;
        bool boosting;
    } steps[] = {{1.0, false}, {1.6, true}, {0.4, false}, {2.0, true}};
    std::optional<QRectF> first;
    for (const auto& step : steps) {
        // The map is changed as a copy and set as a whole, so the entries of other devices stay as
        // they were.
        PerDeviceSettingsMap map = state->output().perDeviceSettings();
        map[test::kSpeakers].volume = step.volume;
        state->output().setPerDeviceSettings(map);
        settle();
        ASSERT_EQ(cue->isVisible(), step.boosting) << step.volume;
        // The place at volume 1.0, without the mark, is the one the others are measured against.
        if (!first)
            first = place();
        EXPECT_EQ(place(), *first) << "the slider moved at " << step.volume;
    }
}

// The menus: every title whole (no elision, no tab-joined key), keys right-aligned in one
// column clear of the longest title, every shown section in the View menu, and the
// theme's colours in dark mode.
TEST_F(MainWindowUiTest, theMenusShowWholeTitlesAKeyColumnEverySectionAndTheTheme) {
    design::DesignTheme& theme = design::DesignTheme::instance();
    // The theme is shared by the whole process, so its setting is kept here and put back at the
    // end.
    const int appearance = theme.appearance();
    open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
    theme.setAppearance(2); // dark
    settle();

    // Keeps only entries with a shortcut property, set or empty; other items a menu can hold, such
    // as separators, have no title to check.
    const auto itemsOf = [](QObject* menu) {
        std::vector<QQuickItem*> items;
        const int count = menu->property("count").toInt();
        for (int i = 0; i < count; ++i) {
            QQuickItem* item = nullptr;
            QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, item),
                                      Q_ARG(int, i));
            if (item && item->metaObject()->indexOfProperty("shortcut") >= 0)
                items.push_back(item);
        }
        return items;
    };

    const QColor darkBackground = theme.controlBackground();
    // Makes sure the dark theme is in force, or the colour checks below would prove nothing.
    ASSERT_LT(darkBackground.lightnessF(), 0.3);
    std::map<std::string, QStringList> titles;
    for (const char* name : {"fileMenu", "editMenu", "viewMenu", "controlsMenu"}) {
        QObject* menu = window().findChild<QObject*>(name);
        ASSERT_NE(menu, nullptr) << name;
        QMetaObject::invokeMethod(menu, "open");
        settle();
        // opened turns true only when the opening transition is over, so visible is accepted as
        // well.
        ASSERT_TRUE(menu->property("opened").toBool() || menu->property("visible").toBool())
            << name;
        auto* background = menu->property("background").value<QQuickItem*>();
        ASSERT_NE(background, nullptr);
        // The kit's card surface, filled with the theme's control background.
        ASSERT_TRUE(background->inherits("tavrin::design::EQSurface")) << name;
        EXPECT_EQ(design::EQSurface::fillColor(
                      design::EQSurface::Kind(background->property("kind").toInt())),
                  darkBackground)
            << name;

        // New for each menu: keys line up within a menu, not across menus.
        std::optional<double> keyColumnRight;
        for (QQuickItem* item : itemsOf(menu)) {
            const QString title = item->property("text").toString();
            const QString key = item->property("shortcut").toString();
            titles[name] << title;
            EXPECT_FALSE(title.contains('\t')) << title.toStdString();
            EXPECT_FALSE(title.contains(QString::fromUtf8("……"))) << title.toStdString();
            // An item narrower than its implicit width would have to cut its text. The half pixel
            // allows for rounding.
            EXPECT_GE(item->width() + 0.5, item->implicitWidth()) << title.toStdString();
            auto* label = item->property("contentItem").value<QQuickItem*>();
            ASSERT_NE(label, nullptr);
            EXPECT_GE(label->width() + 0.5, label->implicitWidth())
                << "cut: " << title.toStdString();
            QQuickItem* keyText = test::findItem(item, "menuItemShortcut");
            ASSERT_NE(keyText, nullptr);
            if (key.isEmpty())
                continue;
            EXPECT_EQ(keyText->property("text").toString(), key);
            // Key and title are mapped into the menu's content item to share one coordinate
            // system; only the horizontal extent matters, hence the height of 1.
            const QRectF keyBox =
                keyText->mapRectToItem(menu->property("contentItem").value<QQuickItem*>(),
                                       QRectF(0, 0, keyText->width(), 1));
            // Uses the implicit width, where the text ends, since the label itself may be
            // stretched over the row.
            const QRectF labelBox =
                label->mapRectToItem(menu->property("contentItem").value<QQuickItem*>(),
                                     QRectF(0, 0, label->implicitWidth(), 1));
            EXPECT_GT(keyBox.left(), labelBox.right())
                << "key over the title: " << title.toStdString();
            // The first key sets the column that the other keys must meet.
            if (!keyColumnRight)
                keyColumnRight = keyBox.right();
            EXPECT_NEAR(keyBox.right(), *keyColumnRight, 0.5) << title.toStdString();
        }
        EXPECT_TRUE(window().grabWindow().save(
            QDir(TAVRIN_APP_TEST_OUTPUT).filePath(QStringLiteral("menu-%1-dark.png").arg(name))));
        QMetaObject::invokeMethod(menu, "close");
        settle();
    }

    EXPECT_EQ(titles["controlsMenu"],
              (QStringList{"Enable Tavrin", "Compare with Original", "Reset Equalizer to Flat"}));
    // Every section the sidebar shows, in its order, then the palette and the tray panel.
    QStringList sidebar;
    for (const QVariant& group : windows->mainView().groups())
        for (const QVariant& row : group.toMap().value("items").toList())
            sidebar << row.toMap().value("title").toString();
    for (const QVariant& row : windows->mainView().fixedRows())
        sidebar << row.toMap().value("title").toString();
    // More than nine are needed for the index 9 read below, the first section without a key.
    ASSERT_GT(sidebar.size(), 9);
    EXPECT_EQ(titles["viewMenu"], sidebar + QStringList({"Command Palette…", "Tray Panel…"}));
    const QVariantList sections = windows->mainView().menuSections();
    EXPECT_EQ(sections.at(0).toMap().value("shortcut").toString(), "Ctrl+1");
    EXPECT_EQ(sections.at(8).toMap().value("shortcut").toString(), "Ctrl+9");
    EXPECT_EQ(sections.at(9).toMap().value("shortcut").toString(), "");

    QObject* bar = window().findChild<QObject*>("menuBar");
    ASSERT_NE(bar, nullptr);
    auto* barBackground = bar->property("background").value<QQuickItem*>();
    ASSERT_NE(barBackground, nullptr);
    EXPECT_LT(barBackground->property("color").value<QColor>().lightnessF(), 0.3);
    theme.setAppearance(appearance);
}

// Every menu command acts when chosen in its menu, and again from its key.
TEST_F(MainWindowUiTest, everyMenuCommandAndItsKeyAct) {
    PersistedState saved;
    saved.hasCompletedOnboarding = true;
    makeFrom(saved);
    open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
    QSignalSpy quits(windows.get(), &ShellWindows::quitRequested);
    // Found anew on each call, as the sheet may not exist until it is first opened.
    const auto importSheet = [&] {
        return window().findChild<QObject*>("importSheet");
    };
    QSignalSpy trayPanels(windows.get(), &ShellWindows::trayPanelRequested);

    // before brings the state to where acted is false, acted tells whether the command worked, and
    // after undoes the effect where the next run needs that.
    struct Case {
        const char* menu;
        const char* title;
        int key; ///< 0: the command has no key
        Qt::KeyboardModifiers modifiers;
        std::function<void()> before;
        std::function<bool()> acted;
        std::function<void()> after;
    };
    const auto nothing = [] {
    };
    const std::vector<Case> cases = {
        {"fileMenu", "Quit Tavrin", Qt::Key_Q, Qt::ControlModifier, nothing,
         [&] { return quits.count() == 1; },
         [&] {
             quits.clear();
         }},
        {"fileMenu", "Close Window", Qt::Key_W, Qt::ControlModifier, nothing,
         [&] { return !window().isVisible(); },
         [&] {
             windows->openMainWindow(std::nullopt);
         }},
        {"fileMenu", "Import EQ Filters…", Qt::Key_I, Qt::ControlModifier, nothing,
         [&] { return importSheet() && importSheet()->property("visible").toBool(); },
         [&] {
             QMetaObject::invokeMethod(importSheet(), "close");
         }},
        {"viewMenu", "Command Palette…", Qt::Key_K, Qt::ControlModifier, nothing,
         [&] { return state->isCommandPalettePresented(); },
         [&] {
             state->setCommandPalettePresented(false);
         }},
        {"viewMenu", "Settings", Qt::Key_Comma, Qt::ControlModifier, nothing,
         [&] { return windows->mainView().selectedSection() == AppSection::settings; },
         [&] {
             windows->mainView().select(AppSection::equalizer);
         }},
        {"viewMenu",
         "Tray Panel…",
         0,
         {},
         nothing,
         [&] { return trayPanels.count() == 1; },
         [&] {
             trayPanels.clear();
         }},
        {"controlsMenu", "Enable Tavrin", Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier,
         [&] { state->setEnabled(false); }, [&] { return state->isEnabled(); }, nothing},
        {"controlsMenu", "Compare with Original", Qt::Key_B,
         Qt::ControlModifier | Qt::ShiftModifier,
         [&] {
             state->setEnabled(true);
             state->setComparing(false);
         },
         [&] { return state->isComparing(); },
         [&] {
             state->setComparing(false);
         }},
        {"controlsMenu",
         "Reset Equalizer to Flat",
         0,
         {},
         [&] {
             state->equalizer().setEQMode(EQMode::basic);
             state->equalizer().setBasicGain(6, 0);
         },
         [&] { return state->equalizer().eq().basic.bassDB == 0; },
         nothing},
    };
    for (const Case& c : cases) {
        // First from the menu, then by the key; commands without a key run once.
        for (const bool byKey : {false, true}) {
            if (byKey && c.key == 0)
                continue;
            SCOPED_TRACE(std::string(c.title) + (byKey ? " by its key" : " from its menu"));
            c.before();
            settle();
            // A condition that already holds would pass without the command doing anything.
            ASSERT_FALSE(c.acted()) << "acted before it was asked";
            // An earlier case may have closed the window, and key events need it active again.
            window().requestActivate();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
            if (byKey)
                QTest::keyClick(&window(), Qt::Key(c.key), c.modifiers);
            else
                triggerFromMenu(window(), c.menu, QString::fromUtf8(c.title));
            settle();
            // An effect may arrive later than settle waits, so there are up to five seconds for
            // it.
            EXPECT_TRUE(QTest::qWaitFor([&] { return c.acted(); }, 5000));
            c.after();
            settle();
        }
    }
}

// The settings window closes with Escape and Ctrl+W, but Escape belongs to the shortcut
// recorder while a row records.
TEST_F(MainWindowUiTest, theSettingsWindowClosesWithEscapeAndCtrlWButNotWhileAShortcutRecords) {
    open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool recording;
        bool closes;
    };
    const std::vector<Case> cases = {
        {"Escape", Qt::Key_Escape, Qt::NoModifier, false, true},
        {"Ctrl+W", Qt::Key_W, Qt::ControlModifier, false, true},
        {"Escape while a shortcut records", Qt::Key_Escape, Qt::NoModifier, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case asks for the window again, as the case before has closed it.
        windows->openSettings();
        QQuickWindow* settings = windows->settingsWindow();
        ASSERT_NE(settings, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(settings));
        settings->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(settings));
        auto* model = settings->property("viewModel").value<QObject*>();
        ASSERT_NE(model, nullptr);
        if (c.recording)
            QMetaObject::invokeMethod(model, "toggleRecording", Q_ARG(int, 0));
        // recordingRow is negative while nothing records, so this confirms the starting point of
        // each case.
        ASSERT_EQ(model->property("recordingRow").toInt() >= 0, c.recording);
        QTest::keyClick(settings, c.key, c.modifiers);
        settle();
        EXPECT_EQ(!settings->isVisible(), c.closes);
        if (settings->isVisible()) {
            // The window stays open in the recording case. A recording the key did not end is
            // toggled off before closing, so it can't spill into another case.
            if (model->property("recordingRow").toInt() >= 0)
                QMetaObject::invokeMethod(model, "toggleRecording", Q_ARG(int, 0));
            settings->close();
            settle();
        }
    }
}

// Until setup is finished the menu's switch, its key and the toolbar's answer as the
// command-line actions do: nothing starts, and the setup window is asked for.
TEST_F(MainWindowUiTest, turningOnBeforeSetupIsFinishedLeadsToSetupInsteadOfProcessing) {
    open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
    ASSERT_FALSE(state->hasCompletedOnboarding());
    // A road may ask through the state or through the toolbar, so both signals are watched and
    // their sum must be exactly one: none means silence, two a doubled request.
    QSignalSpy setupAsked(state.get(), &AppState::setupRequested);
    QSignalSpy toolbarAsked(&windows->toolbar(), &ToolbarModel::onboardingRequested);
    const std::vector<std::pair<const char*, std::function<void()>>> roads = {
        {"menu",
         [&] {
             triggerFromMenu(window(), "controlsMenu", "Enable Tavrin");
         }},
        {"key",
         [&] {
             QTest::keyClick(&window(), Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
         }},
        {"toolbar",
         [&] {
             click(findItem(&window(), "powerToggle"));
         }},
        {"hot key",
         [&] {
             state->performHotkeyAction(HotkeyAction::toggleEngine);
         }},
        {"the page's Turn On",
         [&] {
             click(findItem(&window(), "turnOnButton"));
         }},
    };
    for (const auto& [road, press] : roads) {
        SCOPED_TRACE(road);
        setupAsked.clear();
        toolbarAsked.clear();
        window().requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
        press();
        settle();
        EXPECT_FALSE(state->isEnabled());
        EXPECT_FALSE(state->engine().isRunning());
        EXPECT_EQ(setupAsked.count() + toolbarAsked.count(), 1);
        EXPECT_TRUE(findItem(&window(), "turnOnButton")->isVisible())
            << "the page's banner claims processing";
    }
    QObject* menu = window().findChild<QObject*>("controlsMenu");
    QMetaObject::invokeMethod(menu, "open");
    settle();
    QQuickItem* enable = nullptr;
    QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, enable), Q_ARG(int, 0));
    ASSERT_NE(enable, nullptr);
    EXPECT_FALSE(enable->property("checked").toBool()) << "the mark claims processing";
    QMetaObject::invokeMethod(menu, "close");
    EXPECT_EQ(state->switchProcessing(true).message().toStdString(),
              "Finish setting up Tavrin first: open the app once and complete its setup. "
              "An action from outside can't grant the access it needs.");

    state->setHasCompletedOnboarding(true);
    // The same key that was refused above now starts the engine, so setup was the only thing in
    // the way.
    QTest::keyClick(&window(), Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
    settle();
    EXPECT_TRUE(state->isEnabled());
    EXPECT_TRUE(state->engine().isRunning()) << state->engine().status().message();
}

TEST_F(MainWindowUiTest, theSidebarHintsThatItScrollsAtTheDefaultSize) {
    open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
    // The hint depends on the height, so the test is only meaningful at this size.
    ASSERT_EQ(window().size(), QSize(880, 560));
    QQuickItem* below = findItem(&window(), "sidebarMoreBelow");
    QQuickItem* above = findItem(&window(), "sidebarMoreAbove");
    ASSERT_NE(below, nullptr);
    ASSERT_NE(above, nullptr);
    EXPECT_TRUE(below->isVisible()) << "rows below the fold without a hint";
    EXPECT_FALSE(above->isVisible());

    // At the end of the list the hint goes, and the top one says there is more above.
    click(below);
    // The click scrolls the list, so the hints swap only after the wait.
    settle();
    EXPECT_FALSE(below->isVisible());
    EXPECT_TRUE(above->isVisible());

    // A window tall enough for every row needs no hint.
    window().resize(880, 1100);
    settle();
    EXPECT_FALSE(findItem(&window(), "sidebarMoreBelow")->isVisible());
}

TEST_F(MainWindowUiTest,
       openSoundSettingsStartsTheFirstSettingsProgramThatStartsElseTheOutputPage) {
    PersistedState saved;
    saved.hasCompletedOnboarding = true;
    makeFrom(saved);
    QTemporaryDir root;
    DriverInstaller::Dependencies deps;
    deps.transport = std::make_shared<InProcessHelperTransport>();
    deps.serviceManager = std::make_shared<SimulatedServiceManager>();
    deps.installRoot = root.path().toStdString();
    deps.devicePresent = [] {
        return true;
    };
    DriverInstaller installer(deps);
    // needsApproval is the state whose notice carries the system settings button this test clicks.
    installer.installProbeOverride = [] {
        return DriverInstaller::Status{DriverInstaller::Status::Kind::needsApproval, {}};
    };
    installer.refreshStatus();
    open();
    windows->banner().captureLeg = [] {
        return std::optional<int>(int(AudioEngine::CaptureLeg::sharedMemory));
    };
    windows->banner().setInstaller(&installer);
    settle();

    const auto& programs = DriverHealthBannerModel::soundSettingsPrograms();
    ASSERT_GE(programs.size(), 2u);
    // startable is the index of the program that may start, or empty when each start fails.
    const struct {
        const char* name;
        std::optional<std::size_t> startable;
    } cases[] = {
        {"the first starts", 0},
        {"only the second starts", 1},
        {"none starts", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The last case can leave the devices page open, so the starting page is chosen again to
        // make the final check mean something.
        windows->mainView().select("equalizer");
        settle();
        QStringList tried;
        // Records each command instead of starting it and reports success only for the chosen
        // program.
        windows->banner().launchProcess = [&](const QString& program, const QStringList& args) {
            tried << program + " " + args.join(' ');
            return c.startable && program == programs[*c.startable].first;
        };
        QQuickItem* button = findItem(&window(), "bannerSystemSettings");
        ASSERT_TRUE(button->isVisible());
        // The row lays its buttons out on the next frame after the notice appears.
        QQuickItem* action = findItem(&window(), "bannerAction");
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return action->x() >= button->x() + button->width(); }, 5000));
        click(button);
        settle();
        // Trying stops at the first success: index 0 gives one try, index 1 gives two, and no
        // success tries the whole list.
        const std::size_t expectedTries = c.startable ? *c.startable + 1 : programs.size();
        ASSERT_EQ(std::size_t(tried.size()), expectedTries) << tried.join(", ").toStdString();
        EXPECT_EQ(tried.front(), programs[0].first + " " + programs[0].second.join(' '));
        EXPECT_EQ(windows->mainView().selection(), c.startable ? "equalizer" : "devices");
    }
    // Detached before the local installer is destroyed, while the windows still live.
    windows->banner().setInstaller(nullptr);
}

TEST_F(MainWindowUiTest, aStorageNoticeShowsAboveThePagesUntilDismissed) {
    open();
    QQuickItem* banner = findItem(&window(), "storageNoticeBanner");
    ASSERT_NE(banner, nullptr);
    EXPECT_FALSE(banner->isVisible());
    state->storageNotices().saveFinished(QString("The settings could not be saved: disk full."));
    settle();
    EXPECT_TRUE(banner->isVisible());
    EXPECT_EQ(findItem(&window(), "storageNoticeTitle")->property("text").toString(),
              "Your settings couldn't be saved");
    // Only the beginning is compared, which leaves the notice free to add text after the message.
    EXPECT_TRUE(findItem(&window(), "storageNoticeDetail")
                    ->property("text")
                    .toString()
                    .startsWith("The settings could not be saved: disk full."));
    click(findItem(&window(), "storageNoticeDismiss"));
    settle();
    EXPECT_FALSE(banner->isVisible());
}

} // namespace
} // namespace tavrin::app
