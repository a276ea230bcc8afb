// The driver installer's state machine against an in-process helper and a simulated
// service manager, on virtual time.
#include "installer/DriverInstaller.h"

#include "platform/audio/PluginLocation.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/log/Log.h"
#include "support/VersionComparison.h"

#include <QTemporaryDir>
#include <fstream>
#include <gtest/gtest.h>

namespace tavrin::test {
namespace {

namespace fs = std::filesystem;
using platform::dispatch::Seconds;
using Kind = DriverInstaller::Status::Kind;
using S = ServiceManager::Status;

// Writes a manifest and nothing else: no signature and no plug-in files, which is enough for code
// that reads the version. Calling it on an existing bundle truncates the old manifest, so going
// from 1.0 to 2.0 needs no cleanup first. The stream is a temporary, closed at the end of its
// statement, so the file is complete when the function returns. The version goes into the JSON
// unescaped.
void writeBundle(const fs::path& bundle, const std::string& version) {
    fs::create_directories(bundle / "Contents");
    std::ofstream(bundle / platform::audio::kBundleManifestPath)
        << R"({"identifier":"com.quarrowhill.tavrin.driver","version":")" << version
        << R"(","files":{}})";
}

class DriverInstallerTest : public ::testing::Test {
protected:
    DriverInstallerTest() {
        // From here on, work on the main queue waits for a test to pump time_. Installers have to
        // be made after this, which holds because make() is called from test bodies.
        platform::dispatch::mainQueue().setScheduler(&time_);
        writeBundle(shipped_, "2.0");
        // Enabled is the starting point so that install and uninstall go straight to the helper;
        // the registration tests set another status themselves.
        services_->setStatus(S::enabled);
    }
    // The destructor's body runs before the members are destroyed, so the global queue lets go of
    // time_ while it still exists and the next test starts without a dangling scheduler.
    ~DriverInstallerTest() override { platform::dispatch::mainQueue().setScheduler(nullptr); }

    // The two lambdas read the fixture's fields whenever they are called, so a test can change
    // devicePresent_ after construction and see the next probe follow. They capture this, so the
    // installer must not outlive the fixture. The transport and service manager are shared, which
    // lets tests script and count on the very objects the installer uses.
    std::unique_ptr<DriverInstaller> make() {
        DriverInstaller::Dependencies deps;
        deps.transport = transport_;
        deps.serviceManager = services_;
        deps.installRoot = root_;
        deps.bundledDriverPath = shipped_;
        deps.devicePresent = [this] {
            return devicePresent_;
        };
        deps.serverNeedsDriver = [this] {
            return serverNeedsDriver_;
        };
        auto installer = std::make_unique<DriverInstaller>(deps);
        // The registration tests count on this second: a repair continues 1 s after unregistering,
        // and five re-registration tries have four pauses between them, 4 s in total.
        installer->registrationSettleDelay = 1.0;
        return installer;
    }
    fs::path installed() const {
        return root_ / platform::audio::kPluginFolder / platform::audio::kPluginBundleName;
    }
    // A helper that installs by writing the shipped version, as the real one would.
    HelperCall installsShipped() {
        // Disk and device change before the reply is returned, so the refresh that follows a
        // successful answer already finds version 2.0 and a present device.
        writeBundle(installed(), "2.0");
        devicePresent_ = true;
        return HelperCall::replied(true, "Tavrin driver installed and audio server reloaded.");
    }
    // Runs what is due now without moving the clock. Retry pauses and reply timeouts stay pending
    // until a test calls time_.advance().
    void settle() { time_.runPending(); }
    std::vector<std::string> lines() const { return log_.messages("driver-installer"); }
    std::string request(std::size_t i) const {
        return helper::encodeRequest(transport_->requests().at(i));
    }

    platform::dispatch::VirtualTimeScheduler time_;
    platform::log::CapturingSink log_;
    // Has to stand before root_ and shipped_, whose initialisers read its path: members are
    // initialised in the order they are declared.
    QTemporaryDir temp_;
    fs::path root_ = fs::path(temp_.path().toStdString()) / "root";
    fs::path shipped_ = fs::path(temp_.path().toStdString()) / "app/lib/tavrin/TavrinDriver.driver";
    std::shared_ptr<InProcessHelperTransport> transport_ =
        std::make_shared<InProcessHelperTransport>();
    std::shared_ptr<SimulatedServiceManager> services_ =
        std::make_shared<SimulatedServiceManager>();
    // With both defaults and an empty plug-in folder, a new installer reports notInstalled.
    bool devicePresent_ = false;
    bool serverNeedsDriver_ = true;
};

