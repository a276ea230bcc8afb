// The onboarding step machine and its grant monitor against a fake application, on
// virtual time.
#include "onboarding/OnboardingModel.h"

#include "onboarding/OnboardingViewModel.h"

#include <gtest/gtest.h>

namespace tavrin::test {
namespace {

using platform::dispatch::mainQueue;
using platform::dispatch::Seconds;
using platform::dispatch::VirtualTimeScheduler;
using platform::permissions::PermissionState;
using InstallKind = DriverInstaller::Status::Kind;
using Step = OnboardingStep::Kind;
using Why = FailureKind::Kind;
using Outcome = AudioFlowVerifier::Outcome;

// Fills the four measured values by name and leaves the rest of Metrics at its defaults, so two
// calls with the same arguments compare equal, as the check on the silent figures needs.
AudioFlowVerifier::Metrics figures(std::int64_t blocks, std::int64_t frames, double peak,
                                   double rms) {
    AudioFlowVerifier::Metrics m;
    m.capturedBlocks = blocks;
    m.capturedFrames = frames;
    m.peak = peak;
    m.rms = rms;
    return m;
}

/// The application as onboarding sees it: every answer settable, every call recorded.
struct FakeApp {
    // Read live by installerStatus and replaced by afterInstall when the fake install ends. A case
    // that wants the driver to be there from the start sets this and devicePresent together.
    DriverInstaller::Status installer;
    /// What an install leaves behind.
    DriverInstaller::Status afterInstall{InstallKind::installed, {}};
    // Joined to devicePresent with a logical or, so an install can make the device appear but
    // cannot take away one that is already there.
    bool devicePresentAfterInstall = true;
    // These answers are read at the moment the model asks, so a test may change them halfway, for
    // instance to play an approval given in System Settings.
    bool helperUnreachable = false;
    bool registrationDenied = false;
    bool daemonEnabled = false;
    bool devicePresent = false;
    /// The engine's status once processing is on.
    AudioEngine::Status engineWhenOn = AudioEngine::Status::running();
    // Changed only through setProcessingEnabled. While it is false the engine reads as stopped
    // whatever engineWhenOn says, so a failing engine shows up only once the model has switched
    // processing on.
    bool processing = false;
    // Looked up when the verification answers, not when it is asked for, so a change made in
    // between still counts. The peak of 0.1 reads as -20 dBFS, since 20 * log10(0.1) is -20.
    Outcome outcome{Outcome::Kind::success, {}, figures(3, 9600, 0.1, 0.07)};
    // The current state and the answer to come are kept apart: a test can begin undecided in mic
    // and choose with micAnswer what the request turns it into.
    PermissionState mic = PermissionState::authorized;
    PermissionState micAnswer = PermissionState::authorized;
    // Begins undecided, unlike the microphone, so the driverless way really has something to ask
    // for.
    PermissionState systemAudio = PermissionState::notDetermined;
    PermissionState systemAudioAnswer = PermissionState::authorized;
    int micRequests = 0;
    int systemAudioRequests = 0;
    bool completed = false;
    // Empty until completeOnboarding is called. Comparing it with false therefore fails for a
    // setup that did not finish, which a plain bool could not tell from one finished without
    // recovery.
    std::optional<bool> completedViaRecovery;

    int installs = 0;
    int verifications = 0;
    // Kept in order and with duplicates, so a test can count how often a word was recorded as well
    // as look for it.
    std::vector<QString> milestones;

    // The callbacks capture this FakeApp by pointer, so it must outlive the model and stay where
    // it is. Assigning a fresh FakeApp to the same object resets the state in place, and hosts
    // handed out earlier then see the new values.
    OnboardingHost host() {
        OnboardingHost h;
        h.installerStatus = [this] {
            return installer;
        };
        // The call is counted at once but answered a virtual second later, which leaves a stretch
        // of time in which the model is busy and a second start can be tried.
        h.install = [this](std::function<void()> done) {
            ++installs;
            mainQueue().postAfter(Seconds(1), [this, done] {
                // Status and device are updated before done runs, because the model may read both
                // from inside that callback. Calling done first would show it the state from
                // before the install.
                installer = afterInstall;
                devicePresent = devicePresent || devicePresentAfterInstall;
                done();
            });
        };
        // Nothing to refresh: installerStatus reads the live value. The menu bar hint test puts
        // its own function here to see when it is called.
        h.refreshInstallerStatus = [] {
        };
        h.lastFailureWasHelperUnreachable = [this] {
            return helperUnreachable;
        };
        h.lastRegistrationWasDenied = [this] {
            return registrationDenied;
        };
        h.daemonEnabled = [this] {
            return daemonEnabled;
        };
        h.productDevicePresent = [this] {
            return devicePresent;
        };
        h.engineStatus = [this] {
            // Turning processing on changes the reported status immediately; an engine that never
            // comes up is played by setting engineWhenOn to stopped.
            return processing ? engineWhenOn : AudioEngine::Status::stopped();
        };
        h.setProcessingEnabled = [this](bool on) {
            processing = on;
        };
        // The first argument is ignored. Whatever length is asked for, the answer comes 0.3
        // virtual seconds later.
        h.verify = [this](double, std::function<void(Outcome)> done) {
            ++verifications;
            mainQueue().postAfter(Seconds(0.3), [this, done] { done(outcome); });
        };
        h.recordMilestone = [this](const QString& word) {
            milestones.push_back(word);
        };
        h.completeOnboarding = [this](bool viaRecovery) {
            completed = true;
            completedViaRecovery = viaRecovery;
        };
        h.hasCompletedOnboarding = [this] {
            return completed;
        };
        h.micAuthorizationStatus = [this] {
            return mic;
        };
        // The answer is posted rather than given inside the call, so the caller sees the model
        // busy with the prompt up until the clock is moved on.
        h.requestSystemAudioAccess = [this](std::function<void(bool)> done) {
            ++systemAudioRequests;
            mainQueue().post([this, done] {
                // Only an undecided permission takes the prepared answer. Once refused, a further
                // request reports the refusal again, even if systemAudioAnswer has changed since.
                if (systemAudio == PermissionState::notDetermined)
                    systemAudio = systemAudioAnswer;
                done(systemAudio == PermissionState::authorized);
            });
        };
        // Also answered through the queue, but here the state is overwritten with micAnswer
        // whatever it was before.
        h.requestMicAccess = [this](std::function<void(bool)> done) {
            ++micRequests;
            mainQueue().post([this, done] {
                mic = micAnswer;
                done(micAnswer == PermissionState::authorized);
            });
        };
        return h;
    }

