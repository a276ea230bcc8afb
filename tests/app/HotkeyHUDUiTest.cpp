/*
 * Tests the on-screen bezel that HotkeyHUD shows for hot key actions: its texts, its place and its
 * timing. The tests move time with advance, so the checks can sit just before or after a deadline.
 * A show starts the 1.2 s wait afresh, then the bezel fades and hides, or hides at once under
 * reduced motion.
 */
#include "ShellUiTesting.h"
#include "app/HotkeyHUD.h"
#include "design/DesignTheme.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSignalSpy>

namespace tavrin::app {
namespace {

class HotkeyHUDUiTest : public test::ShellTest {
protected:
    // The theme is one shared instance, so a reduced-motion setting left on would reach later
    // tests.
    void TearDown() override {
        design::DesignTheme::instance().system().setReduceMotion(false);
        EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join("\n").toStdString();
    }
    test::WarningCatcher warnings;
};

TEST_F(HotkeyHUDUiTest, eachActionShowsItsBezelThatGoesAfterTheLastShow) {
    AppState& app = make();
    ShellWindows windows(app, {});
    HotkeyHUD& hud = windows.hud();
    QSignalSpy announced(&hud, &HotkeyHUD::announced);

    for (const HotkeyAction action : allHotkeyActions) {
        hud.showAction(action);
        ASSERT_TRUE(hud.isShowing()) << hotkeyActionTitle(action).toStdString();
        const HotkeyHUDContent expected = HotkeyHUDContent::forAction(action, app);
        EXPECT_EQ(hud.window()->property("bezelTitle").toString(), expected.title);
        EXPECT_EQ(announced.back().front().toString(), expected.announcement());
    }
    QQuickWindow* bezel = hud.window();
    // Never takes focus, lets the pointer through, sits 120 above the bottom, centred.
    EXPECT_TRUE(bezel->flags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(bezel->flags().testFlag(Qt::WindowTransparentForInput));
    EXPECT_GE(bezel->width(), 168 + 40);
    const QRect free = QGuiApplication::primaryScreen()->availableGeometry();
    // QRect::bottom() is the last row inside, hence the + 1: on a 1080 high area from 0 it is
    // 1079, so the bezel must end at 960.
    EXPECT_EQ(bezel->y() + bezel->height(), free.bottom() + 1 - 120);
    EXPECT_NEAR(bezel->x() + bezel->width() / 2.0, free.center().x() + 1, 1.0);

    // A second show one second later keeps it up until 1.2 s after that show.
    advance(1.0);
    hud.show({"power", "Tavrin On", {}});
    advance(1.0);
    EXPECT_TRUE(hud.isShowing());
    EXPECT_FALSE(bezel->property("fading").toBool());
    // 1.21 s after the second show, just past its deadline.
    advance(0.21);
    EXPECT_TRUE(bezel->property("fading").toBool());
    EXPECT_TRUE(hud.isShowing()) << "fading";
    // A show during the fade brings it back at once and the old fade does not hide it.
    hud.show({"power", "Tavrin Off", {}});
    EXPECT_FALSE(bezel->property("fading").toBool());
    advance(0.5);
    EXPECT_TRUE(hud.isShowing());
    // 0.5 + 0.71 passes the 1.2 s of the latest show, and 0.24 more outlasts the fade.
    advance(0.71 + 0.24);
    EXPECT_FALSE(hud.isShowing());
    EXPECT_EQ(hud.window(), bezel) << "one window, reused";
}

TEST_F(HotkeyHUDUiTest, underReduceMotionItVanishesWithoutFading) {
    design::DesignTheme::instance().system().setReduceMotion(true);
    AppState& app = make();
    ShellWindows windows(app, {});
    windows.hud().showAction(HotkeyAction::toggleEQ);
    advance(1.19);
    EXPECT_TRUE(windows.hud().isShowing());
    // 1.21 s in all: the bezel is gone with no time spent fading.
    advance(0.02);
    EXPECT_FALSE(windows.hud().isShowing());
    EXPECT_FALSE(windows.hud().window()->property("fading").toBool());
}

} // namespace
} // namespace tavrin::app
