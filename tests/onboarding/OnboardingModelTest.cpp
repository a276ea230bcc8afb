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
    DriverInstaller::Status installer;
    /// What an install leaves behind.
    DriverInstaller::Status afterInstall{InstallKind::installed, {}};
    bool devicePresentAfterInstall = true;
    bool helperUnreachable = false;
    bool registrationDenied = false;
    bool daemonEnabled = false;
    bool devicePresent = false;
    /// The engine's status once processing is on.
    AudioEngine::Status engineWhenOn = AudioEngine::Status::running();
    bool processing = false;
    Outcome outcome{Outcome::Kind::success, {}, figures(3, 9600, 0.1, 0.07)};
    PermissionState mic = PermissionState::authorized;
    PermissionState micAnswer = PermissionState::authorized;
    bool completed = false;
    std::optional<bool> completedViaRecovery;

    int installs = 0;
    int verifications = 0;
    std::vector<QString> milestones;

    OnboardingHost host() {
        OnboardingHost h;
        h.installerStatus = [this] {
            return installer;
        };
        h.install = [this](std::function<void()> done) {
            ++installs;
            mainQueue().postAfter(Seconds(1), [this, done] {
                installer = afterInstall;
                devicePresent = devicePresent || devicePresentAfterInstall;
                done();
            });
        };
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
            return processing ? engineWhenOn : AudioEngine::Status::stopped();
        };
        h.setProcessingEnabled = [this](bool on) {
            processing = on;
        };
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
        h.requestMicAccess = [this](std::function<void(bool)> done) {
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

class OnboardingModelTest : public ::testing::Test {
protected:
    void SetUp() override { mainQueue().setScheduler(&clock); }
    void TearDown() override {
        model.reset();
        mainQueue().setScheduler(nullptr);
    }
    OnboardingModel& make(bool driverless) {
        model = std::make_unique<OnboardingModel>(app.host());
        if (!driverless)
            model->usesDriverlessCapture = [] {
                return false;
            };
        return *model;
    }
    void settle(double seconds = 60) { clock.advance(Seconds(seconds)); }

    VirtualTimeScheduler clock;
    FakeApp app;
    std::unique_ptr<OnboardingModel> model;
};

OnboardingStep recovery(Why why, std::string message = {}) {
    return OnboardingStep::recovery({why, std::move(message)});
}

struct DriverCase {
    const char* name;
    std::function<void(FakeApp&)> arrange;
    OnboardingStep expected;
    bool processingAfter;
    const char* milestone; ///< recorded on the way
};

// The driver way from the first click to its last step, for every outcome.
TEST_F(OnboardingModelTest, DriverWayEndsAtTheStepItsOutcomeCallsFor) {
    const std::vector<DriverCase> cases = {
        {"installs and hears the tone", [](FakeApp&) {}, {Step::success}, true, "driver-ok"},
        {"already installed",
         [](FakeApp& a) {
             a.installer = {InstallKind::installed, {}};
             a.devicePresent = true;
         },
         {Step::success},
         true,
         "mic-ok"},
        {"needs approval",
         [](FakeApp& a) {
             a.afterInstall = {InstallKind::needsApproval, {}};
         },
         {Step::approvalHelp},
         false,
         "start-not-recorded"},
        {"ends not installed",
         [](FakeApp& a) {
             a.afterInstall = {InstallKind::notInstalled, {}};
         },
         recovery(Why::installFailed, "The driver could not be installed."), false, "fail-install"},
        {"helper unreachable",
         [](FakeApp& a) {
             a.afterInstall = DriverInstaller::Status::failed("no answer");
             a.helperUnreachable = true;
         },
         recovery(Why::helperUnreachable), false, "fail-helper"},
        {"install failed with the installer's text",
         [](FakeApp& a) { a.afterInstall = DriverInstaller::Status::failed("disk full"); },
         recovery(Why::installFailed, "disk full"), false, "fail-install"},
        {"driver never loads",
         [](FakeApp& a) {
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
             a.engineWhenOn = AudioEngine::Status::failed(AudioEngine::Failure::none, "no output");
         },
         recovery(Why::engineError, "no output"), false, "fail-engine"},
        {"tone silent",
         [](FakeApp& a) {
             a.outcome = {Outcome::Kind::silent, {}, {}};
         },
         recovery(Why::noAudioCaptured), false, "fail-silent"},
        {"engine not routing",
         [](FakeApp& a) {
             a.outcome = {Outcome::Kind::engineNotRouting, "stopped", {}};
         },
         recovery(Why::engineError, "stopped"), false, "fail-engine"},
        {"probe cannot open",
         [](FakeApp& a) {
             a.outcome = {Outcome::Kind::captureUnavailable, "no input", {}};
         },
         recovery(Why::captureError, "no input"), false, "fail-capture"},
        {"tone cannot start",
         [](FakeApp& a) {
             a.outcome = {Outcome::Kind::toneUnavailable, "no tone", {}};
         },
         recovery(Why::captureError, "no tone"), false, "fail-capture"},
        {"device gone at the test",
         [](FakeApp& a) {
             a.outcome = {Outcome::Kind::deviceMissing, {}, {}};
         },
         recovery(Why::driverNotLoaded), false, "fail-driver"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app = FakeApp{};
        c.arrange(app);
        auto& m = make(false);
        m.startSetup();
        settle();
        EXPECT_EQ(m.step(), c.expected) << m.step().text();
        EXPECT_EQ(app.processing, c.processingAfter);
        EXPECT_FALSE(m.isBusy());
        if (std::string(c.milestone) != "start-not-recorded") {
            EXPECT_TRUE(app.recorded(c.milestone));
        }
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
    EXPECT_EQ(std::count(app.milestones.begin(), app.milestones.end(), "driver-ok"), 2);
}

TEST_F(OnboardingModelTest, ASecondStartWhileBusyChangesNothing) {
    auto& m = make(false);
    m.startSetup();
    ASSERT_TRUE(m.isBusy());
    m.setStep({Step::welcome});
    m.startSetup();
    m.verify();
    EXPECT_EQ(m.step(), OnboardingStep{Step::welcome});
    settle();
    EXPECT_EQ(app.installs, 1);
    EXPECT_EQ(app.verifications, 1);
}

TEST_F(OnboardingModelTest, DriverlessWayPrimesFirstThenCompletesWithoutATone) {
    auto& m = make(true);
    m.startSetup();
    EXPECT_EQ(m.step(), OnboardingStep{Step::systemAudioPriming});
    m.continueWithSystemAudio();
    settle();
    EXPECT_EQ(m.step(), OnboardingStep{Step::success});
    EXPECT_TRUE(app.processing);
    EXPECT_TRUE(app.recorded("tap-ok"));
    EXPECT_EQ(app.completedViaRecovery, false);
    EXPECT_EQ(app.installs + app.verifications, 0);
}

TEST_F(OnboardingModelTest, DriverlessFailureTurnsProcessingOffAndRetrySkipsPriming) {
    for (auto engine : {AudioEngine::Status::failed(AudioEngine::Failure::none, "refused"),
                        AudioEngine::Status::stopped()}) {
        app = FakeApp{};
        app.engineWhenOn = engine;
        auto& m = make(true);
        m.continueWithSystemAudio();
        settle();
        EXPECT_EQ(m.step(), recovery(Why::systemAudioPermissionDenied));
        EXPECT_FALSE(app.processing);
        EXPECT_TRUE(m.didPrimeSystemAudio());

        // The user fixed it and tries again: no priming screen, success via recovery.
        app.engineWhenOn = AudioEngine::Status::running();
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
        m.verify();
        ASSERT_EQ(m.step(), OnboardingStep{Step::micPriming});
        m.requestMicrophoneAccess();
        settle();
        EXPECT_EQ(m.step(), answer == PermissionState::authorized
                                ? OnboardingStep{Step::success}
                                : recovery(Why::microphonePermissionDenied));
    }
}

TEST_F(OnboardingModelTest, SilentFiguresStayAndALaterSuccessReplacesThem) {
    app.devicePresent = true;
    const AudioFlowVerifier::Metrics quiet = figures(2, 4000, 0.001, 0.0005);
    app.outcome = {Outcome::Kind::silent, {}, quiet};
    auto& m = make(false);
    m.verify();
    settle();
    EXPECT_EQ(m.lastMetrics(), quiet);
    app.outcome = {Outcome::Kind::success, {}, figures(5, 20000, 0.2, 0.1)};
    m.verify();
    settle();
    EXPECT_EQ(m.lastMetrics()->peak, 0.2);
    EXPECT_EQ(app.completedViaRecovery, true);
}

TEST_F(OnboardingModelTest, DeviceWaitPollsUntilTheDeviceAppearsOrTimeRunsOut) {
    // The device turns up after 2 s of a 25 s wait: verification goes on.
    auto& m = make(false);
    m.verify();
    EXPECT_EQ(m.step(), OnboardingStep{Step::verifying});
    clock.advance(Seconds(2));
    app.devicePresent = true;
    settle();
    EXPECT_EQ(m.step(), OnboardingStep{Step::success});

    // A zero timeout looks once and gives up.
    app = FakeApp{};
    auto& m2 = make(false);
    m2.deviceWaitTimeout = 0;
    m2.verify();
    settle(0);
    EXPECT_EQ(m2.step(), recovery(Why::driverNotLoaded));
    EXPECT_FALSE(app.processing);
}

TEST_F(OnboardingModelTest, ASlowInstallerSaysSoAfterTenSeconds) {
    app.afterInstall = {InstallKind::installed, {}};
    // The install answers only after 30 s.
    auto host = app.host();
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
    app.milestones.clear();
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
    settle(5);
    ASSERT_EQ(m.step(), OnboardingStep{Step::approvalHelp});
    EXPECT_EQ(m.grantProgress(), OnboardingModel::GrantProgress::waiting);

    // The user approves; the next install succeeds.
    app.daemonEnabled = true;
    app.afterInstall = {InstallKind::installed, {}};
    clock.advance(Seconds(1));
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
    ASSERT_EQ(m.step(), recovery(Why::microphonePermissionDenied));
    EXPECT_EQ(m.grantProgress(), OnboardingModel::GrantProgress::waiting);
    settle(10);
    EXPECT_EQ(app.verifications, 0);
    app.mic = PermissionState::authorized;
    settle();
    EXPECT_EQ(m.step(), OnboardingStep{Step::success});
}

TEST_F(OnboardingModelTest, MonitorStartsOnlyWhereAGrantIsAwaited) {
    struct Case {
        const char* name;
        bool autoAdvance;
        OnboardingStep step;
        std::function<void(FakeApp&)> arrange;
        OnboardingModel::GrantProgress progress;
        bool monitoring;
    };
    using GP = OnboardingModel::GrantProgress;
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
        m.autoAdvancesOnGrant = c.autoAdvance;
        m.setStep(c.step);
        EXPECT_EQ(m.grantProgress(), c.progress);
        settle(3);
        // Nothing advanced by itself: no grant arrived.
        EXPECT_EQ(m.step(), c.step);
        EXPECT_EQ(app.installs + app.verifications, 0);
        (void)c.monitoring;
    }
}

TEST_F(OnboardingModelTest, AGrantWhileBusyWaitsForTheOperationToEnd) {
    app.afterInstall = {InstallKind::needsApproval, {}};
    auto& m = make(false);
    m.autoAdvancesOnGrant = true;
    m.startSetup();
    settle(5);
    ASSERT_EQ(m.step(), OnboardingStep{Step::approvalHelp});
    // A microphone request is running (busy) when the approval arrives.
    bool answered = false;
    std::function<void(bool)> pending;
    auto host = app.host();
    host.requestMicAccess = [&](std::function<void(bool)> done) {
        pending = done;
    };
    model = std::make_unique<OnboardingModel>(host);
    model->usesDriverlessCapture = [] {
        return false;
    };
    model->autoAdvancesOnGrant = true;
    model->setStep({Step::approvalHelp});
    model->requestMicrophoneAccess();
    ASSERT_TRUE(model->isBusy());
    app.daemonEnabled = true;
    settle(5);
    EXPECT_EQ(app.installs, 1);
    EXPECT_EQ(model->grantProgress(), OnboardingModel::GrantProgress::waiting);
    // The request ends refused: its own step change cancels the monitor.
    pending(false);
    answered = true;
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
    m.setStep(recovery(Why::microphonePermissionDenied));
    m.finish();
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
        app.devicePresent = true;
        auto& m = make(false);
        m.setStep(OnboardingStep::recovery(why));
        OnboardingViewModel viewModel(m);
        viewModel.retry();
        settle();
        EXPECT_EQ(app.installs, installs ? 1 : 0);
        EXPECT_EQ(app.verifications, 1);
    }
}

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