    bool recorded(const QString& word) const {
        return std::find(milestones.begin(), milestones.end(), word) != milestones.end();
    }
};

// The tests share one pattern: arrange app, create the model with make, trigger an action, then
// move the clock. Nothing waits in real time, so a 25 second wait costs nothing.
class OnboardingModelTest : public ::testing::Test {
protected:
    // Installed before a test creates its model, so that the work the model and the fake
    // application post lands on this clock.
    void SetUp() override { mainQueue().setScheduler(&clock); }
    // The model goes first, while the queue still has its scheduler. The clock is then detached,
    // because it is a member of the fixture and is about to be destroyed, while the queue is used
    // again by the next test.
    void TearDown() override {
        model.reset();
        mainQueue().setScheduler(nullptr);
    }
    // Replaces the current model, so a reference returned by an earlier call dangles afterwards.
    // For the driverless way the model keeps its own default for usesDriverlessCapture; only the
    // driver way overrides it.
    OnboardingModel& make(bool driverless) {
        model = std::make_unique<OnboardingModel>(app.host());
        if (!driverless)
            model->usesDriverlessCapture = [] {
                return false;
            };
        return *model;
    }
    // The default of 60 virtual seconds covers the longest path used here: a 1 second install, the
    // 25 second device wait and the 0.3 second verification together stay well below it.
    void settle(double seconds = 60) { clock.advance(Seconds(seconds)); }

