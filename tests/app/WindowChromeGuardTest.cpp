/*
 * Checks when the guard reports a broken main window and when it schedules checks. The first two
 * tests feed check() hand-made measurements and read its answer and the lines the log sink caught,
 * so they need no window. The guard remembers being inside a broken episode, so the order of the
 * check() calls matters. The last test puts a virtual clock under the main queue and counts what a
 * recheck token queues.
 */
#include "app/WindowChromeGuard.h"

#include "platform/log/Log.h"

#include <gtest/gtest.h>

namespace tavrin::app {
namespace {

// Baseline that the tests break field by field: the content exactly fills the 560-point view and
// the inset is there, so check() answers false.
ChromeMeasurements sound() {
    ChromeMeasurements m;
    m.visible = true;
    m.toolbarVisible = true;
    m.contentHeight = 560;
    m.topInset = 45;
    m.tallestChild = 560;
    return m;
}

TEST(WindowChromeGuard, reportsEachBrokenEpisodeOnceWithItsMeasurements) {
    platform::log::CapturingSink sink;
    WindowChromeGuard guard;
    ChromeMeasurements lostInset = sound();
    lostInset.topInset = 0;

    EXPECT_TRUE(guard.check(lostInset));
    EXPECT_FALSE(guard.check(lostInset)) << "still broken: already reported";
    EXPECT_FALSE(guard.check(sound()));
    EXPECT_TRUE(guard.check(lostInset)) << "broke again: a new episode";
    // Four checks leave two lines: the repeat logs nothing, and the sound measurement only ends
    // the episode.
    const auto lines = sink.messages("window-chrome");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(
        lines[0],
        "Main window chrome is broken — content 560.000000 pt in a 560.000000 pt content view, top "
        "safe area 0.000000 pt (the window system dropped the title-bar inset)");
}

TEST(WindowChromeGuard, overflowCountsPastOnePointAndOnlyWhileTheCheckApplies) {
    const struct {
        double tallest;
        double height;
        bool visible;
        bool fullScreen;
        bool toolbar;
        bool reported;
    } cases[] = {
        {561.0, 560, true, false, true, false},  // one point taller: sound
        {561.5, 560, true, false, true, true},   // one and a half: overflow
        {561.5, 1.0, true, false, true, false},  // a content view of 1 pt or less is never reported
        {900.0, 560, false, false, true, false}, // hidden
        {900.0, 560, true, true, true, false},   // full screen
        {900.0, 560, true, false, false, false}, // toolbar hidden
    };
    for (const auto& c : cases) {
        platform::log::CapturingSink sink;
        // A fresh guard per row keeps one row's episode from silencing the next.
        WindowChromeGuard guard;
        ChromeMeasurements m = sound();
        m.tallestChild = c.tallest;
        m.contentHeight = c.height;
        m.visible = c.visible;
        m.fullScreen = c.fullScreen;
        m.toolbarVisible = c.toolbar;
        EXPECT_EQ(guard.check(m), c.reported) << c.tallest << " in " << c.height;
        if (c.reported) {
            EXPECT_NE(sink.messages("window-chrome").front().find("Qt Quick overflowed"),
                      std::string::npos);
        }
    }
    // Not applicable resets the episode: the next break is reported anew.
    WindowChromeGuard guard;
    ChromeMeasurements broken = sound();
    broken.tallestChild = 900;
    EXPECT_TRUE(guard.check(broken));
    ChromeMeasurements fullScreen = broken;
    fullScreen.fullScreen = true;
    EXPECT_FALSE(guard.check(fullScreen));
    EXPECT_TRUE(guard.check(broken));
}

TEST(WindowChromeGuard, onlyAChangedTokenSchedulesChecks) {
    platform::dispatch::VirtualTimeScheduler clock;
    platform::dispatch::mainQueue().setScheduler(&clock);
    {
        WindowChromeGuard guard;
        guard.setRecheckToken(3);
        EXPECT_EQ(clock.runPending(), 1u);
        guard.setRecheckToken(3);
        EXPECT_EQ(clock.runPending(), 0u);
        // Going down from 3 to 2 schedules too: the token is compared for difference, not for
        // growth.
        guard.setRecheckToken(2);
        EXPECT_EQ(clock.runPending(), 1u);
        clock.advance(platform::dispatch::Seconds(1));
    }
    // The clock is a local, so the queue must let go of it before it is destroyed. The inner block
    // has ended the guard by then.
    platform::dispatch::mainQueue().setScheduler(nullptr);
}

} // namespace
} // namespace tavrin::app
