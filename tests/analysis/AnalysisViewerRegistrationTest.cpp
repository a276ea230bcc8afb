/*
 * Checks that a view's registration counts in the hub exactly while the view is both on screen and
 * active. Each test changes visibility, activity, stream or hub on the registration and then reads
 * the hub's viewer count, which works without an engine because counting does not depend on
 * running streams.
 */
#include "analysis/AnalysisViewerRegistration.h"

#include <gtest/gtest.h>
#include <memory>

namespace tavrin {
namespace {

using S = AnalysisStream;

/// The hub without an engine counts viewers and starts nothing.
struct RegistrationTest : ::testing::Test {
    AnalysisHub hub;
};

TEST_F(RegistrationTest, SequencesOfVisibilityAndActivity) {
    enum Event { show, hide, activate, deactivate };
    struct Case {
        const char* name;
        bool initiallyActive;
        std::vector<Event> events;
        std::vector<int> counts; // the hub's count after each event
    };
    // In the first case showing an inactive view gives 0, activating it 1 and deactivating it 0
    // again; the final hide has nothing left to give back. Repeated events must not count twice.
    const Case cases[] = {
        {"inactive view activated then hidden",
         false,
         {show, activate, deactivate, hide},
         {0, 1, 0, 0}},
        {"active view shown and hidden", true, {show, hide}, {1, 0}},
        {"hidden while inactive", true, {show, deactivate, hide}, {1, 0, 0}},
        {"repeated events add nothing", true, {show, show, activate, hide, hide}, {1, 1, 1, 0, 0}},
        {"activity off screen registers nothing", true, {deactivate, activate}, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AnalysisViewerRegistration viewer(&hub, S::scope);
        // Set while the view is still off screen, so this call itself registers nothing.
        viewer.setActive(c.initiallyActive);
        for (std::size_t i = 0; i < c.events.size(); ++i) {
            switch (c.events[i]) {
            case show:
                viewer.setOnScreen(true);
                break;
            case hide:
                viewer.setOnScreen(false);
                break;
            case activate:
                viewer.setActive(true);
                break;
            case deactivate:
                viewer.setActive(false);
                break;
            }
            EXPECT_EQ(hub.viewerCount(S::scope), c.counts[i]) << "after event " << i;
        }
    }
}

TEST_F(RegistrationTest, TwoViewsCountTwiceAndDestructionGivesBack) {
    auto first = std::make_unique<AnalysisViewerRegistration>(&hub, S::meters);
    AnalysisViewerRegistration second(&hub, S::meters);
    // Neither view calls setActive first: a new registration is active by default, so showing it
    // is enough.
    first->setOnScreen(true);
    second.setOnScreen(true);
    EXPECT_EQ(hub.viewerCount(S::meters), 2);
    // Destroying a registered view gives back its own count and leaves the other view's in place.
    first.reset();
    EXPECT_EQ(hub.viewerCount(S::meters), 1);
    second.setActive(false);
    EXPECT_EQ(hub.viewerCount(S::meters), 0);
}

TEST_F(RegistrationTest, ChangingTheStreamMovesTheRegistration) {
    AnalysisViewerRegistration viewer(&hub, S::spectrum);
    viewer.setOnScreen(true);
    // Changed while registered: the old stream loses the viewer and the new one gains it, without
    // hiding the view in between.
    viewer.setStream(S::spectrogram);
    EXPECT_EQ(hub.viewerCount(S::spectrum), 0);
    EXPECT_EQ(hub.viewerCount(S::spectrogram), 1);
}

TEST_F(RegistrationTest, AHubThatGoesAwayIsNotCalled) {
    auto other = std::make_unique<AnalysisHub>();
    AnalysisViewerRegistration viewer(other.get(), S::meters);
    viewer.setOnScreen(true);
    EXPECT_TRUE(viewer.isRegistered());
    // The hub goes first while the view is still registered, so the following hide has to notice
    // that its hub no longer exists.
    other.reset();
    viewer.setOnScreen(false);
    EXPECT_FALSE(viewer.isRegistered());
    // The same registration works again with another hub and still uses its stream, meters.
    viewer.setHub(&hub);
    viewer.setOnScreen(true);
    EXPECT_EQ(hub.viewerCount(S::meters), 1);
}

} // namespace
} // namespace tavrin
