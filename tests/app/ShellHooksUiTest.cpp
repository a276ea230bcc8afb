// The state reaches the program's windows through its shell: every request it makes of the
// shell must arrive somewhere in the program, not fall to the shell's do-nothing default.
#include "ShellUiTesting.h"
#include "appstate/AppState.h"
#include "design/DesignTheme.h"
#include "platform/workspace/TaskbarEntry.h"

#include <QGuiApplication>

namespace tavrin::app {
namespace {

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