    VirtualTimeScheduler clock;
    FakeApp app;
    std::unique_ptr<OnboardingModel> model;
};

// Leaves the engine's failure code in FailureKind at its default. Cases that expect a code there
// build the step themselves, with the code as third value.
OnboardingStep recovery(Why why, std::string message = {}) {
    return OnboardingStep::recovery({why, std::move(message)});
}

// One row of the driver way. Completion and hadRecovery have no columns of their own, because the
// test derives both from the kind of the expected step.
struct DriverCase {
    const char* name;
    std::function<void(FakeApp&)> arrange;
    OnboardingStep expected;
    bool processingAfter;
    const char* milestone; ///< recorded on the way
};

// The driver way from the first click to its last step, for every outcome.
TEST_F(OnboardingModelTest, DriverWayEndsAtTheStepItsOutcomeCallsFor) {
    // Rows begin with an application that has no driver and a granted microphone, and change just
    // what makes them differ. Processing is expected to stay on in the two rows that succeed; in
    // the others it was not started or is switched off again.
    const std::vector<DriverCase> cases = {
        {"installs and hears the tone", [](FakeApp&) {}, {Step::success}, true, "driver-ok"},
        {"already installed",
         [](FakeApp& a) {
             // Status and device are both set: an installed driver whose device is absent would
             // send the model into the device wait instead.
             a.installer = {InstallKind::installed, {}};
             a.devicePresent = true;
         },
         {Step::success},
         true,
         "mic-ok"},
        {"needs approval",
         [](FakeApp& a) { a.afterInstall = {InstallKind::needsApproval, {}}; },
         {Step::approvalHelp},
         false,
         "start-not-recorded"},
        {"ends not installed", [](FakeApp& a) { a.afterInstall = {InstallKind::notInstalled, {}}; },
         recovery(Why::installFailed, "The driver could not be installed."), false, "fail-install"},
        {"helper unreachable",
         [](FakeApp& a) {
             // The failed status is the same kind as in the next row. What turns it into the
             // helper's own recovery, without the installer's text, is the flag set beside it.
             a.afterInstall = DriverInstaller::Status::failed("no answer");
             a.helperUnreachable = true;
         },
         recovery(Why::helperUnreachable), false, "fail-helper"},
        {"install failed with the installer's text",
         [](FakeApp& a) { a.afterInstall = DriverInstaller::Status::failed("disk full"); },
         recovery(Why::installFailed, "disk full"), false, "fail-install"},
        {"driver never loads",
         [](FakeApp& a) {
             // A pending reload is not yet a failure. The model goes on to wait for the device,
             // and the recovery comes from that wait running out.
             a.afterInstall = {InstallKind::reloadPending, {}};
             a.devicePresentAfterInstall = false;
         },
         recovery(Why::driverNotLoaded), false, "fail-driver"},
        {"microphone not yet asked",
         [](FakeApp& a) { a.mic = PermissionState::notDetermined; },
         {Step::micPriming},
         false,
         "driver-ok"},
        {"microphone denied", [](FakeApp& a) { a.mic = PermissionState::denied; },
         recovery(Why::microphonePermissionDenied), false, "fail-mic"},
        {"microphone restricted", [](FakeApp& a) { a.mic = PermissionState::restricted; },
         recovery(Why::microphonePermissionDenied), false, "fail-mic"},
        {"engine fails after processing on",
         [](FakeApp& a) {
             // With no failure code to go by, the text given here must reach the recovery screen
             // unchanged.
             a.engineWhenOn = AudioEngine::Status::failed(AudioEngine::Failure::none, "no output");
         },
         recovery(Why::engineError, "no output"), false, "fail-engine"},
        {"tone silent", [](FakeApp& a) { a.outcome = {Outcome::Kind::silent, {}, {}}; },
         recovery(Why::noAudioCaptured), false, "fail-silent"},
        {"engine not routing",
         [](FakeApp& a) { a.outcome = {Outcome::Kind::engineNotRouting, "stopped", {}}; },
         recovery(Why::engineError, "stopped"), false, "fail-engine"},
        {"probe cannot open",
         [](FakeApp& a) { a.outcome = {Outcome::Kind::captureUnavailable, "no input", {}}; },
         recovery(Why::captureError, "no input"), false, "fail-capture"},
        {"tone cannot start",
         [](FakeApp& a) { a.outcome = {Outcome::Kind::toneUnavailable, "no tone", {}}; },
         recovery(Why::captureError, "no tone"), false, "fail-capture"},
        {"device gone at the test",
         [](FakeApp& a) { a.outcome = {Outcome::Kind::deviceMissing, {}, {}}; },
         recovery(Why::driverNotLoaded), false, "fail-driver"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset before make, so the new model finds the arranged state from its first call and no
        // count or milestone carries over from the row before.
        app = FakeApp{};
        c.arrange(app);
        auto& m = make(false);
        m.startSetup();
        settle();
        EXPECT_EQ(m.step(), c.expected) << m.step().text();
        EXPECT_EQ(app.processing, c.processingAfter);
        EXPECT_FALSE(m.isBusy());
        // This word marks the row for which no milestone is checked; it is not looked up in the
        // recorded list.
        if (std::string(c.milestone) != "start-not-recorded") {
            EXPECT_TRUE(app.recorded(c.milestone));
        }
        // The approval and microphone priming screens count as neither end: for them both
        // completed and hadRecovery must be false.
        EXPECT_EQ(app.completed, c.expected.kind == Step::success);
        EXPECT_EQ(m.hadRecovery(), c.expected.kind == Step::recovery);
    }
}

TEST_F(OnboardingModelTest, AnInstalledDriverIsNotInstalledAgain) {
    app.installer = {InstallKind::installed, {}};
    app.devicePresent = true;
    auto& m = make(false);
    m.startSetup();
    settle();
    EXPECT_EQ(app.installs, 0);
    // Two recordings with no install at all show that this milestone does not depend on an install
    // having run. A model that records it once, or skips it for a driver already there, fails
    // here.
    EXPECT_EQ(std::count(app.milestones.begin(), app.milestones.end(), "driver-ok"), 2);
}

TEST_F(OnboardingModelTest, ASecondStartWhileBusyChangesNothing) {
    auto& m = make(false);
    m.startSetup();
    // Holds right after the call because the fake install answers a second later. Without it the
    // calls below would not meet a busy model and the test would prove nothing.
    ASSERT_TRUE(m.isBusy());
    // Moves the screen by hand to one that neither call would choose, so a call that is not
    // ignored gives itself away by changing it.
    m.setStep({Step::welcome});
    m.startSetup();
    m.verify();
    EXPECT_EQ(m.step(), OnboardingStep{Step::welcome});
    // The first operation must still run to its end: one install and one verification, not two of
    // each and not none.
    settle();
    EXPECT_EQ(app.installs, 1);
    EXPECT_EQ(app.verifications, 1);
}

TEST_F(OnboardingModelTest, DriverlessWayPrimesFirstThenCompletesWithoutATone) {
    auto& m = make(true);
    m.startSetup();
    // Checked before the clock moves, so the priming screen has to appear within startSetup
    // itself.
    EXPECT_EQ(m.step(), OnboardingStep{Step::systemAudioPriming});
    m.continueWithSystemAudio();
    settle();
    EXPECT_EQ(m.step(), OnboardingStep{Step::success});
    EXPECT_TRUE(app.processing);
    EXPECT_TRUE(app.recorded("tap-ok"));
    // Also fails if completion was never reported, since an empty optional is not equal to false.
    EXPECT_EQ(app.completedViaRecovery, false);
    // Neither count can go below zero, so a sum of zero means that both are zero.
    EXPECT_EQ(app.installs + app.verifications, 0);
}

// The system-audio screen's button asks for that permission, and only for it, before
// processing starts; a refusal leads to its recovery screen with processing left off.
TEST_F(OnboardingModelTest, SystemAudioButtonAsksForThatPermissionBeforeProcessingStarts) {
    // Both answers run through the same steps, so the checks made before the clock moves prove
    // that the model behaves alike until it knows the answer.
    for (auto answer : {PermissionState::authorized, PermissionState::denied}) {
        SCOPED_TRACE(answer == PermissionState::authorized ? "allowed" : "refused");
        app = FakeApp{};
        app.systemAudioAnswer = answer;
        auto& m = make(true);
        m.startSetup();
        ASSERT_EQ(m.step(), OnboardingStep{Step::systemAudioPriming});
        EXPECT_EQ(app.systemAudioRequests, 0) << "asked before the screen explained it";
        m.continueWithSystemAudio();
        // The fake answer is still queued at this point, which makes the state between question
        // and answer visible.
        EXPECT_TRUE(m.isBusy()) << "the prompt is up";
        EXPECT_FALSE(app.processing) << "processing started before the answer";
        settle();
        EXPECT_EQ(app.systemAudioRequests, 1);
        // The driverless way must not bring up the microphone prompt, not even when system audio
        // was refused.
        EXPECT_EQ(app.micRequests, 0);
        EXPECT_FALSE(m.isBusy());
        if (answer == PermissionState::authorized) {
            EXPECT_EQ(m.step(), OnboardingStep{Step::success});
            EXPECT_TRUE(app.processing);
        } else {
            EXPECT_EQ(m.step(), recovery(Why::systemAudioPermissionDenied));
            EXPECT_FALSE(app.processing);
            EXPECT_FALSE(app.completed);
        }
    }
}

// Each reason the engine gives leads to its own recovery: only a refused permission to
// the permission screen.
TEST_F(OnboardingModelTest, DriverlessFailureShowsItsOwnCauseAndRetrySkipsPriming) {
    using Failure = AudioEngine::Failure;
    // Builds the step with the engine's own text and its code, so the check covers both: the right
    // words with the wrong code would not match.
    const auto engineError = [](Failure why) {
        return OnboardingStep::recovery({Why::engineError, AudioEngine::failureText(why), why});
    };
    struct Case {
        const char* name;
        AudioEngine::Status engine;
        OnboardingStep expected;
    };
    // The two permission codes share one recovery without a message; the other failures keep their
    // code and text. The last row has an engine that reports no failure and simply stays stopped,
    // so the model has to give up by itself within the 60 seconds.
    const std::vector<Case> cases = {
        {"no output to route to", AudioEngine::Status::failed(Failure::noPhysicalOutput),
         engineError(Failure::noPhysicalOutput)},
        {"no device of Tavrin's", AudioEngine::Status::failed(Failure::driverMissing),
         engineError(Failure::driverMissing)},
        {"the bridge would not start", AudioEngine::Status::failed(Failure::startFailed),
         engineError(Failure::startFailed)},
        {"permission refused", AudioEngine::Status::failed(Failure::permissionNeeded),
         recovery(Why::systemAudioPermissionDenied)},
        {"audiophile leg refused", AudioEngine::Status::failed(Failure::audiophilePermissionNeeded),
         recovery(Why::systemAudioPermissionDenied)},
        {"still stopped", AudioEngine::Status::stopped(),
         recovery(Why::engineError, "Processing did not start in time.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app = FakeApp{};
        app.engineWhenOn = c.engine;
        auto& m = make(true);
        // Called without startSetup before it, so didPrimeSystemAudio below must come from this
        // call and not from the priming screen having been shown.
        m.continueWithSystemAudio();
        settle();
        EXPECT_EQ(m.step(), c.expected) << m.step().text();
        EXPECT_FALSE(app.processing);
        EXPECT_TRUE(m.didPrimeSystemAudio());

        // The user fixed it and tries again: no priming screen, success via recovery.
        app.engineWhenOn = AudioEngine::Status::running();
        // No second continueWithSystemAudio follows. Had the priming screen come up again, the
        // model would still be standing on it after settle and the check for success would fail.
        m.startSetup();
        settle();
        EXPECT_EQ(m.step(), OnboardingStep{Step::success});
        EXPECT_EQ(app.completedViaRecovery, true);
    }
}

TEST_F(OnboardingModelTest, MicrophonePrimingGoesOnWhenGrantedAndFailsWhenRefused) {
    for (auto answer : {PermissionState::authorized, PermissionState::denied}) {
        app = FakeApp{};
        app.mic = PermissionState::notDetermined;
        app.micAnswer = answer;
        app.devicePresent = true;
        auto& m = make(false);
        // With the device already present there is no wait, so the microphone check is reached
        // inside this call and the priming screen can be checked without moving the clock.
        m.verify();
        ASSERT_EQ(m.step(), OnboardingStep{Step::micPriming});
        m.requestMicrophoneAccess();
        settle();
        // The same request leads either on through a whole verification to success or to the
        // recovery screen; it must not end on the priming screen it came from.
        EXPECT_EQ(m.step(), answer == PermissionState::authorized
                                ? OnboardingStep{Step::success}
                                : recovery(Why::microphonePermissionDenied));
    }
}

TEST_F(OnboardingModelTest, SilentFiguresStayAndALaterSuccessReplacesThem) {
    app.devicePresent = true;
    // Small but not zero, so the figures kept by the model can be told from default ones.
    const AudioFlowVerifier::Metrics quiet = figures(2, 4000, 0.001, 0.0005);
    app.outcome = {Outcome::Kind::silent, {}, quiet};
    auto& m = make(false);
    m.verify();
    settle();
    EXPECT_EQ(m.lastMetrics(), quiet);
    app.outcome = {Outcome::Kind::success, {}, figures(5, 20000, 0.2, 0.1)};
    m.verify();
    settle();
    // The old peak was 0.001, so 0.2 shows that the new figures replaced it.
    EXPECT_EQ(m.lastMetrics()->peak, 0.2);
    // The silent attempt led to a recovery screen, and a later success still counts as reached
    // through it.
    EXPECT_EQ(app.completedViaRecovery, true);
}

TEST_F(OnboardingModelTest, DeviceWaitPollsUntilTheDeviceAppearsOrTimeRunsOut) {
    // The device turns up after 2 s of a 25 s wait: verification goes on.
    auto& m = make(false);
    m.verify();
    // With no device yet, the verifying screen is already shown while the model waits.
    EXPECT_EQ(m.step(), OnboardingStep{Step::verifying});
    clock.advance(Seconds(2));
    app.devicePresent = true;
    settle();
    EXPECT_EQ(m.step(), OnboardingStep{Step::success});

    // A zero timeout looks once and gives up.
    app = FakeApp{};
    // Destroys the first model, so m must not be used from here on.
    auto& m2 = make(false);
    // Has to be set before verify, which starts the wait. With zero there is a single look, and
    // the absent device leads straight to the recovery.
    m2.deviceWaitTimeout = 0;
    m2.verify();
    // Moves no time forward, so the model must give up without a later poll. The default of 60
    // seconds would hide a timeout that was not honoured.
    settle(0);
    EXPECT_EQ(m2.step(), recovery(Why::driverNotLoaded));
    EXPECT_FALSE(app.processing);
}

TEST_F(OnboardingModelTest, ASlowInstallerSaysSoAfterTenSeconds) {
    app.afterInstall = {InstallKind::installed, {}};
    // The install answers only after 30 s.
    auto host = app.host();
    // Replaces the one second install of the fake. It has to be in the host before the model is
    // built from it, which is why this test does not use make.
    host.install = [this](std::function<void()> done) {
        mainQueue().postAfter(Seconds(30), [this, done] {
            app.installer = app.afterInstall;
            app.devicePresent = true;
            done();
        });
    };
    model = std::make_unique<OnboardingModel>(host);
    model->usesDriverlessCapture = [] {
        return false;
    };
    model->startSetup();
    // Together with the next step this brackets the limit: at 9.9 seconds the first text must
    // still stand, at 10.1 the second must have replaced it, and the install itself is due only at
    // 30.
    clock.advance(Seconds(9.9));
    EXPECT_EQ(model->statusDetail(), "Installing the Tavrin audio driver…");
    clock.advance(Seconds(0.2));
    EXPECT_TRUE(model->statusDetail().startsWith("Still working."));
}

TEST_F(OnboardingModelTest, DeferShowsTheHintUntilCompleteThenFinishes) {
    auto& m = make(true);
    int finished = 0;
    m.onFinish = [&] {
        ++finished;
    };
    m.deferSetup();
    EXPECT_EQ(m.step(), OnboardingStep{Step::menuBarHint});
    EXPECT_TRUE(app.recorded("later"));
    // Emptied so that the check at the end speaks of the second call alone; the word recorded by
    // the first would otherwise make it fail.
    app.milestones.clear();
    // With the setup completed, the same call has to close the window instead of showing the hint
    // again.
    app.completed = true;
    m.deferSetup();
    EXPECT_EQ(finished, 1);
    EXPECT_FALSE(app.recorded("later"));
}

// --- Grant monitor -------------------------------------------------------------------

TEST_F(OnboardingModelTest, ApprovalGrantedOutsideRestartsTheSetup) {
    app.afterInstall = {InstallKind::needsApproval, {}};
    auto& m = make(false);
    m.autoAdvancesOnGrant = true;
    m.startSetup();
    // Enough for the one second install to end in the request for approval. The monitor then has
    // some seconds in which it must not act, since nothing has been granted yet.
    settle(5);
    ASSERT_EQ(m.step(), OnboardingStep{Step::approvalHelp});
    EXPECT_EQ(m.grantProgress(), OnboardingModel::GrantProgress::waiting);

    // The user approves; the next install succeeds.
    app.daemonEnabled = true;
    // Changed before the clock moves, because the install started by the monitor reads it when it
    // ends. Left as it was, the setup would come back to the approval screen.
    app.afterInstall = {InstallKind::installed, {}};
    clock.advance(Seconds(1));
    // One second is enough for the monitor to notice the approval. The install is counted when it
    // is called, so it shows here although its answer may still be on the way.
    EXPECT_EQ(app.installs, 2);
    settle();
    EXPECT_EQ(m.step(), OnboardingStep{Step::success});
    EXPECT_EQ(m.grantProgress(), OnboardingModel::GrantProgress::idle);
}

TEST_F(OnboardingModelTest, MicrophoneGrantedOutsideVerifiesAgain) {
    app.mic = PermissionState::denied;
    app.devicePresent = true;
    auto& m = make(false);
    m.autoAdvancesOnGrant = true;
    m.verify();
    // Reached without moving the clock: the device is present, so the refusal is found at once and
    // no tone is tried.
    ASSERT_EQ(m.step(), recovery(Why::microphonePermissionDenied));
    EXPECT_EQ(m.grantProgress(), OnboardingModel::GrantProgress::waiting);
    // Ten seconds of polling with the permission still denied must not start a verification; the
    // count below would show it.
    settle(10);
    EXPECT_EQ(app.verifications, 0);
    app.mic = PermissionState::authorized;
    settle();
    EXPECT_EQ(m.step(), OnboardingStep{Step::success});
}

TEST_F(OnboardingModelTest, MonitorStartsOnlyWhereAGrantIsAwaited) {
    // Each row gives a step and the state of the application when that step is entered, and the
    // progress expected right after.
    struct Case {
        const char* name;
        bool autoAdvance;
        OnboardingStep step;
        std::function<void(FakeApp&)> arrange;
        OnboardingModel::GrantProgress progress;
        bool monitoring;
    };
    using GP = OnboardingModel::GrantProgress;
    // Waiting takes three things: the monitor switched on, a step that a grant from outside can
    // resolve, and that grant not yet given. The rows take one of them away at a time. A refused
    // registration does not wait either, nor does microphone priming, where the request is still
    // to come from the screen itself.
    const std::vector<Case> cases = {
        {"switched off", false, {Step::approvalHelp}, [](FakeApp&) {}, GP::idle, false},
        {"approval awaited", true, {Step::approvalHelp}, [](FakeApp&) {}, GP::waiting, true},
        {"helper unreachable", true, recovery(Why::helperUnreachable), [](FakeApp&) {}, GP::waiting,
         true},
        {"already approved",
         true,
         {Step::approvalHelp},
         [](FakeApp& a) { a.daemonEnabled = true; },
         GP::idle,
         false},
        {"registration refused",
         true,
         {Step::approvalHelp},
         [](FakeApp& a) { a.registrationDenied = true; },
         GP::idle,
         false},
        {"mic refused", true, recovery(Why::microphonePermissionDenied),
         [](FakeApp& a) { a.mic = PermissionState::denied; }, GP::waiting, true},
        {"mic priming", true, {Step::micPriming}, [](FakeApp&) {}, GP::idle, false},
        {"other recovery", true, recovery(Why::noAudioCaptured), [](FakeApp&) {}, GP::idle, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app = FakeApp{};
        c.arrange(app);
        auto& m = make(false);
        // Must come before setStep, because entering the step is what decides whether to wait; the
        // progress is read straight after it.
        m.autoAdvancesOnGrant = c.autoAdvance;
        m.setStep(c.step);
        EXPECT_EQ(m.grantProgress(), c.progress);
        settle(3);
        // Nothing advanced by itself: no grant arrived.
        EXPECT_EQ(m.step(), c.step);
        // Both counts are checked, since a grant may lead to an install or to a verification
        // depending on the step.
        EXPECT_EQ(app.installs + app.verifications, 0);
        (void)c.monitoring;
    }
}

TEST_F(OnboardingModelTest, AGrantWhileBusyWaitsForTheOperationToEnd) {
    // This first part brings the application to one finished install with approval outstanding.
    // The count of 1 is the baseline for the checks below.
    app.afterInstall = {InstallKind::needsApproval, {}};
    auto& m = make(false);
    m.autoAdvancesOnGrant = true;
    m.startSetup();
    settle(5);
    ASSERT_EQ(m.step(), OnboardingStep{Step::approvalHelp});
    // A microphone request is running (busy) when the approval arrives.
    bool answered = false;
    // Holds the model's callback so that the test decides when the request ends. Until it is
    // called the model stays busy, however far the clock moves.
    std::function<void(bool)> pending;
    auto host = app.host();
    host.requestMicAccess = [&](std::function<void(bool)> done) {
        pending = done;
    };
    // The model made above is destroyed here and m with it, but the application keeps its state,
    // including the install already counted.
    model = std::make_unique<OnboardingModel>(host);
    model->usesDriverlessCapture = [] {
        return false;
    };
    model->autoAdvancesOnGrant = true;
    // Starts the wait for approval before the request below makes the model busy, so the grant
    // meets a monitor that is already running.
    model->setStep({Step::approvalHelp});
    model->requestMicrophoneAccess();
    ASSERT_TRUE(model->isBusy());
    app.daemonEnabled = true;
    settle(5);
    // The approval has been visible for five seconds by now. Still one install means that it was
    // not acted on during the request, and the progress stays at waiting instead of being dropped.
    EXPECT_EQ(app.installs, 1);
    EXPECT_EQ(model->grantProgress(), OnboardingModel::GrantProgress::waiting);
    // The request ends refused: its own step change cancels the monitor.
    pending(false);
    answered = true;
    // The approval is still in place, so a monitor that survived the change of step would have
    // time to start an install here, and the last count would become 2.
    settle(5);
    EXPECT_TRUE(answered);
    EXPECT_EQ(model->step(), recovery(Why::microphonePermissionDenied));
    EXPECT_EQ(app.installs, 1);
}

TEST_F(OnboardingModelTest, FinishStopsTheMonitorWithoutAction) {
    app.mic = PermissionState::denied;
    auto& m = make(false);
    m.autoAdvancesOnGrant = true;
    int finished = 0;
    m.onFinish = [&] {
        ++finished;
    };
    // With the microphone denied this step starts the wait, so finish has a running monitor to
    // stop.
    m.setStep(recovery(Why::microphonePermissionDenied));
    m.finish();
    // Granted only after finish. A monitor still running would see it within the five seconds and
    // start a verification.
    app.mic = PermissionState::authorized;
    settle(5);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(app.verifications, 0);
    EXPECT_EQ(m.step(), recovery(Why::microphonePermissionDenied));
}

} // namespace
} // namespace tavrin::test

namespace tavrin::test {
namespace {

// The recovery screen's button: failures of the installation install again, the others
// check the audio again.
TEST_F(OnboardingModelTest, RetryInstallsAgainOnlyAfterInstallFailures) {
    // The flag says whether retry must install first. Installing leads on to the audio check, so
    // one verification is expected in all rows, with or without an install.
    const std::vector<std::pair<FailureKind, bool>> cases = {
        {{Why::helperUnreachable, {}}, true},
        {{Why::installFailed, "x"}, true},
        {{Why::driverNotLoaded, {}}, true},
        {{Why::noAudioCaptured, {}}, false},
        {{Why::engineError, "x"}, false},
        {{Why::captureError, "x"}, false},
        {{Why::microphonePermissionDenied, {}}, false},
    };
    for (const auto& [why, installs] : cases) {
        SCOPED_TRACE(why.text());
        app = FakeApp{};
        // Keeps the rows that only verify from ending in the device wait, where no verification
        // would be counted.
        app.devicePresent = true;
        auto& m = make(false);
        m.setStep(OnboardingStep::recovery(why));
        // Works on the model by reference and is gone at the end of the round, before make
        // replaces that model in the next one.
        OnboardingViewModel viewModel(m);
        viewModel.retry();
        settle();
        EXPECT_EQ(app.installs, installs ? 1 : 0);
        EXPECT_EQ(app.verifications, 1);
    }
}

// The success screen's line: the measured peak in whole decibels below full scale, and
// the plain sentence where no level can be given.
TEST_F(OnboardingModelTest, ConfirmationGivesTheMeasuredPeakInWholeDecibels) {
    // The level is 20 * log10(peak), rounded: 0.5 gives -6.02 and so -6, and 0.25 gives -12.04 and
    // so -12. A peak of 1e-300 still has a level, -6000, while zero has no finite logarithm and
    // gets the sentence without a figure.
    const std::vector<std::pair<double, QString>> cases = {
        {0.1, "Audio confirmed flowing through Tavrin (test tone at -20 dBFS)."},
        {0.5, "Audio confirmed flowing through Tavrin (test tone at -6 dBFS)."},
        {0.25, "Audio confirmed flowing through Tavrin (test tone at -12 dBFS)."},
        {1.0, "Audio confirmed flowing through Tavrin (test tone at 0 dBFS)."},
        {1e-300, "Audio confirmed flowing through Tavrin (test tone at -6000 dBFS)."},
        {0.0, "Audio confirmed flowing through Tavrin."},
    };
    for (const auto& [peak, text] : cases) {
        SCOPED_TRACE(peak);
        app = FakeApp{};
        app.devicePresent = true;
        // The rms differs from the peak, so a text computed from the wrong one of the two would
        // not match.
        app.outcome = {Outcome::Kind::success, {}, figures(3, 9600, peak, peak / 2)};
        auto& m = make(false);
        OnboardingViewModel viewModel(m);
        // No figures exist before a verification has run, and the view must say so rather than
        // show empty ones.
        EXPECT_FALSE(viewModel.hasMetrics());
        m.verify();
        settle();
        ASSERT_EQ(m.step(), OnboardingStep(Step::success));
        EXPECT_TRUE(viewModel.hasMetrics());
        EXPECT_EQ(viewModel.confirmation(), text);
    }
}

// Both ways off the success screen finish first, then open the main window: at the
// headphones section, or where it was; without a main window to open they only finish.
TEST_F(OnboardingModelTest, SuccessButtonsFinishThenOpenTheMainWindow) {
    for (const bool withMain : {true, false}) {
        for (const bool headphones : {true, false}) {
            SCOPED_TRACE(testing::Message() << "main " << withMain << " headphones " << headphones);
            auto& m = make(true);
            // Both callbacks write to one list, so their order can be checked as well as the fact
            // that they ran.
            std::vector<QString> events;
            m.onFinish = [&] {
                events.push_back("finish");
            };
            // Left unset in the other rounds, where the buttons must finish without calling an
            // empty function.
            if (withMain)
                m.onShowMain = [&](std::optional<QString> section) {
                    // A dash stands for no section given, which keeps opening the window where it
                    // was apart from opening it at a named section.
                    events.push_back("main " + section.value_or("-"));
                };
            OnboardingViewModel viewModel(m);
            if (headphones)
                viewModel.findHeadphones();
            else
                viewModel.done();
            std::vector<QString> expected = {"finish"};
            if (withMain)
                expected.push_back(headphones ? "main headphones" : "main -");
            // Compares the whole list, so a wrong order, a second finish or an additional opening
            // fails too.
            EXPECT_EQ(events, expected);
        }
    }
}

// "Continue Setup" refreshes the installer's status before it picks the next screen by
// the way of capture; "Show Me Where It Is" pulses the icon once per press.
TEST_F(OnboardingModelTest, MenuBarHintContinuesAfterARefreshAndPulsesPerPress) {
    for (const bool driverless : {true, false}) {
        SCOPED_TRACE(driverless);
        OnboardingHost host = app.host();
        // Holds the name of the step at the time of each refresh, which is what proves that the
        // refresh came before the change of screen.
        std::vector<std::string> seen;
        int pulses = 0;
        // Stays null until the model exists. A refresh asked for during construction is then noted
        // as made instead of reading a step through a null pointer.
        OnboardingModel* made = nullptr;
        host.refreshInstallerStatus = [&] {
            seen.push_back(made ? made->step().text() : "made");
        };
        host.pulseMenuBarIcon = [&] {
            ++pulses;
        };
        // A local model instead of the fixture's, because the host's callbacks refer to variables
        // of this round. It is declared after them and so destroyed before them.
        OnboardingModel m(host);
        made = &m;
        if (!driverless)
            m.usesDriverlessCapture = [] {
                return false;
            };
        m.setStep(Step::menuBarHint);
        OnboardingViewModel viewModel(m);
        EXPECT_EQ(viewModel.stage(), -1) << "no progress dots on the hint";
        for (int i = 0; i < 3; ++i)
            viewModel.showMeWhereItIs();
        EXPECT_EQ(pulses, 3);
        // Drops what construction and setStep may have caused, so that the list below belongs to
        // the button alone.
        seen.clear();
        viewModel.continueSetup();
        // Exactly one refresh, made while the hint was still the current step. A refresh after the
        // change would be listed under the next screen's name.
        EXPECT_EQ(seen, std::vector<std::string>{"menuBarHint"});
        EXPECT_EQ(m.step(), OnboardingStep(driverless ? Step::systemAudioPriming : Step::install));
    }
}

// The recovery screen's copy by kind: its steps in order, the secondary button (only the
// driver's reinstall, only on the driver way), the waiting line and the progress stage.
TEST_F(OnboardingModelTest, RecoveryCopyFollowsTheKind) {
    // An empty message means that the exact wording is not compared, only that there is one. Empty
    // secondary and waiting texts are compared and mean that the element is not shown.
    struct Case {
        FailureKind why;
        bool driverless;
        QString message;
        std::vector<QString> symbols;
        QString secondary;
        QString waiting;
        OnboardingStage stage;
    };
    const QString reinstall = "Reinstall Driver";
    // Some kinds appear twice to show what changes the copy: a message given replaces the standard
    // sentence, the driverless way loses the reinstall button, and a missing device changes the
    // first symbol of an engine error from the speaker to the waveform.
    const std::vector<Case> cases = {
        {{Why::installFailed, {}},
         false,
         "The audio driver couldn't be installed.",
         {"touchid", "arrow.clockwise"},
         {},
         {},
         OnboardingStage::install},
        {{Why::installFailed, "The helper said no."},
         false,
         "The helper said no.",
         {"touchid", "arrow.clockwise"},
         {},
         {},
         OnboardingStage::install},
        {{Why::engineError, {}},
         false,
         "Tavrin couldn't start routing your audio.",
         {"hifispeaker", "arrow.clockwise"},
         reinstall,
         {},
         OnboardingStage::verify},
        {{Why::engineError, "No output device."},
         true,
         "No output device.",
         {"hifispeaker", "arrow.clockwise"},
         {},
         {},
         OnboardingStage::verify},
        {{Why::engineError, "No physical output device available to route to.",
          AudioEngine::Failure::noPhysicalOutput},
         true,
         "No physical output device available to route to.",
         {"hifispeaker", "arrow.clockwise"},
         {},
         {},
         OnboardingStage::verify},
        {{Why::engineError, "Tavrin audio device not found. Complete driver setup first.",
          AudioEngine::Failure::driverMissing},
         true,
         "Tavrin audio device not found. Complete driver setup first.",
         {"waveform", "arrow.clockwise"},
         {},
         {},
         OnboardingStage::verify},
        {{Why::captureError, {}},
         false,
         "Tavrin couldn't open the audio stream to verify it.",
         {"arrow.clockwise", "square.and.arrow.down"},
         reinstall,
         {},
         OnboardingStage::verify},
        {{Why::helperUnreachable, {}},
         false,
         {},
         {"lock.shield", "switch.2", "arrow.uturn.left"},
         {},
         "Waiting for your approval…",
         OnboardingStage::install},
        {{Why::driverNotLoaded, {}},
         false,
         {},
         {"arrow.clockwise", "restart"},
         {},
         {},
         OnboardingStage::install},
        {{Why::noAudioCaptured, {}},
         false,
         {},
         {"speaker.wave.2", "arrow.clockwise", "square.and.arrow.down"},
         reinstall,
         {},
         OnboardingStage::verify},
        {{Why::noAudioCaptured, {}},
         true,
         {},
         {"speaker.wave.2", "arrow.clockwise", "square.and.arrow.down"},
         {},
         {},
         OnboardingStage::verify},
        {{Why::microphonePermissionDenied, {}},
         false,
         {},
         {"lock.open", "switch.2", "arrow.uturn.left"},
         {},
         "Waiting for Microphone access…",
         OnboardingStage::verify},
        {{Why::systemAudioPermissionDenied, {}},
         true,
         {},
         {"lock.open", "switch.2", "arrow.clockwise"},
         {},
         {},
         OnboardingStage::verify},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.why.text() << (c.driverless ? " driverless" : ""));
        auto& m = make(c.driverless);
        m.setStep(OnboardingStep::recovery(c.why));
        OnboardingViewModel viewModel(m);
        if (!c.message.isEmpty()) {
            EXPECT_EQ(viewModel.failureMessage(), c.message);
        }
        EXPECT_FALSE(viewModel.failureMessage().isEmpty());
        std::vector<QString> symbols;
        // A step reaches the screen as a map with a symbol and a text. The symbols are compared in
        // order; of the text it is only required that there is some.
        for (const QVariant& step : viewModel.recoverySteps()) {
            symbols.push_back(step.toMap().value("symbol").toString());
            EXPECT_FALSE(step.toMap().value("text").toString().isEmpty());
        }
        EXPECT_EQ(symbols, c.symbols);
        EXPECT_EQ(viewModel.secondaryTitle(), c.secondary);
        // This test does not switch the monitor on, so the waiting line has to follow from the
        // kind of failure alone.
        EXPECT_EQ(viewModel.grantWaitingText(), c.waiting);
        EXPECT_EQ(viewModel.stage(), int(c.stage));
        EXPECT_FALSE(viewModel.recoverySymbol().isEmpty());
    }
}

// "Reinstall Driver" installs; where there is no secondary button, asking for it does
// nothing.
TEST_F(OnboardingModelTest, SecondaryRecoveryButtonInstallsOnlyWhereItShows) {
    // One kind that offers the button on the driver way and one that does not, in line with the
    // copy expected above.
    for (const auto& [why, installs] :
         std::vector<std::pair<Why, int>>{{Why::noAudioCaptured, 1}, {Why::driverNotLoaded, 0}}) {
        app = FakeApp{};
        auto& m = make(false);
        m.setStep(OnboardingStep::recovery({why, {}}));
        OnboardingViewModel viewModel(m);
        // Called directly, as the screen would not offer the button for the second kind; the view
        // model itself has to refuse.
        viewModel.secondary();
        settle();
        EXPECT_EQ(app.installs, installs);
    }
}

// The dots list three stages where capture needs no driver, four otherwise; a screen of
// the install stage on the driverless way fills the first dot and reads as step 1.
TEST_F(OnboardingModelTest, ProgressDotsListTheStagesOfTheWayTaken) {
    // Position counts from 1 and the dots are filled up to and including it: position 2 of 3 gives
    // true, true, false.
    const struct {
        bool driverless;
        OnboardingStep step;
        int count;
        int position;
        std::vector<bool> dots;
    } cases[] = {
        {true, OnboardingStep{Step::welcome}, 3, 1, {true, false, false}},
        {true, OnboardingStep{Step::install}, 3, 1, {true, false, false}},
        {true, OnboardingStep{Step::verifying}, 3, 2, {true, true, false}},
        {true, OnboardingStep{Step::success}, 3, 3, {true, true, true}},
        {false, OnboardingStep{Step::install}, 4, 2, {true, true, false, false}},
        {false, OnboardingStep{Step::verifying}, 4, 3, {true, true, true, false}},
        {false, OnboardingStep{Step::success}, 4, 4, {true, true, true, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.step.text() << (c.driverless ? " driverless" : ""));
        auto& m = make(c.driverless);
        // Set before the view model is created, so the values below are read from the model's
        // present step and need no change signal.
        m.setStep(c.step);
        OnboardingViewModel viewModel(m);
        EXPECT_EQ(viewModel.stageCount(), c.count);
        EXPECT_EQ(viewModel.stagePosition(), c.position);
        std::vector<bool> dots;
        for (const QVariant& dot : viewModel.stageDots())
            dots.push_back(dot.toBool());
        // The comparison covers the length too, so the list must have as many entries as the way
        // has stages.
        EXPECT_EQ(dots, c.dots);
    }
}

// Needs neither clock nor application, so it runs without the fixture. A message follows the
// failure's name in quotes, and a failure without one has no empty brackets after it.
TEST(OnboardingStepText, NamesTheStepAndARecoverysFailure) {
    const struct {
        OnboardingStep step;
        const char* expected;
    } cases[] = {
        {OnboardingStep{Step::welcome}, "welcome"},
        {recovery(Why::driverNotLoaded), "recovery(driverNotLoaded)"},
        {recovery(Why::installFailed, "denied"), "recovery(installFailed(\"denied\"))"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.step.text(), c.expected);
}

} // namespace
} // namespace tavrin::test