// --- Status and detection -------------------------------------------------------------

struct ProbeCase {
    bool device;
    const char* installedVersion; // nullptr: no bundle in the plug-in folder
    Kind expected;
    bool outdated;
};

// The device decides first: present means installed even without a bundle, while a bundle without
// a device means a reload is pending. A driver counts as outdated just when the device is there
// and the version is lower, so 1.0 without a device is not outdated. Components compare as
// numbers: 1.9.9 is below 2.0, 2.0.0 equals it, and 10.0 is above it although it would sort before
// it as text.
TEST_F(DriverInstallerTest, ProbeReadsTheDeviceThenTheFolderAndComparesVersions) {
    const ProbeCase cases[] = {
        {true, nullptr, Kind::installed, false},     {false, "1.0", Kind::reloadPending, false},
        {false, nullptr, Kind::notInstalled, false}, {true, "1.9.9", Kind::installed, true},
        {true, "2.0", Kind::installed, false},       {true, "2.0.0", Kind::installed, false},
        {true, "10.0", Kind::installed, false},
    };
    for (const auto& c : cases) {
        // The installer probes while it is constructed, so folder and device must be in place
        // before make(). Clearing the folder keeps one case's version from leaking into a
        // following case that has none.
        fs::remove_all(installed());
        if (c.installedVersion)
            writeBundle(installed(), c.installedVersion);
        devicePresent_ = c.device;
        auto installer = make();
        EXPECT_EQ(installer->status().kind, c.expected) << c.installedVersion;
        EXPECT_EQ(installer->installedDriverIsOutdated(), c.outdated) << c.installedVersion;
    }
    // One status line is logged per construction, so index 3 belongs to the fourth case, the one
    // with 1.9.9 installed.
    EXPECT_EQ(lines().at(3), "Driver status: installed (outdated — bundled driver is newer)");
}

TEST_F(DriverInstallerTest, AServerThatMakesItsOwnDevicesNeedsNoDriverAndSaysSo) {
    // An old bundle left on disk and no device listed yet: neither matters there.
    writeBundle(installed(), "1.0");
    // Set before make() because the first probe happens there. With the default true, the same
    // disk and device state would give reloadPending, as the 1.0 case of the probe test shows.
    serverNeedsDriver_ = false;
    auto installer = make();
    EXPECT_EQ(installer->status().kind, Kind::installed);
    EXPECT_FALSE(installer->installedDriverIsOutdated());
    EXPECT_EQ(lines().back(),
              "Driver status: none needed (the audio server makes Tavrin's devices itself)");
}

TEST_F(DriverInstallerTest, AnUnreadableVersionNeverCountsAsOutdated) {
    devicePresent_ = true;
    fs::create_directories(installed() / "Contents");
    // The version is a JSON number where a text is expected, so there is nothing to compare with
    // 2.0, and the answer falls on the side of not outdated.
    std::ofstream(installed() / platform::audio::kBundleManifestPath) << R"({"version":3})";
    EXPECT_FALSE(make()->installedDriverIsOutdated());
}

TEST_F(DriverInstallerTest, ARefreshThatFindsTheSameStatusNotifiesNobody) {
    auto installer = make();
    int notified = 0;
    // Connected after make(), so the probe during construction is not counted. The first refresh
    // finds notInstalled again and stays silent; the second finds the device and emits once.
    QObject::connect(installer.get(), &DriverInstaller::statusChanged, [&] { ++notified; });
    installer->refreshStatus();
    EXPECT_EQ(notified, 0);
    devicePresent_ = true;
    installer->refreshStatus();
    EXPECT_EQ(notified, 1);
}

// Legs 0 and 2 depend on the plug-in and legs 1 and 3 do not. With no leg known the second
// argument decides, inverted: true gives false and false gives true. The removal tests rest on the
// same split when they expect onboarding to be reset.
TEST(DriverInstallerStatic, CaptureLegsThatDependOnThePlugIn) {
    EXPECT_TRUE(DriverInstaller::captureLegUsesDriver(0, true));
    EXPECT_FALSE(DriverInstaller::captureLegUsesDriver(1, true));
    EXPECT_TRUE(DriverInstaller::captureLegUsesDriver(2, true));
    EXPECT_FALSE(DriverInstaller::captureLegUsesDriver(3, true));
    EXPECT_FALSE(DriverInstaller::captureLegUsesDriver(std::nullopt, true));
    EXPECT_TRUE(DriverInstaller::captureLegUsesDriver(std::nullopt, false));
}

