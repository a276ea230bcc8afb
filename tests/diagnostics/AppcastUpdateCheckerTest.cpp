/*
 * Drives AppcastUpdateChecker through complete update checks against a local HTTP server, then
 * tests its rule functions and the network loader directly. serveFeed() turns Release values into
 * a feed plus archive routes, signedRelease() builds archives signed with the fixture's key, and
 * check() starts the asynchronous check and waits for its final state. Tests spoil one property of
 * a good release at a time and compare the resulting failure kind and message. Where it matters,
 * the server's request count shows whether an archive was fetched.
 */
#include "support/AppcastUpdateChecker.h"

#include "LocalHttpServer.h"
#include "ReleaseArchive.h"
#include "SigningKeys.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/log/Log.h"
#include "support/AppcastParser.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

using Kind = UpdateFailure::Kind;

/// One release in a feed served by the local server.
struct Release {
    QString version;
    // A null array registers no route, so the feed can advertise an archive that the server
    // doesn't have.
    QByteArray archive;
    std::optional<QString> signature; ///< nothing: the item has no signature
    std::optional<qint64> length;     ///< declared length; default: the archive's size
    QString extra;                    ///< more elements inside the item
    // When false, the signature disappears too, because it is written as an attribute of the
    // enclosure.
    bool enclosure = true;
};

class AppcastUpdateCheckerTest : public ::testing::Test {
protected:
    // Tests may call this repeatedly on one server: a later call for the same file name is
    // expected to replace the earlier feed, and likewise for archives of the same version.
    void serveFeed(const std::vector<Release>& releases,
                   const QString& file = QStringLiteral("appcast.xml")) {
        QByteArray items;
        for (const auto& r : releases) {
            const QString archivePath = QStringLiteral("/Tavrin-%1.tar.xz").arg(r.version);
            if (!r.archive.isNull())
                server.route(archivePath, {200, r.archive, {}});
            QString item = QStringLiteral("<item><sparkle:version>%1</sparkle:version>%2")
                               .arg(r.version, r.extra);
            if (r.enclosure) {
                // The declared length follows the archive unless a test sets one. With a null
                // archive and no explicit length it would be 0.
                item += QStringLiteral("<enclosure url=\"%1\" length=\"%2\"")
                            .arg(server.url(archivePath).toString())
                            .arg(r.length.value_or(r.archive.size()));
                if (r.signature)
                    item += QStringLiteral(" sparkle:edSignature=\"%1\"").arg(*r.signature);
                item += QStringLiteral("/>");
            }
            items += (item + QStringLiteral("</item>")).toUtf8();
        }
        // The sparkle prefix is bound to a dummy namespace here, so these tests pass only if the
        // parser doesn't insist on the usual namespace address.
        server.route(QStringLiteral("/") + file,
                     {200, "<rss xmlns:sparkle=\"s\"><channel>" + items + "</channel></rss>", {}});
    }

    /// A signed release whose archive carries `version` and `payload`.
    Release signedRelease(const QString& version, const QByteArray& payload) const {
        // The signature covers the exact bytes that are served, so changing the archive after this
        // call makes the signature wrong.
        const QByteArray archive = test::releaseArchive(version.toUtf8(), payload);
        return {version, archive, keys.signatureBase64(archive), {}, {}, true};
    }

