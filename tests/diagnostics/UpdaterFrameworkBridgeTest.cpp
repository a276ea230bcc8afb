/*
 * Plays the update framework by hand and checks what an UpdaterFrameworkBridge makes of its calls.
 * The bridge reads the channel and the feed parameters from the fixture through callbacks and
 * hands each new state to a third callback, which appends it to a list. A test therefore changes
 * fixture fields, calls the delegate that the bridge registered, and looks at the answers or at
 * the list. The two tests at the end need no bridge: they check how a usage age becomes a bucket
 * and which feed parameters are sent.
 */
#include "support/UpdaterFrameworkBridge.h"

#include "support/Updater.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

/// A framework the test drives by hand.
class SimulatedFramework : public UpdateFramework {
public:
    // Keeping the delegate lets a test report findings and aborts as the framework would.
    void start(UpdateFrameworkDelegate* d) override { delegate = d; }
    bool canCheckForUpdates() const override { return canCheck; }
    void checkForUpdates() override { ++checks; }
    void setAutomaticallyChecksForUpdates(bool automatic) override { this->automatic = automatic; }

    UpdateFrameworkDelegate* delegate = nullptr;
    bool canCheck = true;
    int checks = 0;
    bool automatic = false;
};

struct BridgeTest : ::testing::Test {
    BridgeTest() {
        // The raw pointer has to be taken before the move, since ownership passes to the bridge
        // and `owned` is null afterwards.
        auto owned = std::make_unique<SimulatedFramework>();
        framework = owned.get();
        bridge = std::make_unique<UpdaterFrameworkBridge>(
            [this] { return channel; }, [this] { return parameters; },
            [this](const UpdateState& state) { results.push_back(state); }, std::move(owned));
    }

    UpdateChannel channel = UpdateChannel::stable;
    FeedParameters parameters;
    std::vector<UpdateState> results;
    // Not owned here, so it must not be used once `bridge` is destroyed.
    SimulatedFramework* framework = nullptr;
    // Declared last so that it is destroyed first, while the fields its callbacks refer to still
    // exist.
    std::unique_ptr<UpdaterFrameworkBridge> bridge;
};

TEST_F(BridgeTest, FeedAddressFollowsTheChannelWithoutRecreatingTheBridge) {
    ASSERT_NE(framework->delegate, nullptr); // started during construction
    EXPECT_TRUE(framework->delegate->feedURLString().endsWith(QStringLiteral("/appcast.xml")));
    // The callback reads this field anew on each request, so the next address changes without a
    // new bridge.
    channel = UpdateChannel::beta;
    EXPECT_TRUE(framework->delegate->feedURLString().endsWith(QStringLiteral("/appcast-beta.xml")));
    parameters =
        updateFeedParameters(QStringLiteral("6.1"), QStringLiteral("x86_64"), std::nullopt);
    EXPECT_EQ(framework->delegate->feedParameters(true), parameters);
}

TEST_F(BridgeTest, FindingsBecomeStatesAndAbortsFollowTheirCodes) {
    UpdateFrameworkRelease release;
    release.version = QStringLiteral("210");
    release.displayVersion = QStringLiteral("2.1");
    release.fileURL = QUrl(QStringLiteral("https://x.example/a"));
    release.contentLength = 5;
    release.fullReleaseNotesURL = QUrl(QStringLiteral("https://x.example/full"));
    release.signatureVerified = true;
    framework->delegate->didFindValidUpdate(release);
    framework->delegate->didNotFindUpdate();
    // Finding nothing is reported twice, by didNotFindUpdate and by this abort, yet must give a
    // single upToDate state: five delegate calls leave four results.
    framework->delegate->didAbort(UpdateFramework::kNoUpdateFound, QStringLiteral("none"));
    framework->delegate->didAbort(UpdateFramework::kInstallationCanceled,
                                  QStringLiteral("cancelled"));
    framework->delegate->didAbort(2001, QStringLiteral("The update could not be downloaded."));

    ASSERT_EQ(results.size(), 4u);
    ASSERT_TRUE(results[0].isAvailable());
    const auto& item = results[0].availability().item;
    EXPECT_EQ(item.version, "210");
    EXPECT_EQ(item.shortVersion, "2.1");
    // Only the full release notes address was set on the release, so it is the one that ends up in
    // the item.
    EXPECT_EQ(item.releaseNotesURL, QUrl(QStringLiteral("https://x.example/full")));
    EXPECT_FALSE(item.edSignature);
    EXPECT_FALSE(item.driverVersion);
    EXPECT_TRUE(results[0].availability().signatureVerified);
    EXPECT_FALSE(results[0].availability().requiresDriverUpdate);
    EXPECT_EQ(results[1], UpdateState::upToDate());
    // A cancelled installation is no failure: it returns to idle and its message is dropped.
    EXPECT_EQ(results[2], UpdateState::idle());
    EXPECT_EQ(results[3],
              UpdateState::failed(UpdateFailure::Kind::network,
                                  QStringLiteral("The update could not be downloaded.")));
}

