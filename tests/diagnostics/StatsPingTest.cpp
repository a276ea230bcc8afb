/*
 * Checks what a stats ping contains and when it may be sent, then the consent rules and the sinks
 * behind it. Most tests put a recording sink and a consent callback into process-wide state, send,
 * and look at what was recorded. The last test uses the real network sink against a local server
 * instead.
 */
#include "support/StatsPing.h"

#include "LocalHttpServer.h"
#include "RecordingTelemetrySink.h"
#include "support/ProductInfo.h"

#include <QSettings>
#include <QUrlQuery>
#include <gtest/gtest.h>

namespace tavrin {
namespace {

struct StatsPingTest : ::testing::Test {
    void SetUp() override {
        setTelemetrySink(sink);
        // The callback reads the member on each call, so a test can change its mind by assigning
        // to consent between two pings.
        setStatsPingConsent([this] { return consent; });
        // Sent-once flags live in QSettings and would otherwise carry over from an earlier test or
        // run.
        QSettings().clear();
    }
    void TearDown() override {
        setTelemetrySink(nullptr);
        // The callback captures this fixture, which is destroyed after the test, so it must not
        // stay installed.
        setStatsPingConsent(nullptr);
        setSelfCheckRunning(false);
    }

    std::shared_ptr<test::RecordingTelemetrySink> sink =
        std::make_shared<test::RecordingTelemetrySink>();
    bool consent = true;
};

TEST_F(StatsPingTest, PingCarriesOnlyTheEventAndTheVersion) {
    sendStatsPing(QStringLiteral("ob-success"));
    ASSERT_EQ(sink->sent.size(), 1u);
    const auto& sent = sink->sent[0];
    EXPECT_TRUE(sent.body.isEmpty()); // a GET
    const QUrl url = sent.request.url();
    EXPECT_EQ(url.scheme(), "https");
    EXPECT_EQ(url.path(), "/v");
    EXPECT_EQ(url.query(QUrl::FullyEncoded), "e=ob-success");
    EXPECT_EQ(sent.request.rawHeader("User-Agent"), ("Tavrin/" + appShortVersion()).toUtf8());
    // The User-Agent is the only header set by hand, so nothing else about the user travels with
    // the ping.
    EXPECT_EQ(sent.request.rawHeaderList().size(), 1);
}

TEST(StatsPingUserAgent, NamesTheShortVersionOrZeroWithoutOne) {
    EXPECT_EQ(statsPingUserAgent(QStringLiteral("2.3.1")), QStringLiteral("Tavrin/2.3.1"));
    EXPECT_EQ(statsPingUserAgent(QString()), QStringLiteral("Tavrin/0"));
}

TEST_F(StatsPingTest, EventNamesArePercentEncodedInTheOneItem) {
    // Unencoded, "&x=1+2" would split off a second query item; the test wants a single "e" whose
    // decoded value is the full name.
    sendStatsPing(QStringLiteral("ob step&x=1+2"));
    ASSERT_EQ(sink->sent.size(), 1u);
    const QUrlQuery query(sink->sent[0].request.url());
    ASSERT_EQ(query.queryItems(QUrl::FullyDecoded).size(), 1);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("e"), QUrl::FullyDecoded), "ob step&x=1+2");
}

TEST_F(StatsPingTest, OnceSendsEachEventOnce) {
    sendStatsPingOnce(QStringLiteral("ob-welcome"));
    sendStatsPingOnce(QStringLiteral("ob-welcome"));
    sendStatsPingOnce(QStringLiteral("ob-driver"));
    // Three calls give two pings, as the second "ob-welcome" finds its flag already set.
    EXPECT_EQ(sink->sent.size(), 2u);
    EXPECT_TRUE(QSettings().value(QStringLiteral("StatsPing.sent.ob-welcome")).toBool());
}

TEST_F(StatsPingTest, NothingWithoutConsentOrDuringASelfCheck) {
    consent = false;
    sendStatsPing(QStringLiteral("a"));
    sendStatsPingOnce(QStringLiteral("b"));
    consent = true;
    setSelfCheckRunning(true);
    sendStatsPing(QStringLiteral("a"));
    sendStatsPingOnce(QStringLiteral("b"));
    EXPECT_TRUE(sink->sent.empty());
    // A suppressed ping must not be marked as sent, or it could never go out once consent is
    // given.
    EXPECT_FALSE(QSettings().contains(QStringLiteral("StatsPing.sent.b")));
}

TEST(TelemetryConsent, NothingCountsUntilTheConsentWasReviewed) {
    AppSettingsState settings; // both switches default to on
    EXPECT_FALSE(diagnosticsSharingAllowed(settings));
    EXPECT_FALSE(crashReportingAllowed(settings));
    settings.hasReviewedDiagnosticsConsent = true;
    EXPECT_TRUE(diagnosticsSharingAllowed(settings));
    EXPECT_TRUE(crashReportingAllowed(settings));
    settings.diagnosticsEnabled = false;
    EXPECT_FALSE(diagnosticsSharingAllowed(settings));
    EXPECT_TRUE(crashReportingAllowed(settings));
    settings.crashReportsEnabled = false;
    EXPECT_FALSE(crashReportingAllowed(settings));
}

TEST(TelemetrySinkDefault, ProcessStartsWithANullSink) {
    // Setting null selects the NullTelemetrySink, so telemetrySink() can still return a reference.
    setTelemetrySink(nullptr);
    EXPECT_NE(dynamic_cast<NullTelemetrySink*>(&telemetrySink()), nullptr);
    EXPECT_FALSE(statsPingConsented());
    EXPECT_FALSE(crashReportConsented());
}

TEST(NetworkTelemetrySink, SendsGetAndPostToTheServer) {
    test::LocalHttpServer server;
    server.route(QStringLiteral("/v"), {200, "", {}});
    NetworkTelemetrySink sink;
    sink.send(QNetworkRequest(server.url(QStringLiteral("/v?e=x"))), {});
    QNetworkRequest post(server.url(QStringLiteral("/api/1/store/")));
    post.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // No route exists for this path, so the server answers 404, but it records the request all the
    // same.
    sink.send(post, "{}");
    ASSERT_TRUE(server.waitForRequests(2));
    std::vector<QByteArray> methods{server.requests()[0].method, server.requests()[1].method};
    // The two requests run at the same time on separate connections and may arrive in either
    // order.
    std::sort(methods.begin(), methods.end());
    EXPECT_EQ(methods, (std::vector<QByteArray>{"GET", "POST"}));
}

} // namespace
} // namespace tavrin