    // The defaults describe an installation at version 100 with driver 2 on system 6.1.0, using
    // the key that signedRelease() signs with. A test passes just the arguments it wants to vary.
    UpdateState check(UpdateChannel channel = UpdateChannel::stable,
                      const QString& currentVersion = QStringLiteral("100"),
                      std::optional<QString> installedDriver = QStringLiteral("2"),
                      std::optional<QString> key = std::nullopt, SystemVersion os = {6, 1, 0}) {
        AppcastUpdateChecker checker(std::make_shared<NetworkResourceLoader>(),
                                     key.value_or(keys.publicKeyBase64()), os, server.baseUrl());
        std::optional<UpdateState> result;
        checker.checkForUpdate(channel, currentVersion, installedDriver,
                               [&](UpdateState state) { result = state; });
        // The callback writes to a local by reference, and the result must still be empty right
        // after the call: completion has to come later, through the dispatch loop that waitUntil
        // runs.
        EXPECT_FALSE(result) << "the completion must not run inside the call";
        EXPECT_TRUE(platform::dispatch::waitUntil([&] { return result.has_value(); },
                                                  platform::dispatch::Seconds(30)));
        // After a timeout the expectation above has already failed; returning idle avoids reading
        // an empty optional.
        return result.value_or(UpdateState::idle());
    }

    static UpdateState failed(Kind kind, const QString& message) {
        return UpdateState::failed(kind, message);
    }

    test::LocalHttpServer server;
    test::SigningKeys keys;
};

TEST_F(AppcastUpdateCheckerTest, SignedNewerReleaseIsAvailableAndVerified) {
    serveFeed({signedRelease(QStringLiteral("101"), "archive-101"),
               {QStringLiteral("99"), "old", keys.signatureBase64("old"), {}, {}, true}});
    platform::log::CapturingSink sink;
    const UpdateState state = check();
    ASSERT_TRUE(state.isAvailable())
        << (state.isFailed() ? state.failure().message.toStdString() : "");
    EXPECT_EQ(state.availability().item.version, "101");
    EXPECT_TRUE(state.availability().signatureVerified);
    // The item names no driver version, so nothing is required of the installed driver 2.
    EXPECT_FALSE(state.availability().requiresDriverUpdate);
    EXPECT_TRUE(sink.contains("updater", "Update available: 101 (driver update required = false)"));
    EXPECT_EQ(server.requests().size(), 2u); // the feed and one download
}

