/*
 * Lays out plain items in a real window and checks that the guard measures their set heights, so a
 * page that scrolls is not mistaken for one that overflows.
 */
#include "app/WindowChromeGuard.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <gtest/gtest.h>

namespace tavrin::app {
namespace {

TEST(WindowChromeGuardUi, measuresTheContentAsLaidOutNotWhatAScrollingChildWouldLike) {
    QQuickWindow window;
    window.resize(880, 560);
    QQuickItem toolbar(window.contentItem());
    toolbar.setSize({880, 52});
    QQuickItem content(window.contentItem());
    content.setY(53);
    content.setSize({880, 507});
    // A scrolling page: its content asks for 900 points, the page gets what is left.
    QQuickItem page(&content);
    page.setImplicitHeight(900);
    page.setHeight(507);
    WindowChromeGuard guard;
    guard.attach(&window, &toolbar, &content);
    const auto m = guard.measure();
    EXPECT_DOUBLE_EQ(m.topInset, 53);
    // The 53 points above the content count too: 53 + 507 = 560, the window's height, where the
    // implicit height would give 953.
    EXPECT_DOUBLE_EQ(m.tallestChild, 53 + 507);
    page.setHeight(600);
    EXPECT_DOUBLE_EQ(guard.measure().tallestChild, 53 + 600) << "a page laid out too tall";
}

} // namespace
} // namespace tavrin::app