TEST(VersionCompare, OrdersVersionTexts) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    // Missing components count as zero, so 1.0 equals 1.0.0. Runs of digits compare as numbers,
    // which puts 10 above 9, beta2 below beta10, and makes 007 equal 7. An underscore separates
    // like a dot, and letters compare in order. The result has to be exactly -1, 0 or 1, since the
    // test checks for equality and not for the sign.
    const Case cases[] = {
        {"1.0", "1.0.0", 0}, {"1.10", "1.9", 1},  {"1.0-beta2", "1.0-beta10", -1},
        {"2", "1.99.99", 1}, {"1_2", "1.2", 0},   {"1.0.1", "1.0", 1},
        {"007", "7", 0},     {"1.0b", "1.0a", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(compareVersions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

// --- Installing through the helper ----------------------------------------------------

TEST_F(DriverInstallerTest, AnInstallThatTheHelperAnswersRefreshesTheStatus) {
    auto installer = make();
    transport_->setHandler([this](const helper::HelperRequest&) { return installsShipped(); });
    bool done = false;
    installer->install([&] { done = true; });
    settle();
    EXPECT_TRUE(done);
    ASSERT_EQ(transport_->requests().size(), 1u);
    EXPECT_EQ(transport_->requests()[0],
              helper::HelperRequest(helper::InstallDriverRequest{shipped_.string()}));
    EXPECT_EQ(installer->status().kind, Kind::installed);
    EXPECT_EQ(installer->lastMessage(), "Tavrin driver installed and audio server reloaded.");
    EXPECT_TRUE(installer->signatureVerified());
    // The clock has not moved: an answered install completes without waiting on any timer.
    EXPECT_EQ(time_.now(), 0.0);
}

TEST_F(DriverInstallerTest, ARefusalBecomesTheFailureAndTheSignatureIsNotClaimed) {
    auto installer = make();
    // The helper's sentence becomes the failure text unchanged, and the log adds its own prefix.
    // The signature counts as verified after a successful reply, so a refusal must leave it false.
    transport_->script(HelperCall::replied(false, "Driver signature rejected: x is a hard link"));
    installer->install();
    settle();
    EXPECT_EQ(installer->status(),
              DriverInstaller::Status::failed("Driver signature rejected: x is a hard link"));
    EXPECT_FALSE(installer->signatureVerified());
    EXPECT_EQ(lines().back(), "Helper failure: Driver signature rejected: x is a hard link");
}

TEST_F(DriverInstallerTest, ConnectionFailuresAreRetriedAfterGrowingPauses) {
    auto installer = make();
    for (int i = 0; i < 3; ++i)
        transport_->script(HelperCall::connectionFailed());
    // Scripted answers are used up before the handler is asked: requests one to three fail to
    // connect and the fourth gets the successful reply.
    transport_->setHandler([this](const helper::HelperRequest&) { return installsShipped(); });
    installer->install();
    settle();
    const double pauses[] = {0.7, 1.4, 2.1};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(transport_->requests().size(), i + 1);
        // Each pause is 0.7 s times the attempt number and is probed from both sides. In the first
        // round the count is still 1 after 0.699999 s and has to be 2 a microsecond later, which
        // the next round's first check confirms.
        time_.advance(Seconds(pauses[i] - 1e-6));
        EXPECT_EQ(transport_->requests().size(), i + 1) << "retried early";
        time_.advance(Seconds(1e-6));
    }
    EXPECT_EQ(transport_->requests().size(), 4u);
    EXPECT_EQ(installer->status().kind, Kind::installed);
    const auto l = lines();
    EXPECT_NE(
        std::find(l.begin(), l.end(), "Helper unreachable (attempt 3/4); retrying after backoff"),
        l.end());
}

TEST_F(DriverInstallerTest, FourConnectionFailuresReportTheHelperUnreachable) {
    auto installer = make();
    installer->install();
    // With neither script nor handler the transport reports failed connections. The three pauses
    // take 4.2 s, so after 10 s a fifth attempt would have shown up in the count.
    time_.advance(Seconds(10));
    EXPECT_EQ(transport_->requests().size(), 4u);
    EXPECT_EQ(installer->status(),
              DriverInstaller::Status::failed(DriverInstaller::kUnreachableMessage));
    EXPECT_TRUE(installer->lastFailureWasHelperUnreachable());
}

TEST_F(DriverInstallerTest, ALateReplyIsDroppedAndTheShippedVersionOnDiskCountsAsSuccess) {
    auto installer = make();
    transport_->script(std::nullopt); // silent
    installer->install();
    settle();
    // Written after the request went out, so the new version is found by the check at the timeout
    // and not by an earlier probe.
    writeBundle(installed(), "2.0"); // the helper finished but its answer got lost
    devicePresent_ = true;
    // The reply timeout is 30 s. When it expires the installer compares the version on disk with
    // the shipped one; 2.0 matches 2.0, so the silence ends as a success without a registration
    // repair. No reply was read, hence the empty message and the unclaimed signature.
    time_.advance(Seconds(30));
    EXPECT_EQ(installer->status().kind, Kind::installed);
    EXPECT_EQ(installer->lastMessage(), "");
    EXPECT_FALSE(installer->signatureVerified());
    // The flight has already ended, so this refusal must have no effect; were it accepted, the
    // last message would become "late".
    EXPECT_TRUE(transport_->answerLate(HelperCall::replied(false, "late")));
    settle();
    EXPECT_EQ(installer->lastMessage(), "");
    EXPECT_EQ(services_->unregistrations, 0);
}

TEST_F(DriverInstallerTest, ATimeoutWithAnOlderPlugInOnDiskRepairsTheRegistrationAndSendsAgain) {
    writeBundle(installed(), "1.0");
    devicePresent_ = true;
    // Without automatic approval the new registration would stop at waiting for the user, and the
    // second request would not be sent.
    services_->approvesAutomatically = true;
    auto installer = make();
    transport_->script(std::nullopt);
    transport_->setHandler([this](const helper::HelperRequest&) { return installsShipped(); });
    installer->install();
    // The timeout finds 1.0 on disk where 2.0 is shipped, so the install has not happened. The
    // installer takes that as a broken registration and unregisters the daemon; registering and
    // sending again follow after the settle pause.
    time_.advance(Seconds(30));
    EXPECT_EQ(services_->unregistrations, 1);
    EXPECT_TRUE(installer->didAttemptRegistrationRepair());
    time_.advance(Seconds(1)); // the settle pause before re-registering
    EXPECT_EQ(transport_->requests().size(), 2u);
    EXPECT_EQ(installer->status().kind, Kind::installed);
    EXPECT_FALSE(installer->installedDriverIsOutdated());
    EXPECT_FALSE(installer->didAttemptRegistrationRepair()); // the helper answered
}

TEST_F(DriverInstallerTest, ASecondSilenceAfterARepairIsReportedWithoutAnotherRepair) {
    services_->approvesAutomatically = true;
    auto installer = make();
    transport_->script(std::nullopt);
    transport_->script(std::nullopt);
    installer->install();
    // The time adds up as 30 s of silence, 1 s of settling after the repair and another 30 s of
    // silence for the repeated request. The second timeout ends in the failure because a repair
    // has been attempted already.
    time_.advance(Seconds(61));
    EXPECT_EQ(installer->status(),
              DriverInstaller::Status::failed(DriverInstaller::kNoResponseMessage));
    EXPECT_EQ(services_->unregistrations, 1);

    transport_->script(std::nullopt);
    // The record of the repair outlives the failed install, since it is cleared when the helper
    // answers and it has not. This new install therefore fails after its first timeout, and the
    // count of unregistrations stays at 1.
    installer->install();
    time_.advance(Seconds(31));
    EXPECT_EQ(services_->unregistrations, 1);
    EXPECT_EQ(lines().back(), DriverInstaller::kNoResponseMessage);
    EXPECT_EQ(installer->status(),
              DriverInstaller::Status::failed(DriverInstaller::kNoResponseMessage));
}

TEST_F(DriverInstallerTest, ConcurrentInstallsShareOneFlight) {
    auto installer = make();
    transport_->script(std::nullopt);
    int completions = 0;
    installer->install([&] { ++completions; });
    // The first request is left unanswered, so this call joins a flight that is still open. It
    // sends nothing of its own, yet its callback must run when the shared answer arrives.
    installer->install([&] { ++completions; });
    settle();
    EXPECT_TRUE(installer->isInstalling());
    // The argument is evaluated first, so bundle and device are in place before the reply reaches
    // the installer.
    EXPECT_TRUE(transport_->answerLate(installsShipped()));
    settle();
    EXPECT_EQ(completions, 2);
    EXPECT_EQ(transport_->requests().size(), 1u);
    EXPECT_FALSE(installer->isInstalling());
}

TEST_F(DriverInstallerTest, AMissingShippedCopyIsReportedWithoutCallingTheHelper) {
    fs::remove_all(shipped_);
    auto installer = make();
    installer->install();
    settle();
    // The daemon is enabled here, so nothing but the missing copy can have kept the request from
    // being sent.
    EXPECT_TRUE(transport_->requests().empty());
    EXPECT_EQ(installer->status(),
              DriverInstaller::Status::failed(DriverInstaller::kMissingCopyMessage));
}

// --- Removing -------------------------------------------------------------------------

struct FakeAppState {
    std::optional<int> leg;
    bool enabled = true;
    bool completedOnboarding = true;
    // The callbacks point into this object, so it must stay in place and outlive the uninstall it
    // is passed to. An uninstall reads the leg, switches processing off and on through the setter,
    // and clears onboarding through the last one.
    DriverInstaller::AppStateAccess access() {
        return {[this] { return leg; }, [this] { return enabled; },
                [this](bool on) { enabled = on; },
                [this](bool done) {
                    completedOnboarding = done;
                }};
    }
};

TEST_F(DriverInstallerTest, UninstallWithTheDaemonNotEnabledOnlyRefreshes) {
    services_->setStatus(S::notRegistered);
    auto installer = make();
    installer->uninstall();
    settle();
    EXPECT_TRUE(transport_->requests().empty());
    // An uninstall does not register the daemon just to remove something through it.
    EXPECT_EQ(services_->registrations, 0);
}

TEST_F(DriverInstallerTest, AnUninstallThatCannotReachTheHelperSaysSoWhileThePlugInRemains) {
    services_->setStatus(S::notRegistered);
    for (const auto kind :
         {DriverInstaller::Status::Kind::installed, DriverInstaller::Status::Kind::notInstalled}) {
        auto installer = make();
        // Replaces the probe's result, so the two rounds differ in nothing but whether a plug-in
        // remains. If it does, the user learns that the helper was out of reach; if not, the
        // message stays empty.
        installer->installProbeOverride = [kind] {
            return DriverInstaller::Status{kind, {}};
        };
        installer->uninstall();
        settle();
        EXPECT_EQ(installer->lastMessage(), kind == DriverInstaller::Status::Kind::installed
                                                ? std::string(DriverInstaller::kUnreachableMessage)
                                                : std::string())
            << "nothing to remove needs no sentence";
    }
}

TEST_F(DriverInstallerTest, ARemovalOnThePlugInsLegResetsOnboardingOnlyAfterSuccess) {
    struct Case {
        std::optional<int> leg;
        bool succeeds;
        bool onboardingAfter;
        bool enabledAfter;
    };
    const Case cases[] = {
        {2, true, false, false}, // loopback leg: setup must run again
        {0, true, false, false}, // shared-memory leg
        {1, true, true, false},  // process tap: onboarding stays
        {2, false, true, true},  // failed: processing back on, onboarding untouched
    };
    for (const auto& c : cases) {
        auto installer = make();
        // Both flags start out true. Processing goes off for the removal and stays off after any
        // success, also on leg 1; a failure turns it back on. Onboarding is cleared when the
        // removal succeeded and the leg depends on the plug-in, so leg 2 with a failed removal
        // keeps it.
        FakeAppState app{c.leg};
        transport_->script(
            HelperCall::replied(c.succeeds, c.succeeds ? "removed" : "Remove failed: busy"));
        installer->uninstall(app.access());
        settle();
        EXPECT_EQ(app.completedOnboarding, c.onboardingAfter) << c.leg.value_or(-1);
        EXPECT_EQ(app.enabled, c.enabledAfter) << c.leg.value_or(-1);
    }
}

TEST_F(DriverInstallerTest, AnUninstallThatTimesOutRestoresProcessingWithoutRepair) {
    auto installer = make();
    FakeAppState app{0};
    transport_->script(std::nullopt);
    installer->uninstall(app.access());
    settle();
    // Processing is already off while the helper's answer is outstanding, so the timeout path has
    // to turn it back on. In contrast to an install, a silent uninstall does not touch the
    // registration.
    EXPECT_FALSE(app.enabled);
    time_.advance(Seconds(30));
    EXPECT_TRUE(app.enabled);
    EXPECT_TRUE(app.completedOnboarding);
    EXPECT_EQ(services_->unregistrations, 0);
    EXPECT_EQ(installer->lastMessage(), DriverInstaller::kNoResponseMessage);
}

// --- Registration ---------------------------------------------------------------------

TEST_F(DriverInstallerTest, ARegistrationWaitingForApprovalAsksTheUserThenReassertsOnce) {
    services_->setStatus(S::notRegistered);
    auto installer = make();
    installer->install();
    settle();
    EXPECT_EQ(installer->status().kind, Kind::needsApproval);
    EXPECT_EQ(services_->settingsOpened, 1);
    EXPECT_TRUE(installer->registrationNeedsReassertion());
    EXPECT_TRUE(transport_->requests().empty());

    // Approval is still outstanding: the settings are opened once more, but no further
    // registration is made, or the count at the end would exceed 2.
    installer->install();
    settle();
    EXPECT_EQ(installer->lastMessage(), DriverInstaller::kApprovalMessage);
    EXPECT_EQ(services_->settingsOpened, 2);

    services_->approve();
    transport_->setHandler([this](const helper::HelperRequest&) { return installsShipped(); });
    installer->install();
    settle();
    EXPECT_FALSE(installer->registrationNeedsReassertion());
    EXPECT_EQ(services_->registrations, 2); // the first one, then the re-assertion
    EXPECT_EQ(installer->status().kind, Kind::installed);
}

TEST_F(DriverInstallerTest, ARefusedRegistrationMarksItDenied) {
    services_->setStatus(S::notFound);
    // A registration the system refuses is read as approval still missing, so the status becomes
    // needsApproval rather than failed, and the denial is remembered separately.
    services_->failingRegistrations = 1;
    auto installer = make();
    installer->install();
    settle();
    EXPECT_TRUE(installer->lastRegistrationWasDenied());
    EXPECT_EQ(installer->status().kind, Kind::needsApproval);
    EXPECT_EQ(
        lines().back(),
        "Daemon register failed (likely awaiting approval): The operation couldn't be completed. "
        "Operation not permitted");
}

TEST_F(DriverInstallerTest, AReassertionThatIsAlwaysRefusedGivesUpAfterFiveTriesAndProceeds) {
    auto installer = make();
    // The first call sees the pending approval and notes that the registration has to be asserted
    // again. The second call finds the daemon enabled and acts on that note, so both statuses have
    // to be set in this order.
    services_->setStatus(S::requiresApproval);
    bool result = false;
    installer->ensureDaemonRegistered([&](bool ok) { result = ok; });
    services_->setStatus(S::enabled);
    services_->failingRegistrations = 5;
    bool proceeded = false;
    installer->ensureDaemonRegistered([&](bool ok) { proceeded = ok; });
    // Tries fall at 0, 1, 2, 3 and 4 s. Just before 4 s the fifth is still to come; once it fails
    // too, the callback gets true because the daemon is enabled anyway.
    time_.advance(Seconds(4 - 1e-6));
    EXPECT_FALSE(proceeded);
    time_.advance(Seconds(1e-6));
    EXPECT_TRUE(proceeded);
    EXPECT_FALSE(result);
    EXPECT_EQ(services_->registrations, 5);
    EXPECT_EQ(lines().back(),
              "Post-approval re-register never accepted — proceeding on the enabled status");
}

TEST_F(DriverInstallerTest, ReRegistrationMakesAtLeastOneTry) {
    services_->setStatus(S::notRegistered);
    auto installer = make();
    // A limit of zero is raised to one try. Two refusals are lined up: one for that try and one
    // for the regular registration it falls back to.
    installer->registrationSettleAttempts = 0;
    services_->failingRegistrations = 2;
    // Starts out true so that the final false can have come from nowhere but the callback.
    bool result = true;
    installer->reRegisterAfterRepair([&](bool ok) { result = ok; });
    time_.advance(Seconds(1));
    // One try, then the regular registration (whose try fails too).
    EXPECT_EQ(services_->registrations, 2);
    EXPECT_FALSE(result);
}

} // namespace
} // namespace tavrin::test
