// The state reaches the program's windows through its shell: every request it makes of the
// shell must arrive somewhere in the program, not fall to the shell's do-nothing default.
#include "ShellUiTesting.h"
#include "appstate/AppState.h"
#include "design/DesignTheme.h"
#include "onboarding/DriverInstallWindow.h"
#include "onboarding/OnboardingWindow.h"
#include "platform/workspace/TaskbarEntry.h"

#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

namespace tavrin::app {
namespace {

// The sizes of the icons a window's _NET_WM_ICON holds (width × height, each followed by
// its pixels), as a window manager reads them.
std::vector<std::pair<std::uint32_t, std::uint32_t>> windowIconSizes(WId window) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return sizes;
    }
    const char* name = "_NET_WM_ICON";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
    xcb_get_property_reply_t* reply =
        atom ? xcb_get_property_reply(c,
                                      xcb_get_property(c, 0, xcb_window_t(window), atom->atom,
                                                       XCB_ATOM_CARDINAL, 0, 1u << 22),
                                      nullptr)
             : nullptr;
    if (reply && reply->format == 32) {
        const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
        const std::size_t count = std::size_t(xcb_get_property_value_length(reply)) / 4;
        for (std::size_t at = 0; at + 2 <= count;) {
            const std::uint32_t w = data[at], h = data[at + 1];
            sizes.emplace_back(w, h);
            at += 2 + std::size_t(w) * h;
        }
    }
    std::free(reply);
    std::free(atom);
    xcb_disconnect(c);
    return sizes;
}

class ShellHooksUiTest : public test::ShellTest {
protected:
    void TearDown() override {
        windows.reset();
        EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join("\n").toStdString();
    }
    ShellWindows& shellOver(AppState& app) {
        windows = std::make_unique<ShellWindows>(app, ShellCommands::over(app));
        return *windows;
    }
    test::WarningCatcher warnings;
    std::unique_ptr<ShellWindows> windows;
};

TEST_F(ShellHooksUiTest, theStatesShellIsTheProgramsWindowsAndOpensTheMainWindow) {
    AppState& app = make();
    ShellWindows& shell = shellOver(app);
    EXPECT_EQ(&app.shell(), static_cast<ShellHost*>(&shell));
    EXPECT_TRUE(app.shell().openMainWindow(AppSection::presets));
    ASSERT_NE(shell.mainWindow(), nullptr);
    EXPECT_TRUE(shell.mainWindow()->isVisible());
}

// The program's windows carry its icon, so the window manager and the task switcher show
// Tavrin's rather than a generic one.
TEST_F(ShellHooksUiTest, theProgramsWindowsCarryItsIcon) {
    ASSERT_EQ(QGuiApplication::platformName(), QLatin1String("xcb"));
    AppState& app = make();
    ShellWindows& shell = shellOver(app);
    ASSERT_TRUE(shell.openMainWindow(std::nullopt));
    shell.openSettings();
    for (QQuickWindow* window : {shell.mainWindow(), shell.settingsWindow()}) {
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        const auto sizes = windowIconSizes(window->winId());
        ASSERT_FALSE(sizes.empty()) << window->objectName().toStdString();
        EXPECT_TRUE(std::any_of(sizes.begin(), sizes.end(), [](const auto& size) {
            return size.first >= 32 && size.first == size.second;
        })) << "a square icon of at least 32 pixels";
    }
}

// Ctrl+Q quits from every window Tavrin shows, the setup window (the first a new user
// meets) among them, once each: the windows' keys never stand in each other's way.
TEST_F(ShellHooksUiTest, ctrlQQuitsFromEveryWindowOnce) {
    AppState& app = make();
    ShellWindows& shell = shellOver(app);
    OnboardingWindow setup(app, shell.engine(), {});
    QSignalSpy shellQuits(&shell, &ShellWindows::quitRequested);
    QSignalSpy setupQuits(&setup, &OnboardingWindow::quitRequested);
    const auto quits = [&] {
        return shellQuits.count() + setupQuits.count();
    };
    setup.open();
    ASSERT_NE(setup.window(), nullptr);
    ASSERT_TRUE(shell.openMainWindow(std::nullopt));
    shell.openSettings();
    ASSERT_TRUE(shell.presentDriverInstall(DriverInstallReason::settings(false)));
    const std::vector<std::pair<const char*, QQuickWindow*>> windowsShown = {
        {"setup", setup.window()},
        {"main", shell.mainWindow()},
        {"settings", shell.settingsWindow()},
        {"driver installation", shell.driverInstallWindow().window()},
    };
    // Each window asks for the focus as it is mapped: only once every one has been shown
    // can none of them take it from the window a key is pressed in.
    for (const auto& [name, window] : windowsShown) {
        SCOPED_TRACE(name);
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }
    for (const auto& [name, window] : windowsShown) {
        SCOPED_TRACE(name);
        window->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        const int before = quits();
        QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
        QCoreApplication::processEvents();
        EXPECT_EQ(quits(), before + 1);
    }
    EXPECT_EQ(setupQuits.count(), 1) << "the setup window's quit is its own";
}

TEST_F(ShellHooksUiTest, theChosenAppearanceReachesTheDesignTheme) {
    AppState& app = make();
    app.preferences().setAppearance(AppAppearance::dark);
    design::DesignTheme::instance().setAppearance(int(AppAppearance::system));
    shellOver(app);
    EXPECT_EQ(design::DesignTheme::instance().appearance(), int(AppAppearance::dark))
        << "the saved appearance applies when the windows come";
    for (const AppAppearance appearance :
         {AppAppearance::dark, AppAppearance::light, AppAppearance::system}) {
        SCOPED_TRACE(int(appearance));
        app.preferences().setAppearance(appearance);
        EXPECT_EQ(design::DesignTheme::instance().appearance(), int(appearance));
    }
}

// Hidden from the Dock, the program's windows have no taskbar or pager entry; the X11
// window's own state says so before the window manager sees it.
TEST_F(ShellHooksUiTest, theDockPolicyDecidesTheWindowsTaskbarEntry) {
    ASSERT_EQ(QGuiApplication::platformName(), QLatin1String("xcb"));
    using platform::workspace::skipsTaskbar;
    for (const bool showInDock : {false, true}) {
        SCOPED_TRACE(showInDock);
        AppState& app = make();
        app.preferences().setShowInDock(showInDock);
        ShellWindows& shell = shellOver(app);
        ASSERT_TRUE(shell.openMainWindow(std::nullopt));
        EXPECT_EQ(skipsTaskbar(shell.mainWindow()->winId()), !showInDock);
        shell.openSettings();
        ASSERT_NE(shell.settingsWindow(), nullptr);
        EXPECT_EQ(skipsTaskbar(shell.settingsWindow()->winId()), !showInDock);
        windows.reset();
        state.reset();
    }
}

// A window made while the Dock icon is shown, then hidden before it is mapped: the
// policy reaches windows that already exist.
TEST_F(ShellHooksUiTest, changingTheDockPolicyReachesAWindowNotYetShown) {
    AppState& app = make();
    app.preferences().setShowInDock(true);
    ShellWindows& shell = shellOver(app);
    ASSERT_TRUE(shell.openMainWindow(std::nullopt));
    shell.mainWindow()->hide();
    QCoreApplication::processEvents();
    app.preferences().setShowInDock(false);
    shell.mainWindow()->show();
    EXPECT_TRUE(platform::workspace::skipsTaskbar(shell.mainWindow()->winId()));
}

} // namespace
} // namespace tavrin::app