TEST_F(AppcastUpdateCheckerTest, NothingNewerIsUpToDateWithoutDownloading) {
    // Version 100 equals the installed one, and equal doesn't count as newer. The single request
    // below is the feed itself.
    serveFeed({signedRelease(QStringLiteral("100"), "same"),
               signedRelease(QStringLiteral("99"), "older")});
    EXPECT_EQ(check(), UpdateState::upToDate());
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(AppcastUpdateCheckerTest, MissingFeedIsANetworkFailure) {
    // No route was registered, so the feed request itself fails. That is kept apart from a page
    // that arrives but can't be parsed, which the next test reports as a feed failure.
    EXPECT_EQ(check(), failed(Kind::network, AppcastUpdateChecker::feedFetchFailedMessage()));
}

TEST_F(AppcastUpdateCheckerTest, ErrorPageThatIsNotXmlIsAFeedFailure) {
    server.route(QStringLiteral("/appcast.xml"), {200, "<html><body>Maintenance", {}});
    EXPECT_EQ(check(), failed(Kind::feed, AppcastUpdateChecker::feedUnreadableMessage()));
}

TEST_F(AppcastUpdateCheckerTest, FeedOverTheSizeCapIsAFeedFailure) {
    server.route(QStringLiteral("/appcast.xml"),
                 {200, QByteArray(AppcastParser::kMaxFeedBytes + 1, ' '), {}});
    EXPECT_EQ(check(), failed(Kind::feed, AppcastUpdateChecker::feedUnreadableMessage()));
}

TEST_F(AppcastUpdateCheckerTest, ArchiveThatIsGoneIsANetworkFailure) {
    Release release = signedRelease(QStringLiteral("101"), "a");
    // Clearing the archive keeps its route from being registered. The explicit length is needed
    // because the default would become 0, which is refused for its size before the download is
    // even tried.
    release.archive = QByteArray();
    release.length = 10;
    serveFeed({release});
    EXPECT_EQ(check(), failed(Kind::network, AppcastUpdateChecker::downloadFailedMessage()));
}

TEST_F(AppcastUpdateCheckerTest, DownloadShorterOrLongerThanDeclaredIsIncomplete) {
    for (const qint64 declared : {12, 10}) {
        Release release = signedRelease(QStringLiteral("101"), "eleven byte");
        release.length = declared;
        serveFeed({release});
        EXPECT_EQ(check(),
                  failed(Kind::download, AppcastUpdateChecker::downloadIncompleteMessage()))
            << declared;
    }
}

TEST_F(AppcastUpdateCheckerTest, TruncatedTransferIsNeverOffered) {
    serveFeed({signedRelease(QStringLiteral("101"), "full archive")});
    // The server announces the whole archive but closes after half of it.
    server.route(QStringLiteral("/Tavrin-101.tar.xz"), {200, "full a", 12});
    const UpdateState state = check();
    ASSERT_TRUE(state.isFailed());
    // Both kinds are accepted because the broken transfer may surface as a connection error or as
    // a download of the wrong size; what matters is that the release isn't offered.
    EXPECT_TRUE(state.failure().kind == Kind::network || state.failure().kind == Kind::download);
}

TEST_F(AppcastUpdateCheckerTest, LengthThatIsMissingOrOverTheCapIsRefusedBeforeDownloading) {
    // Zero, negative and one byte over the cap share one refusal. The archives are correctly
    // signed, so the declared length alone decides.
    for (const qint64 declared :
         {qint64{0}, qint64{-5}, AppcastUpdateChecker::kMaxDownloadBytes + 1}) {
        Release release = signedRelease(QStringLiteral("101"), "archive");
        release.length = declared;
        serveFeed({release});
        // Requests add up over the loop's rounds, so each round compares with the count taken just
        // before it.
        const std::size_t before = server.requests().size();
        EXPECT_EQ(check(),
                  failed(Kind::download, AppcastUpdateChecker::downloadSizeRefusedMessage()))
            << declared;
        EXPECT_EQ(server.requests().size(), before + 1) << "only the feed was fetched";
    }
}

TEST_F(AppcastUpdateCheckerTest, TamperedArchiveOrForeignKeyIsRefused) {
    Release tampered = signedRelease(QStringLiteral("101"), "archive-101");
    // One byte changes but the length stays the same, so the download passes the length check and
    // fails at the signature.
    tampered.archive[0] = 'A';
    serveFeed({tampered});
    EXPECT_EQ(check(), failed(Kind::security, AppcastUpdateChecker::signatureRefusedMessage()));

    // This signature is valid for the bytes but was made with a different key pair.
    const test::SigningKeys stranger;
    serveFeed({{QStringLiteral("101"),
                "archive-101",
                stranger.signatureBase64("archive-101"),
                {},
                {},
                true}});
    EXPECT_EQ(check(), failed(Kind::security, AppcastUpdateChecker::signatureRefusedMessage()));

    // A signature that is present but can't be decoded is a security failure, unlike a missing
    // one, which makes the checker skip the item.
    serveFeed({{QStringLiteral("101"), "archive-101", QStringLiteral("not*base64"), {}, {}, true}});
    EXPECT_EQ(check(), failed(Kind::security, AppcastUpdateChecker::signatureRefusedMessage()));
}

// The feed's version text is not signed: an older signed archive under a newer number,
// or one that names no version, would roll Tavrin back.
TEST_F(AppcastUpdateCheckerTest, ASignedArchiveOfAnotherVersionIsRefused) {
    // The archives are signed with the right key below, so they pass the signature check and fail
    // on the version inside. 1010 begins with 101, which shows that a matching prefix isn't
    // enough; the last two yield no version at all.
    const std::vector<QByteArray> archives = {
        test::releaseArchive("99", "old build"),
        test::releaseArchive("1010", "another build"),
        test::tarArchive({{"Tavrin/payload", "no version"}}),
        QByteArray("not an archive at all"),
    };
    for (const QByteArray& archive : archives) {
        serveFeed({{QStringLiteral("101"), archive, keys.signatureBase64(archive), {}, {}, true}});
        EXPECT_EQ(check(), failed(Kind::security, AppcastUpdateChecker::versionMismatchMessage()));
    }
    platform::log::CapturingSink sink;
    serveFeed(
        {{QStringLiteral("101"), archives[0], keys.signatureBase64(archives[0]), {}, {}, true}});
    check();
    EXPECT_TRUE(sink.contains(
        "updater", "Update 101 FAILED its version check: the archive holds 99 — refusing."));
}

TEST_F(AppcastUpdateCheckerTest, UnusableVendorKeyRefusesEveryRelease) {
    serveFeed({signedRelease(QStringLiteral("101"), "archive")});
    platform::log::CapturingSink sink;
    // The release is properly signed with the fixture's key, so the replaced public key is the one
    // thing wrong here.
    EXPECT_EQ(check(UpdateChannel::stable, QStringLiteral("100"), std::nullopt,
                    QStringLiteral("c2hvcnQ=")),
              failed(Kind::security, AppcastUpdateChecker::cannotVerifyMessage()));
    EXPECT_TRUE(sink.contains(
        "updater", "Update check: bundled update public key is invalid — refusing all updates."));
    EXPECT_TRUE(AppcastUpdateChecker::cannotVerifyMessage().contains(
        QStringLiteral("tavrin.quarrowhill.com instead.")));
}

TEST_F(AppcastUpdateCheckerTest, IncompleteNewestItemIsSkippedForTheNextOne) {
    // Two kinds of incomplete item come before the good one: 103 has no enclosure and 102 has no
    // signature. Both are passed over and 101 is offered.
    Release newest = signedRelease(QStringLiteral("103"), "x");
    newest.enclosure = false;
    Release unsigned_ = signedRelease(QStringLiteral("102"), "y");
    unsigned_.signature.reset();
    serveFeed({newest, unsigned_, signedRelease(QStringLiteral("101"), "archive-101")});
    platform::log::CapturingSink sink;
    const UpdateState state = check();
    ASSERT_TRUE(state.isAvailable());
    EXPECT_EQ(state.availability().item.version, "101");
    // Candidates are tried from the newest down, so the first message concerns 103.
    EXPECT_EQ(sink.messages("updater").front(),
              "Appcast item 103 missing enclosure/signature — skipping.");
}

// The bad signature on 102 ends the check even though 101 is valid, so a refused release doesn't
// lead to a quiet offer of an older one. Listing 101 first also shows that version, not feed
// position, picks the candidate.
TEST_F(AppcastUpdateCheckerTest, FailingCandidateIsFinal) {
    Release newest = signedRelease(QStringLiteral("102"), "archive-102");
    newest.signature = keys.signatureBase64("something else");
    serveFeed({signedRelease(QStringLiteral("101"), "archive-101"), newest});
    EXPECT_EQ(check(), failed(Kind::security, AppcastUpdateChecker::signatureRefusedMessage()));
}

TEST_F(AppcastUpdateCheckerTest, ChannelsAndSystemVersionsFilterReleases) {
    Release beta = signedRelease(QStringLiteral("105"), "beta");
    beta.extra = QStringLiteral("<sparkle:channel>beta</sparkle:channel>");
    Release stable = signedRelease(QStringLiteral("102"), "stable");
    // The capital letter is deliberate input: the channel name has to match without regard to
    // case.
    stable.extra = QStringLiteral("<sparkle:channel>Stable</sparkle:channel>");
    Release tooNew = signedRelease(QStringLiteral("109"), "needs newer system");
    tooNew.extra =
        QStringLiteral("<sparkle:minimumSystemVersion>6.2</sparkle:minimumSystemVersion>");
    // Both feed files hold the same three releases, so the differing results come from filtering
    // by channel. 109 would win on both channels, but it needs 6.2 and the check runs as 6.1.0.
    serveFeed({beta, stable, tooNew});
    serveFeed({beta, stable, tooNew}, QStringLiteral("appcast-beta.xml"));

    EXPECT_EQ(check(UpdateChannel::stable).availability().item.version, "102");
    EXPECT_EQ(check(UpdateChannel::beta).availability().item.version, "105");
    // The stable check made requests 0 and 1, its feed and its archive, so index 2 is the beta
    // check's feed.
    EXPECT_EQ(server.requests()[2].path, "/appcast-beta.xml");
}

TEST(UpdateCheckerRules, MinimumSystemVersion) {
    struct Case {
        std::optional<QString> minimum;
        SystemVersion os;
        bool passes;
    };
    for (const auto& c :
         {Case{std::nullopt, {1, 0, 0}, true}, Case{QStringLiteral(""), {1, 0, 0}, true},
          Case{QStringLiteral("14"), {14, 0, 0}, true},
          Case{QStringLiteral("14.1"), {14, 0, 5}, false},
          Case{QStringLiteral("14.0.6"), {14, 0, 5}, false},
          Case{QStringLiteral("14.0.5.9"), {14, 0, 5}, true},
          Case{QStringLiteral("x.y"), {0, 0, 0}, true},
          Case{QStringLiteral("13.9"), {14, 0, 0}, true}})
        EXPECT_EQ(meetsMinimumSystemVersion(c.minimum, c.os), c.passes)
            << c.minimum.value_or("none").toStdString();
}

// An empty string means the same as no value on either side. Without a version in the feed nothing
// is required, even when no driver is installed; with one, a missing driver calls for an update.
TEST(UpdateCheckerRules, DriverUpdateRequired) {
    EXPECT_TRUE(driverUpdateRequired(QStringLiteral("3"), QStringLiteral("2")));
    EXPECT_FALSE(driverUpdateRequired(QStringLiteral("3"), QStringLiteral("3")));
    EXPECT_TRUE(driverUpdateRequired(QStringLiteral("3"), std::nullopt));
    EXPECT_TRUE(driverUpdateRequired(QStringLiteral("3"), QStringLiteral("")));
    EXPECT_FALSE(driverUpdateRequired(std::nullopt, QStringLiteral("2")));
    EXPECT_FALSE(driverUpdateRequired(QStringLiteral(""), std::nullopt));
}

// Components compare as numbers, so 1.10 ranks above 1.2. Version 1.2.0 equals 1.2, and the stable
// order leaves it second of the two; its short version serves as a tag to recognize it after
// sorting.
TEST(UpdateCheckerRules, SortKeepsFeedOrderForEqualBuilds) {
    std::vector<AppcastItem> items(4);
    items[0].version = QStringLiteral("1.2");
    items[1].version = QStringLiteral("1.10");
    items[2].version = QStringLiteral("1.2.0");
    items[2].shortVersion = QStringLiteral("second");
    items[3].version = QStringLiteral("0.9");
    sortedNewestFirst(items);
    EXPECT_EQ(items[0].version, "1.10");
    EXPECT_EQ(items[1].version, "1.2");
    EXPECT_EQ(items[2].shortVersion, "second");
    EXPECT_EQ(items[3].version, "0.9");
}

TEST(NetworkResourceLoader, RefusesAddressesThatAreNotWebPages) {
    NetworkResourceLoader loader;
    std::optional<LoadResult> result;
    // The refusal is delivered through the callback as a failed result, so a caller handles it
    // like any other load that went wrong.
    loader.load(QUrl(QStringLiteral("file:///etc/hostname")), 100,
                [&](LoadResult r) { result = r; });
    ASSERT_TRUE(platform::dispatch::waitUntil([&] { return result.has_value(); },
                                              platform::dispatch::Seconds(10)));
    EXPECT_FALSE(result->ok());
}

} // namespace
} // namespace tavrin
