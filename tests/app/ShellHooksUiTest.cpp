// The state reaches the program's windows through its shell: every request it makes of the
// shell must arrive somewhere in the program, not fall to the shell's do-nothing default.
#include "ShellUiTesting.h"
#include "appstate/AppState.h"
#include "design/DesignTheme.h"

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
    shellOver(app);
    for (const AppAppearance appearance :
         {AppAppearance::dark, AppAppearance::light, AppAppearance::system}) {
        SCOPED_TRACE(int(appearance));
        app.preferences().setAppearance(appearance);
        EXPECT_EQ(design::DesignTheme::instance().appearance(), int(appearance));
    }
}

} // namespace
} // namespace tavrin::app
