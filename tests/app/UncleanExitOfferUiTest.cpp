#include "ShellUiTesting.h"
#include "app/MainViewModel.h"
#include "appstate/AppState.h"
#include "platform/dispatch/Dispatch.h"
#include "support/ProblemReport.h"

#include <QCoreApplication>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <functional>
#include <xcb/xcb.h>

namespace tavrin::app {
namespace {

using test::click;
using test::findItem;

class UncleanExitOfferUiTest : public test::ShellTest {
protected:
    void SetUp() override {
        make();
        windows = std::make_unique<ShellWindows>(*state, ShellCommands::over(*state));
    }
    void TearDown() override {
        windows.reset();
        EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join("\n").toStdString();
    }

    /// Presents `offer` through the state's shell and, once its alert shows, lets `act`
    /// answer it as a user would; returns what the shell answered.
    std::optional<ProblemReport::UncleanExitAnswer>
    present(const ProblemReport::UncleanExitOffer& offer, std::function<void(QQuickWindow&)> act) {
        QTimer poll;
        bool acted = false;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QQuickWindow* window = windows->uncleanExitOfferWindow();
            QQuickItem* send = window ? findItem(window, "alertConfirm") : nullptr;
            if (acted || !send || !send->isVisible() || send->width() <= 0)
                return;
            acted = true;
            shown = {findItem(window, "alertTitle")->property("text").toString(),
                     findItem(window, "alertMessage")->property("text").toString(),
                     send->property("text").toString(),
                     findItem(window, "alertCancel")->property("text").toString(),
                     findItem(window, "alertCheckRow")->isVisible()};
            act(*window);
        });
        poll.start(5);
        const auto answer = state->shell().presentUncleanExitOffer(offer);
        EXPECT_TRUE(acted) << "the alert never showed";
        EXPECT_EQ(windows->uncleanExitOfferWindow(), nullptr);
        return answer;
    }

    struct Shown {
        QString title, message, send, notNow;
        bool hasCheck = false;
    } shown;
    test::WarningCatcher warnings;
    std::unique_ptr<ShellWindows> windows;
};

TEST_F(UncleanExitOfferUiTest, theAlertShowsTheOfferAndAnswersWhatWasClicked) {
    struct Case {
        const char* name;
        bool consentOn;
        bool tickBox;
        const char* button; // object name, or null to close the window
        bool turnOn;
        bool report;
    };
    const Case cases[] = {
        {"send, box ticked", false, true, "alertConfirm", true, true},
        {"not now, box ticked", false, true, "alertCancel", true, false},
        {"send, box left", false, false, "alertConfirm", false, true},
        {"consent already on: no box", true, false, "alertConfirm", false, true},
        {"window closed", false, true, nullptr, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto offer = ProblemReport::uncleanExitOffer(c.consentOn);
        const auto answer = present(offer, [&](QQuickWindow& window) {
            if (c.tickBox)
                click(findItem(&window, "alertCheck"));
            if (c.button)
                click(findItem(&window, c.button));
            else
                window.close();
        });
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->turnCrashReportsOn, c.turnOn);
        EXPECT_EQ(answer->reportProblem, c.report);
        EXPECT_EQ(shown.title, offer.message);
        EXPECT_EQ(shown.message, offer.informativeText);
        EXPECT_EQ(shown.send, offer.buttons.at(0));
        EXPECT_EQ(shown.notNow, offer.buttons.at(1));
        EXPECT_EQ(shown.hasCheck, !c.consentOn);
    }
}

/// Where `window` lies in the X server's stacking order of top-level windows (bottom
/// first); -1 when it is not a child of the root, or without a display.
int stackingIndex(const QWindow& window) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    int index = -1;
    if (!xcb_connection_has_error(c)) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        if (xcb_query_tree_reply_t* tree =
                xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr)) {
            const xcb_window_t* children = xcb_query_tree_children(tree);
            for (int i = 0; i < xcb_query_tree_children_length(tree); ++i)
                if (children[i] == xcb_window_t(window.winId()))
                    index = i;
            std::free(tree);
        }
    }
    xcb_disconnect(c);
    return index;
}

// The offer is the main window's transient, so a desktop stacks it on top; without a
// window manager it is raised after the main window, whether that window opens as at
// launch (the offer queued first, the window opened at once, its second raise queued after
// the offer) or while the offer shows. Left unanswered it blocks nothing: the main window
// takes clicks meanwhile.
TEST_F(UncleanExitOfferUiTest, theOfferStaysAboveTheMainWindowWhichStaysUsable) {
    state->setHasCompletedOnboarding(true);
    for (const bool atLaunch : {true, false}) {
        SCOPED_TRACE(atLaunch ? "as at launch" : "main window opened while the offer shows");
        windows = std::make_unique<ShellWindows>(*state, ShellCommands::over(*state));
        windows->mainView().select(AppSection::equalizer);
        QString selectedWhileOpen;
        std::optional<std::optional<ProblemReport::UncleanExitAnswer>> answer;
        const auto act = [&](QQuickWindow& window) {
            EXPECT_EQ(window.modality(), Qt::NonModal);
            if (!atLaunch)
                windows->openMainWindow(std::nullopt);
            QQuickWindow* main = windows->mainWindow();
            ASSERT_NE(main, nullptr);
            ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
            clock.runPending(); // the main window's second raise
            QTest::qWait(100);
            EXPECT_EQ(window.transientParent(), main);
            EXPECT_GE(stackingIndex(*main), 0);
            EXPECT_GT(stackingIndex(window), stackingIndex(*main)) << "the offer lies beneath";
            click(findItem(main, "sidebarRow_spatial"));
            QCoreApplication::processEvents();
            selectedWhileOpen = windows->mainView().selection();
            click(findItem(&window, "alertCancel"));
        };
        platform::dispatch::mainQueue().post(
            [&] { answer = present(ProblemReport::uncleanExitOffer(false), act); });
        if (atLaunch)
            windows->openMainWindow(std::nullopt);
        clock.runPending();
        ASSERT_TRUE(answer.has_value()) << "the offer was not presented";
        EXPECT_EQ(selectedWhileOpen, "spatial") << "the main window ignored a click";
        ASSERT_TRUE(answer->has_value());
        EXPECT_FALSE((*answer)->reportProblem);
    }
}

} // namespace
} // namespace tavrin::app
