/*
 * Runs an AppDelegate whose steps are replaced by closures that write to a log, so launch,
 * termination and file opening are checked as exact sequences of strings. Work the delegate puts
 * off goes to the main queue, which the fixture drives by a virtual clock: nothing deferred
 * happens until a test calls runPending() or advance(). That lets the tests tell what runs at once
 * from what waits for the next turn or for a delay.
 */
#include "app/AppDelegate.h"

#include "platform/dispatch/Dispatch.h"

#include <gtest/gtest.h>

namespace tavrin::app {
namespace {

using platform::dispatch::Seconds;

/// A delegate whose every step writes its name into `log`.
struct Recorder {
    std::vector<std::string> log;
    bool onboarded = false;
    // The closures hold a pointer to this Recorder, so it has to stay in place and outlive the
    // delegate that receives them. The tests declare the recorder first for that reason.
    AppDelegate::Steps steps() {
        AppDelegate::Steps s;
        const auto note = [this](std::string name) {
            // The name is captured by value: the parameter is gone by the time the step runs.
            return [this, name] {
                log.push_back(name);
            };
        };
        s.recoverFromUncleanExit = note("recover");
        s.startBackgroundServices = note("background");
        s.applyAppearanceAndDockPolicy = note("appearance");
        s.resumeEngineAtLaunch = note("resume");
        s.armRouting = note("routing");
        s.installHotkeys = note("hotkeys");
        s.armVolumeKeys = note("volumeKeys");
        s.restoreAnalysisOverlay = note("overlay");
        // A query, not a step: it reads the flag when called and leaves no entry in the log.
        s.hasCompletedOnboarding = [this] {
            return onboarded;
        };
        s.presentOnboarding = note("onboarding");
        s.openMainWindow = [this](AppSection section) {
            log.push_back("open:" + appSectionID(section).toStdString());
        };
        s.activate = note("activate");
        s.openPresetFiles = [this](const QStringList& files) {
            log.push_back("files:" + files.join(",").toStdString());
        };
        s.runSelfCheck = [this](const QString& name) {
            log.push_back("selfcheck:" + name.toStdString());
        };
        s.stopAnalysers = note("stopAnalysers");
        s.disableEngine = note("disableEngine");
        s.disarmRouting = note("disarmRouting");
        s.recordCleanShutdown = note("cleanShutdown");
        s.flushState = note("flush");
        return s;
    }
};

class AppDelegateTest : public ::testing::Test {
protected:
    AppDelegateTest() { platform::dispatch::mainQueue().setScheduler(&clock); }
    // The queue lets go of the clock here, in the destructor's body, before the clock member
    // itself is destroyed.
    ~AppDelegateTest() override { platform::dispatch::mainQueue().setScheduler(nullptr); }
    platform::dispatch::VirtualTimeScheduler clock;
    Recorder recorder;
};

TEST_F(AppDelegateTest, ordinaryStartRunsInOrderAndTheFirstRunWindowComesOnTheNextTurn) {
    AppDelegate delegate(recorder.steps());
    delegate.handleLaunch({});
    const std::vector<std::string> started = {"recover", "background", "appearance", "resume",
                                              "routing", "hotkeys",    "volumeKeys", "overlay"};
    EXPECT_EQ(recorder.log, started);
    // The first-run window is still missing from the log above; running what is pending, without
    // moving time on, is enough to bring it.
    clock.runPending();
    std::vector<std::string> withOnboarding = started;
    withOnboarding.push_back("onboarding");
    EXPECT_EQ(recorder.log, withOnboarding);

    Recorder done;
    done.onboarded = true;
    AppDelegate again(done.steps());
    again.handleLaunch({});
    // A full second, not just one turn, so that a window presented after a short delay would be
    // caught too.
    clock.advance(Seconds(1));
    EXPECT_EQ(done.log, started) << "set-up complete: no first-run window";
}

TEST_F(AppDelegateTest, theFirstSelfCheckSwitchWinsAndNothingElseStarts) {
    // Which switch wins does not depend on its place on the command line: in the first row the eq
    // switch is typed first, yet the engine check runs. A self-check also beats the preview
    // switch. No suite means that the arguments select no check and the start is an ordinary one.
    const struct {
        QStringList arguments;
        std::optional<std::string> suite;
    } cases[] = {
        {{"--tavrin-eq-selftest", "--tavrin-engine-selftest"}, "--tavrin-engine-selftest"},
        {{"--tavrin-ui-preview", "routing", "--tavrin-routing-selftest"},
         "--tavrin-routing-selftest"},
        {{"--tavrin-drivershm-selftest", "--tavrin-tap-holdmute-selftest"},
         "--tavrin-tap-holdmute-selftest"},
        {{"--tavrin-onboarding-selftest"}, "--tavrin-onboarding-selftest"},
        {{"--tavrin-eq-selftest=1"}, std::nullopt}, // only whole arguments count
        {{"x--tavrin-eq-selftest"}, std::nullopt},
    };
    for (const auto& c : cases) {
        Recorder r;
        r.onboarded = true;
        AppDelegate delegate(r.steps());
        delegate.handleLaunch(c.arguments);
        clock.advance(Seconds(1));
        if (c.suite)
            EXPECT_EQ(r.log, std::vector<std::string>{"selfcheck:" + *c.suite})
                << c.arguments.join(' ').toStdString();
        else
            EXPECT_EQ(r.log.front(), "recover") << c.arguments.join(' ').toStdString();
    }
    // Pins the size of the list, so adding or removing a switch means changing this number as
    // well.
    EXPECT_EQ(AppDelegate::selfCheckSwitches().size(), 26);
}

TEST_F(AppDelegateTest, previewShowsOnePageHalfASecondLaterAndStartsNothingElse) {
    // The page name must match exactly: a missing name, an unknown one and "Routing" with a
    // capital all fall back to the equalizer.
    const struct {
        QStringList arguments;
        std::string page;
    } cases[] = {
        {{"--tavrin-ui-preview"}, "equalizer"},
        {{"--tavrin-ui-preview", "nowhere"}, "equalizer"},
        {{"--tavrin-ui-preview", "Routing"}, "equalizer"},
        {{"--tavrin-ui-preview", "routing"}, "routing"},
    };
    for (const auto& c : cases) {
        Recorder r; // onboarding not complete: still no first-run window
        AppDelegate delegate(r.steps());
        delegate.handleLaunch(c.arguments);
        // The two advances straddle the half second: nothing has opened at 0.49 s, and the page is
        // there at 0.51 s.
        clock.advance(Seconds(0.49));
        EXPECT_EQ(r.log, (std::vector<std::string>{"recover", "background", "appearance"}));
        clock.advance(Seconds(0.02));
        EXPECT_EQ(r.log, (std::vector<std::string>{"recover", "background", "appearance",
                                                   "open:" + c.page, "activate"}));
        // Five more seconds and still five entries: no late onboarding window and no second
        // opening.
        clock.advance(Seconds(5));
        EXPECT_EQ(r.log.size(), 5u);
    }
}

// The command line the program understands: its own switches and their values, Qt's,
// and file names; anything else is named.
TEST(UnknownSwitchTest, namesTheFirstArgumentNothingUnderstands) {
    // A value is consumed differently per switch: "--report" after the output switch is taken as
    // its value, while "--bogus" after the preview switch is still reported. A dash counts only at
    // the start of an argument, so "/tmp/-odd-name" is a file. The program's own switches need
    // both dashes, whereas Qt's pass with one or two.
    const struct {
        QStringList arguments;
        std::optional<QString> unknown;
    } cases[] = {
        {{}, std::nullopt},
        {{"preset.tavrinpreset", "/tmp/-odd-name"}, std::nullopt},
        {{"--tavrin-engine-selftest", "--tavrin-selftest-out", "--report", "--tavrin-selftest-only",
          "1,3"},
         std::nullopt},
        {{"--tavrin-ui-preview", "routing", "file.json"}, std::nullopt},
        {{"--tavrin-ui-preview", "--bogus"}, "--bogus"},
        {{"-platform", "offscreen", "--style", "Fusion", "-reverse", "-qmljsdebugger=port:1"},
         std::nullopt},
        {{"--help"}, std::nullopt},
        {{"--bogus"}, "--bogus"},
        {{"file.json", "-x", "--bogus"}, "-x"},
        {{"--tavrin-engine-selftes"}, "--tavrin-engine-selftes"},
        {{"-tavrin-selftest-out", "x"}, "-tavrin-selftest-out"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        EXPECT_EQ(unknownSwitch(c.arguments), c.unknown);
    }
}

TEST_F(AppDelegateTest, terminationRunsOnceInItsOrder) {
    AppDelegate delegate(recorder.steps());
    delegate.handleTermination();
    // The second call must add nothing: the expected log holds each step once.
    delegate.handleTermination();
    EXPECT_EQ(recorder.log, (std::vector<std::string>{"stopAnalysers", "disableEngine",
                                                      "disarmRouting", "cleanShutdown", "flush"}));
}

TEST_F(AppDelegateTest, onlyFileURLsAreOpenedInOneCallOnTheNextTurn) {
    AppDelegate delegate(recorder.steps());
    delegate.open({QUrl("https://example.com/a.tavrinpreset"),
                   QUrl::fromLocalFile("/tmp/a.tavrinpreset"),
                   QUrl::fromLocalFile("/tmp/b.tavrinpreset")});
    // Nothing is opened inside the call itself; the files wait for the next turn of the queue.
    EXPECT_TRUE(recorder.log.empty());
    clock.runPending();
    EXPECT_EQ(recorder.log,
              std::vector<std::string>{"files:/tmp/a.tavrinpreset,/tmp/b.tavrinpreset"});
    // With no file among the URLs the step is not called at all; a call with an empty list would
    // have logged a bare "files:" entry.
    delegate.open({QUrl("https://example.com/only")});
    clock.runPending();
    EXPECT_EQ(recorder.log.size(), 1u);
}

} // namespace
} // namespace tavrin::app
