// The driver installation window's phase machine against a fake installer, on virtual
// time: every outcome of an attempt, the approval poll, the reload wait and the
// slow-start notice.
#include "onboarding/DriverInstallModel.h"

#include <gtest/gtest.h>

namespace tavrin::test {
namespace {

using platform::dispatch::mainQueue;
using platform::dispatch::Seconds;
using platform::dispatch::VirtualTimeScheduler;
using InstallKind = DriverInstaller::Status::Kind;
using Phase = DriverInstallModel::Phase;
using Reason = DriverInstallReason;
using RKind = DriverInstallReason::Kind;
using Grant = DriverInstallModel::GrantProgress;

/// The installer as the window sees it: every answer settable, every install counted.
struct FakeInstaller {
    // What the model reads until an install completes; the fake then overwrites it with
    // afterInstall.
    DriverInstaller::Status status;
    DriverInstaller::Status afterInstall{InstallKind::installed, {}};
    double installSeconds = 1;
    bool outdated = false;
    bool helperUnreachable = false;
    bool registrationDenied = false;
    bool daemonEnabled = false;
    bool devicePresent = false;
    /// The device appears this long after the install, when it does.
    std::optional<double> deviceAppearsAfter;
    int installs = 0;
    int refreshes = 0;

    // The callables hold this, so the fake must stay at its address for as long as a model uses
    // the host. Assigning new values to the fake is fine: the callables then answer with those.
    DriverInstallHost host() {
        DriverInstallHost h;
        h.status = [this] {
            return status;
        };
        h.install = [this](std::function<void()> done) {
            // Counted when the install is asked for, not when it completes, so a second request
            // shows up at once.
            ++installs;
            // The delay is read at the request but afterInstall only when the install completes.
            // The status is set before done() runs, so a model that reads it from the callback
            // gets the result of this install.
            mainQueue().postAfter(Seconds(installSeconds), [this, done] {
                status = afterInstall;
                // Counted from the end of the install, not from the button: with a 1 s install and
                // a value of 5 the device is there 6 s after the press.
                if (deviceAppearsAfter)
                    mainQueue().postAfter(Seconds(*deviceAppearsAfter),
                                          [this] { devicePresent = true; });
                done();
            });
        };
        h.refreshStatus = [this] {
            ++refreshes;
        };
        h.installedDriverIsOutdated = [this] {
            return outdated;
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
        return h;
    }
};

class DriverInstallModelTest : public ::testing::Test {
protected:
    void SetUp() override { mainQueue().setScheduler(&clock); }
    void TearDown() override {
        // The model goes first, while the virtual clock is still installed. Left to the fixture's
        // destructor, it would outlive the queue's link to that clock.
        model.reset();
        mainQueue().setScheduler(nullptr);
    }
    // Replaces any earlier model, so a reference from a previous call is dead after this one. The
    // callback is attached before the model is handed out, hence before a test can call run().
    DriverInstallModel& make(Reason reason = Reason::of(RKind::routing)) {
        model = std::make_unique<DriverInstallModel>(reason, fake.host());
        model->onInstalled = [this] {
            ++installedCalls;
            // Keeps the phase as seen from inside the callback, to show that the model had already
            // moved to installed when it called.
            phaseAtCallback = model->phase();
        };
        return *model;
    }
    // The default of 60 virtual seconds outlasts the model's own wait for a device: the row whose
    // device does not appear reaches its failure within a single call.
    void settle(double seconds = 60) { clock.advance(Seconds(seconds)); }