TEST_F(BridgeTest, ReleaseTheFrameworkDidNotVerifyIsNeverMarkedVerified) {
    UpdateFrameworkRelease release;
    release.version = QStringLiteral("1");
    // An address with a script scheme must be dropped, while the release itself is still offered.
    release.releaseNotesURL = QUrl(QStringLiteral("javascript:alert(1)"));
    framework->delegate->didFindValidUpdate(release);
    ASSERT_TRUE(results.at(0).isAvailable());
    EXPECT_FALSE(results[0].availability().signatureVerified);
    EXPECT_FALSE(results[0].availability().item.releaseNotesURL);
}

TEST_F(BridgeTest, CheckStartsOnlyWhenTheFrameworkCan) {
    EXPECT_TRUE(bridge->checkForUpdates());
    framework->canCheck = false;
    // A refused check returns false and must not reach the framework, which is why the count stays
    // at 1.
    EXPECT_FALSE(bridge->checkForUpdates());
    EXPECT_EQ(framework->checks, 1);
}

TEST(UsageAgeBucket, Boundaries) {
    // A bucket is named after its upper limit, which belongs to it: 7 days gives "7" and 8 gives
    // "30". Negative ages count as 0.
    const std::pair<std::int64_t, const char*> cases[] = {{-3, "0"},  {0, "0"},   {1, "7"},
                                                          {7, "7"},   {8, "30"},  {30, "30"},
                                                          {31, "90"}, {90, "90"}, {91, "90+"}};
    for (const auto& [days, bucket] : cases)
        EXPECT_EQ(usageAgeBucket(days), QString::fromLatin1(bucket)) << days;
}

TEST(FeedParameters, FollowDiagnosticsConsentAndFirstLaunch) {
    constexpr double now = 1'800'000'000;
    // Without consent nothing is sent, even though a first launch is known.
    EXPECT_TRUE(applicationFeedParameters(false, now - 86400, now, 6, 1).empty());
    // With consent but no first launch, the age entry is left out instead of being sent empty.
    const auto withoutAge = applicationFeedParameters(true, std::nullopt, now, 6, 1);
    EXPECT_EQ(withoutAge,
              updateFeedParameters(QStringLiteral("6.1"), buildArchitecture(), std::nullopt));
    ASSERT_EQ(withoutAge.size(), 2u);
    EXPECT_EQ(withoutAge[0].at(QStringLiteral("key")), "os");
    EXPECT_EQ(withoutAge[1].at(QStringLiteral("key")), "arch");

    // Part days are cut off before the bucket is chosen: 7.999 becomes 7 and stays in "7", where
    // rounding up would give 8 and "30". A first launch two days in the future counts as age 0.
    const std::pair<double, const char*> ages[] = {{0.5, "0"}, {7.9, "7"},  {7.999, "7"}, {8, "30"},
                                                   {90, "90"}, {91, "90+"}, {-2, "0"}};
    for (const auto& [days, bucket] : ages) {
        const auto parameters = applicationFeedParameters(true, now - days * 86400, now, 6, 1);
        ASSERT_EQ(parameters.size(), 3u);
        EXPECT_EQ(parameters[2].at(QStringLiteral("key")), "age");
        EXPECT_EQ(parameters[2].at(QStringLiteral("value")), QString::fromLatin1(bucket)) << days;
    }
}

} // namespace
} // namespace tavrin
