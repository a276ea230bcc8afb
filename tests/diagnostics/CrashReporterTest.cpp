/*
 * Checks the crash reporter from the consent that lets it start to the bytes that reach a server.
 * The free functions under test read process-wide state (the telemetry sink, the consent callback
 * and the self-check flag), so the fixture sets it up and clears it around each of its tests. An
 * event passes through configuration, scrubbing and posting, and the tests look at these stages
 * one by one before a local HTTP server sees the whole path. Parsing of the project address needs
 * none of that state and is tested without the fixture.
 */
#include "support/CrashReporter.h"

#include "LocalHttpServer.h"
#include "RecordingTelemetrySink.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/log/Log.h"
#include "support/ProductInfo.h"
#include "support/Redaction.h"
#include "support/ReliabilityMetrics.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace tavrin {
namespace {

struct CrashReporterTest : ::testing::Test {
    void SetUp() override {
        setTelemetrySink(sink);
        setCrashReportConsent([] { return true; });
    }
    // The reporter is stopped first, while the sink and consent are still in place. The rest is
    // process-wide and would otherwise leak into the next test.
    void TearDown() override {
        stopCrashReporting();
        setTelemetrySink(nullptr);
        setCrashReportConsent(nullptr);
        setSelfCheckRunning(false);
    }
    // Shared ownership lets the process-wide sink pointer and the test hold the same object. The
    // initialiser runs before SetUp, which hands it over.
    std::shared_ptr<test::RecordingTelemetrySink> sink =
        std::make_shared<test::RecordingTelemetrySink>();
};

TEST_F(CrashReporterTest, StartsOnceWithConsentAndAgainAfterAStop) {
    platform::log::CapturingSink log;
    startCrashReporting(false);
    EXPECT_FALSE(crashReportingStarted());
    stopCrashReporting();
    startCrashReporting(false);
    EXPECT_FALSE(crashReportingStarted());
    startCrashReporting(true);
    startCrashReporting(true);
    EXPECT_TRUE(crashReportingStarted());
    // The exact list also proves that the refused starts, the stop with nothing running and the
    // repeated start logged nothing.
    EXPECT_EQ(log.messages("crash-reporter"),
              std::vector<std::string>{"Crash reporting started (consented)."});
    stopCrashReporting();
    EXPECT_FALSE(CrashReporter::shared().isRunning());
    startCrashReporting(true);
    EXPECT_TRUE(CrashReporter::shared().isRunning());
    // The stop and the restart together add two messages to the one above.
    EXPECT_EQ(log.messages("crash-reporter").size(), 3u);
}

TEST_F(CrashReporterTest, NoReporterDuringASelfCheck) {
    // Both consents are given here, so the flag alone must keep the reporter from starting.
    // TearDown resets it even when the check fails.
    setSelfCheckRunning(true);
    startCrashReporting(true);
    EXPECT_FALSE(crashReportingStarted());
}

TEST_F(CrashReporterTest, OptionsFollowTheTable) {
    CrashReporterOptions options;
    // These two start out with the unwanted values, so the checks below prove that configuring
    // overwrites them and doesn't just leave defaults alone.
    options.sendDefaultPii = true;
    options.tracesSampleRate = 1;
    configureCrashReporter(options);
    EXPECT_TRUE(options.projectAddress.startsWith(
        QStringLiteral("https://5e1b08a3d6f24c97b0e3a8d15f72c64e@")));
    EXPECT_TRUE(CrashReporter::storeAddress(options.projectAddress));
    EXPECT_EQ(options.releaseName,
              appBundleIdentifier() + "@" + appShortVersion() + "+" + appBuildVersion());
    EXPECT_EQ(options.environment, "production");
    EXPECT_EQ(options.tracesSampleRate, 0);
    // Joined with "or", so a single option left on fails the check.
    EXPECT_FALSE(options.sendDefaultPii || options.enableAutoPerformanceTracing ||
                 options.enableSwizzling || options.enableNetworkBreadcrumbs ||
                 options.enableCaptureFailedRequests || options.enableAppHangTracking ||
                 options.enableAutoSessionTracking || options.enableMetricKit);
    EXPECT_TRUE(options.attachStacktrace);
    EXPECT_TRUE(options.beforeSend);
}

TEST_F(CrashReporterTest, ScrubRedactsMessagesAndExceptionValues) {
    const QString home = RedactionIdentity::current().home;
    CrashEvent event;
    event.message =
        QStringLiteral("cannot read ") + home + QStringLiteral("/a.wav for me@example.com");
    event.exceptions = {{QStringLiteral("std::runtime_error"), home + QStringLiteral("/b")},
                        {QStringLiteral("x"), QStringLiteral("mail x@y.org")}};
    const CrashEvent scrubbed = scrubCrashEvent(event);
    EXPECT_EQ(scrubbed.message, QStringLiteral("cannot read ~/a.wav for <redacted-email>"));
    EXPECT_EQ(scrubbed.exceptions[0].value, QStringLiteral("~/b"));
    // The type holds no personal text and must come through unchanged; only the values are
    // rewritten.
    EXPECT_EQ(scrubbed.exceptions[0].type, QStringLiteral("std::runtime_error"));
    EXPECT_EQ(scrubbed.exceptions[1].value, QStringLiteral("mail <redacted-email>"));

    // Scrubbing must add nothing to an event that has nothing to redact.
    const CrashEvent plain;
    EXPECT_EQ(scrubCrashEvent(plain), plain);
}

TEST_F(CrashReporterTest, EventsAreScrubbedAndPostedOnlyWhileRunningAndConsented) {
    test::LocalHttpServer server;
    // Takes the place of the recording sink, so that the event really travels to the local server.
    setTelemetrySink(std::make_shared<NetworkTelemetrySink>());
    CrashReporter reporter;
    // The address is set after configureCrashReporter, which fills in the product's own address
    // and would overwrite an earlier one. The user part "abc123" comes back below as the key
    // header, and the path "/7" as "/api/7/store/".
    reporter.start([&](CrashReporterOptions& options) {
        configureCrashReporter(options);
        options.projectAddress =
            QStringLiteral("http://abc123@127.0.0.1:%1/7").arg(server.baseUrl().port());
    });
    const QString home = RedactionIdentity::current().home;
    reporter.captureCrashRecord(
        {CrashRecord::Kind::exception, 1'800'000'000, home + QStringLiteral("/x failed")});
    // An assertion, because the next line indexes the first request.
    ASSERT_TRUE(server.waitForRequests(1));
    const auto& request = server.requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/api/7/store/");
    EXPECT_EQ(request.headers.value("x-tavrin-crash-key"), "abc123");
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    EXPECT_EQ(body.value("message").toObject().value("formatted").toString(), "~/x failed");
    EXPECT_EQ(body.value("exception")
                  .toObject()
                  .value("values")
                  .toArray()
                  .at(0)
                  .toObject()
                  .value("value")
                  .toString(),
              "~/x failed");
    // Searches the raw body, so the home path fails the test in whatever field it turns up.
    EXPECT_FALSE(request.body.contains(home.toUtf8()));

    // Consent is withdrawn while the reporter runs, so the answer must be asked for again after
    // the start and not remembered from it.
    setCrashReportConsent([] { return false; });
    reporter.capture(CrashEvent{QStringLiteral("not sent"), {}, QStringLiteral("error"), 0, {}});
    reporter.close();
    reporter.capture(
        CrashEvent{QStringLiteral("not sent either"), {}, QStringLiteral("error"), 0, {}});
    // The condition is never true, so this waits the full 0.3 seconds and gives an unwanted
    // request time to arrive before the count is checked.
    platform::dispatch::waitUntil([] { return false; }, platform::dispatch::Seconds(0.3));
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(CrashReporterAddress, StoreAddressNeedsKeyHostAndProject) {
    EXPECT_EQ(CrashReporter::storeAddress(QStringLiteral("https://k@h.example/42")),
              QUrl(QStringLiteral("https://h.example/api/42/store/")));
    // In order: no key, no project, a scheme that isn't accepted, two path parts where one project
    // is expected, and text that is no address.
    for (const char* bad : {"https://h.example/42", "https://k@h.example/", "ftp://k@h.example/1",
                            "https://k@h.example/1/2", "nonsense"})
        EXPECT_FALSE(CrashReporter::storeAddress(QString::fromLatin1(bad))) << bad;
}

} // namespace
} // namespace tavrin