    VirtualTimeScheduler clock;
    FakeInstaller fake;
    std::unique_ptr<DriverInstallModel> model;
    int installedCalls = 0;
    std::optional<Phase> phaseAtCallback;
};

// One row of the table: the state arranged before the model exists, the reason it is opened for,
// and what must hold once everything has settled.
struct AttemptCase {
    const char* name;
    std::function<void(FakeInstaller&)> arrange;
    Reason reason;
    Phase phase;
    const char* failure;
    int installs;
    Grant grant;
};

// One press of the page's button, from every starting state to the phase it ends in.
TEST_F(DriverInstallModelTest, AnAttemptEndsInThePhaseItsOutcomeCallsFor) {
    const Reason routing = Reason::of(RKind::routing);
    // With a current driver the reason decides: routing and plain settings only confirm it and
    // install nothing, while settings(true) installs once more. The phase ends as installed either
    // way, so the install count is what separates these rows.
    const std::vector<AttemptCase> cases = {
        {"installs", [](FakeInstaller&) {}, routing, Phase::installed, "", 1, Grant::idle},
        {"already installed and current: only confirmed",
         [](FakeInstaller& f) { f.status = {InstallKind::installed, {}}; }, routing,
         Phase::installed, "", 0, Grant::idle},
        {"installed but outdated",
         [](FakeInstaller& f) {
             f.status = {InstallKind::installed, {}};
             f.outdated = true;
         },
         Reason::of(RKind::update), Phase::installed, "", 1, Grant::idle},
        {"reinstall asked from the settings",
         [](FakeInstaller& f) { f.status = {InstallKind::installed, {}}; }, Reason::settings(true),
         Phase::installed, "", 1, Grant::idle},
        {"plain settings does not reinstall",
         [](FakeInstaller& f) { f.status = {InstallKind::installed, {}}; }, Reason::settings(false),
         Phase::installed, "", 0, Grant::idle},
        {"ends not installed",
         [](FakeInstaller& f) { f.afterInstall = {InstallKind::notInstalled, {}}; }, routing,
         Phase::failed, "The driver could not be installed.", 1, Grant::idle},
        {"the installer's own sentence",
         [](FakeInstaller& f) { f.afterInstall = DriverInstaller::Status::failed("Disk full."); },
         routing, Phase::failed, "Disk full.", 1, Grant::idle},
        {"needs approval",
         [](FakeInstaller& f) { f.afterInstall = {InstallKind::needsApproval, {}}; }, routing,
         Phase::approvalNeeded, "", 1, Grant::waiting},
        {"needs approval, the user refused the registration",
         [](FakeInstaller& f) {
             f.afterInstall = {InstallKind::needsApproval, {}};
             // Same status as the row above, but after a refusal the model does not wait for a
             // grant, so the progress is idle instead of waiting.
             f.registrationDenied = true;
         },
         routing, Phase::approvalNeeded, "", 1, Grant::idle},
        {"helper unreachable",
         [](FakeInstaller& f) {
             f.afterInstall = DriverInstaller::Status::failed("No answer.");
             // This flag turns a failed status into a request for approval. The sentence "No
             // answer." is then not shown, which is why the row expects an empty failure message.
             f.helperUnreachable = true;
         },
         routing, Phase::approvalNeeded, "", 1, Grant::waiting},
        {"helper unreachable while already enabled",
         [](FakeInstaller& f) {
             f.afterInstall = DriverInstaller::Status::failed("No answer.");
             f.helperUnreachable = true;
             // The helper is enabled already, so there is no approval left to wait for and the
             // progress stays idle.
             f.daemonEnabled = true;
         },
         routing, Phase::approvalNeeded, "", 1, Grant::idle},
        {"installed but the device never appears",
         [](FakeInstaller& f) { f.afterInstall = {InstallKind::reloadPending, {}}; }, routing,
         Phase::failed,
         "The driver was installed, but the audio server hasn't loaded it yet. Restarting your "
         "computer finishes the job.",
         1, Grant::idle},
        {"installed and the device appears in time",
         [](FakeInstaller& f) {
             f.afterInstall = {InstallKind::reloadPending, {}};
             f.deviceAppearsAfter = 5;
         },
         routing, Phase::installed, "", 1, Grant::idle},
        {"reload pending before: the device appears, nothing installed",
         [](FakeInstaller& f) {
             f.status = {InstallKind::reloadPending, {}};
             // A pending reload whose device is already there counts as finished, so the attempt
             // ends at once without an install. The next row has no device and installs.
             f.devicePresent = true;
         },
         routing, Phase::installed, "", 0, Grant::idle},
        {"reload pending before: no device, so it installs",
         [](FakeInstaller& f) { f.status = {InstallKind::reloadPending, {}}; }, routing,
         Phase::installed, "", 1, Grant::idle},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Assigned in place on purpose: the host of the previous row's model, which lives until
        // make() replaces it, points at this same object.
        fake = FakeInstaller{};
        installedCalls = 0;
        phaseAtCallback.reset();
        // Runs before make(), so the model finds the arranged state from its construction on.
        c.arrange(fake);
        auto& m = make(c.reason);
        m.run();
        // Only a confirmation ends at once; anything the helper does takes its time.
        EXPECT_EQ(m.phase() == Phase::working, c.installs > 0);
        settle();
        EXPECT_EQ(m.phase(), c.phase) << m.phaseName().toStdString();
        EXPECT_EQ(m.failureMessage(), QString::fromUtf8(c.failure));
        EXPECT_EQ(fake.installs, c.installs);
        EXPECT_EQ(m.grantProgress(), c.grant);
        // Exactly one notification for an attempt that ends installed, none for the other phases.
        EXPECT_EQ(installedCalls, c.phase == Phase::installed ? 1 : 0);
        if (installedCalls > 0) {
            EXPECT_EQ(phaseAtCallback, Phase::installed);
        }
        EXPECT_TRUE(m.statusDetail().isEmpty()) << m.statusDetail().toStdString();
    }
}

TEST_F(DriverInstallModelTest, OpeningRefreshesTheStatusButInstallsNothing) {
    auto& m = make();
    settle();
    // Exactly one refresh after 60 s: opening asks once and does not keep asking.
    EXPECT_EQ(fake.refreshes, 1);
    EXPECT_EQ(fake.installs, 0);
    EXPECT_EQ(m.phase(), Phase::ready);
}

TEST_F(DriverInstallModelTest, ASecondPressWhileWorkingJoinsTheFirstAttempt) {
    auto& m = make();
    m.run();
    // No virtual time passes between the two calls, so the first install is certainly still under
    // way.
    m.run();
    settle();
    EXPECT_EQ(fake.installs, 1);
    EXPECT_EQ(installedCalls, 1);
}

TEST_F(DriverInstallModelTest, TryAgainAfterAFailureRunsANewAttempt) {
    fake.afterInstall = DriverInstaller::Status::failed("Disk full.");
    auto& m = make();
    m.run();
    settle();
    ASSERT_EQ(m.phase(), Phase::failed);
    fake.afterInstall = {InstallKind::installed, {}};
    m.run();
    // Checked before the clock moves: the old sentence has to go when the new attempt starts, not
    // when it ends.
    EXPECT_TRUE(m.failureMessage().isEmpty());
    settle();
    EXPECT_EQ(m.phase(), Phase::installed);
    EXPECT_EQ(fake.installs, 2);
}

TEST_F(DriverInstallModelTest, SlowHelperReplacesOnlyTheSentenceShownWhileItStarts) {
    // Long enough for the install to be still running when the slow notice falls due.
    fake.installSeconds = 15;
    auto& m = make();
    m.run();
    EXPECT_EQ(m.statusDetail(), QStringLiteral("Installing the Tavrin audio driver…"));
    // The checks at 9.5 s and 10.5 s enclose the moment of the notice, so a change to its delay
    // beyond that second breaks this test.
    settle(9.5);
    EXPECT_EQ(m.statusDetail(), QStringLiteral("Installing the Tavrin audio driver…"));
    settle(1);
    EXPECT_EQ(m.statusDetail(),
              QStringLiteral("Still working. The system is taking longer than usual to start "
                             "Tavrin's installer…"));
    settle();
    EXPECT_EQ(m.phase(), Phase::installed);
}

TEST_F(DriverInstallModelTest, AFastInstallNeverShowsTheSlowNotice) {
    fake.afterInstall = {InstallKind::reloadPending, {}};
    // The install returns at 1 s and the device appears at 21 s, so at 12 s the model is waiting
    // for the device and the helper is no longer what takes the time.
    fake.deviceAppearsAfter = 20;
    auto& m = make();
    m.run();
    settle(12);
    // Past the notice's time, but the install returned: the reload sentence stays.
    EXPECT_EQ(m.statusDetail(), QStringLiteral("Waiting for the audio server to load the driver…"));
    settle();
    EXPECT_EQ(m.phase(), Phase::installed);
}

TEST_F(DriverInstallModelTest, ZeroDeviceWaitTestsOnceAndFails) {
    fake.afterInstall = {InstallKind::reloadPending, {}};
    // The device would appear at 1.5 s, half a second after the install returns. With no waiting
    // time the single test at 1 s finds nothing and the attempt fails there.
    fake.deviceAppearsAfter = 0.5;
    auto& m = make();
    m.deviceWaitTimeout = 0;
    m.run();
    settle(1);
    EXPECT_EQ(m.phase(), Phase::failed);
}

// The window's poll continues the install by itself once the user approved the helper.
TEST_F(DriverInstallModelTest, ApprovalGrantedLaterContinuesTheInstall) {
    fake.afterInstall = {InstallKind::needsApproval, {}};
    auto& m = make();
    // This only permits polling. The poll itself begins once the attempt reaches approvalNeeded,
    // so it can be switched on before run().
    m.setApprovalPollActive(true);
    m.run();
    settle(2);
    ASSERT_EQ(m.phase(), Phase::approvalNeeded);
    EXPECT_EQ(m.grantProgress(), Grant::waiting);
    EXPECT_TRUE(m.isPolling());
    settle(4);
    EXPECT_EQ(fake.installs, 1) << "nothing retried before the approval";
    fake.daemonEnabled = true;
    // Changed along with the approval, because the second install would otherwise report
    // needsApproval again and land back in the same phase.
    fake.afterInstall = {InstallKind::installed, {}};
    // The granted state is brief, so the clock moves just past one poll to see it and then by
    // another 0.01 s to see the retry begin. A larger first step would skip over it.
    settle(1.01);
    EXPECT_EQ(m.grantProgress(), Grant::granted);
    settle(0.01);
    EXPECT_EQ(m.phase(), Phase::working);
    settle();
    EXPECT_EQ(m.phase(), Phase::installed);
    EXPECT_EQ(fake.installs, 2);
    EXPECT_EQ(installedCalls, 1);
}

TEST_F(DriverInstallModelTest, NoPollWithoutTheWindowOrWithTheHelperAlreadyEnabled) {
    fake.afterInstall = {InstallKind::needsApproval, {}};
    auto& m = make();
    m.run();
    settle(2);
    ASSERT_EQ(m.phase(), Phase::approvalNeeded);
    EXPECT_FALSE(m.isPolling());
    // With no poll running, a whole minute with the helper enabled changes nothing.
    fake.daemonEnabled = true;
    settle();
    EXPECT_EQ(m.phase(), Phase::approvalNeeded) << "a closed window continues nothing";
    // Switching the poll on now does not start it either, since the helper's state is looked at
    // first and there is no change left to wait for.
    m.setApprovalPollActive(true);
    EXPECT_FALSE(m.isPolling()) << "already enabled: the user retries";
}

TEST_F(DriverInstallModelTest, ClosingTheWindowStopsTheApprovalPoll) {
    fake.afterInstall = {InstallKind::needsApproval, {}};
    auto& m = make();
    m.setApprovalPollActive(true);
    m.run();
    settle(2);
    ASSERT_TRUE(m.isPolling());
    m.setApprovalPollActive(false);
    EXPECT_FALSE(m.isPolling());
    // The approval comes after the poll has stopped, so the install count must stay at the one
    // from the button.
    fake.daemonEnabled = true;
    settle();
    EXPECT_EQ(fake.installs, 1);
    EXPECT_EQ(m.phase(), Phase::approvalNeeded);
}

// Expected wording for one reason; hasNote tells whether a note about what follows the install is
// shown at all.
struct TextCase {
    Reason reason;
    const char* title;
    const char* button;
    bool hasNote;
};

TEST(DriverInstallReasonTest, EachReasonNamesItsWindowAndButton) {
    // Only the reinstall has no afterwards note, although it is opened from the settings just like
    // the first row, so the flag and not the kind decides.
    const std::vector<TextCase> cases = {
        {Reason::settings(false), "Install the Audio Driver", "Install Driver", true},
        {Reason::settings(true), "Reinstall the Audio Driver", "Reinstall Driver", false},
        {Reason::of(RKind::audiophileMode), "Install the Audio Driver", "Install Driver", true},
        {Reason::of(RKind::routing), "Install the Audio Driver", "Install Driver", true},
        {Reason::of(RKind::update), "Update the Audio Driver", "Update Driver", true},
        {Reason::of(RKind::repair), "Repair the Audio Driver", "Repair Driver", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason.text());
        EXPECT_EQ(c.reason.title(), QString::fromUtf8(c.title));
        EXPECT_EQ(c.reason.buttonTitle(), QString::fromUtf8(c.button));
        EXPECT_EQ(!c.reason.afterwardsNote().isEmpty(), c.hasNote);
        EXPECT_FALSE(c.reason.explanation().isEmpty());
        EXPECT_FALSE(c.reason.successMessage().isEmpty());
    }
    // The reinstall flag takes part in equality; comparing kinds alone would treat these two as
    // the same reason.
    EXPECT_NE(Reason::settings(true), Reason::settings(false));
}

} // namespace
} // namespace tavrin::test
