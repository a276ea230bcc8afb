// What the settings suite's verdicts rest on: the feed it serves reads back as the items
// it meant, its archives carry their version, its fixture server answers only what it
// was given, and the limits of the telemetry and wake checks.
#include "selfcheck/SettingsLifecycleSelfTest.h"

#include "platform/dispatch/Dispatch.h"
#include "selfcheck/LoopbackFeedServer.h"
#include "support/AppcastParser.h"
#include "support/ArchiveVersion.h"
#include "support/ResourceLoader.h"

#include <gtest/gtest.h>

namespace tavrin::selfcheck::settingscheck {
namespace {

// The two items fill opposite optional fields: one has a channel and no driver version, the other
// the reverse. A field that is absent must read back as absent, not as an empty text.
TEST(SettingsSelfCheckFeed, ItemsReadBackAsWritten) {
    // The "&" in the address has to be escaped in XML and come back as a plain "&".
    const FeedItem beta{"3.0-beta",     "3",
                        "6.1",          QStringLiteral("beta"),
                        std::nullopt,   "http://127.0.0.1:1/Tavrin-3.0-beta.zip?a=1&b=2",
                        "c2lnbmF0dXJl", 45};
    // The signature holds "+", "/" and "=", which must come through the feed unchanged.
    const FeedItem stable{"2.0",
                          "2",
                          "6.1",
                          std::nullopt,
                          QStringLiteral("3"),
                          "http://127.0.0.1:1/Tavrin-2.0.zip",
                          "c2ln+/==",
                          1024};
    const auto items = AppcastParser::parse(feedDocument({feedItem(beta), feedItem(stable)}));
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 2u);
    const FeedItem* written[] = {&beta, &stable};
    // Items are matched by position, so the feed's order is checked as well.
    for (std::size_t i = 0; i < 2; ++i) {
        const AppcastItem& read = (*items)[i];
        const FeedItem& item = *written[i];
        SCOPED_TRACE(item.shortVersion.toStdString());
        EXPECT_EQ(read.version, item.version);
        EXPECT_EQ(read.shortVersion, item.shortVersion);
        EXPECT_EQ(read.minimumSystemVersion, item.minimumSystemVersion);
        EXPECT_EQ(read.channel, item.channel);
        EXPECT_EQ(read.driverVersion, item.driverVersion);
        ASSERT_TRUE(read.downloadURL);
        EXPECT_EQ(read.downloadURL->toString(), item.downloadUrl);
        EXPECT_EQ(read.edSignature, item.signature);
        EXPECT_EQ(read.contentLength, item.length);
    }
}

// The version is compared as text, so one with several parts such as 1.2.10 has to come back
// whole.
TEST(SettingsSelfCheckFeed, ArchiveCarriesItsVersion) {
    for (const char* version : {"2", "3", "1.2.10"})
        EXPECT_EQ(ArchiveVersion::read(releaseArchive(version, "payload")), QString(version));
}

TEST(SettingsSelfCheckFeed, ServerAnswersOnlyItsRoutes) {
    LoopbackFeedServer server;
    ASSERT_TRUE(server.isListening());
    EXPECT_EQ(server.baseUrl().host(), QStringLiteral("127.0.0.1"));
    server.serve(QStringLiteral("/appcast.xml"), "feed");
    NetworkResourceLoader loader;
    // load() answers through a callback, so the lambda waits up to 30 s for a result. A timeout is
    // recorded as a test failure but doesn't leave the lambda; the fallback then gives the caller
    // a failed result instead of an empty optional.
    const auto fetch = [&](const QString& path) {
        std::optional<LoadResult> result;
        loader.load(server.url(path), 1024, [&](LoadResult r) { result = std::move(r); });
        EXPECT_TRUE(platform::dispatch::waitUntil([&] { return result.has_value(); },
                                                  platform::dispatch::Seconds(30)));
        return result.value_or(LoadResult::failure(QStringLiteral("no answer")));
    };
    const LoadResult feed = fetch(QStringLiteral("/appcast.xml"));
    ASSERT_TRUE(feed.ok()) << feed.error.toStdString();
    EXPECT_EQ(*feed.body, "feed");
    EXPECT_FALSE(fetch(QStringLiteral("/appcast-beta.xml")).ok());
    // The request for the unknown path counts too.
    EXPECT_EQ(server.requestCount(), 2);
}

// The limit is the rate times 0.2 with the fraction dropped: 44101 gives 8820.2, so 8820. A
// missing, zero or negative rate is treated as 48000, which gives 9600.
TEST(SettingsSelfCheckLimits, WakeUnderrunLimitIsAFifthOfASecond) {
    const struct {
        std::optional<double> rate;
        std::uint64_t limit;
    } cases[] = {{44100.0, 8820}, {96000.0, 19200}, {48000.0, 9600}, {std::nullopt, 9600},
                 {0.0, 9600},     {-44100.0, 9600}, {44101.0, 8820}};
    for (const auto& c : cases)
        EXPECT_EQ(underrunLimit(c.rate), c.limit) << c.rate.value_or(-1);
}

// The rate is 1 - unclean / launches, so 1 of 4 gives 0.75. Without launches it is 1.0 whatever
// the unclean count, which avoids dividing by zero. More unclean exits than launches, 5 against 2,
// would give -1.5 and is held at 0.
TEST(SettingsSelfCheckLimits, CrashFreeRate) {
    const struct {
        std::int64_t launches;
        std::int64_t unclean;
        double rate;
    } cases[] = {{0, 0, 1.0}, {0, 3, 1.0}, {1, 1, 0.0}, {4, 1, 0.75}, {2, 5, 0.0}};
    for (const auto& c : cases) {
        ReliabilityMetrics metrics;
        metrics.sessionsStarted = c.launches;
        metrics.uncleanExits = c.unclean;
        EXPECT_DOUBLE_EQ(crashFreeRate(metrics), c.rate) << c.launches << "/" << c.unclean;
    }
}

} // namespace
} // namespace tavrin::selfcheck::settingscheck
