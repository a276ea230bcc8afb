/*
 * Queues crash events and posts them as JSON while the user consents. startCrashReporting() sets
 * up the shared reporter; capture() then completes and queues an event and schedules flush(),
 * which scrubs and encodes each event and hands it to the telemetry sink. Consent is tested at the
 * start and again at sending, so events still queued when it is withdrawn are dropped.
 */
#include "support/CrashReporter.h"

#include "platform/log/Log.h"
#include "support/ProductInfo.h"
#include "support/Redaction.h"
#include "support/ReliabilityMetrics.h"
#include "support/TelemetrySink.h"

#include <QDateTime>
#include <QNetworkRequest>
#include <QTimer>
#include <QUuid>
#include <cstdlib>
#include <execinfo.h>
#include <nlohmann/json.hpp>

namespace tavrin {

namespace {

// Kept in step with the shared reporter's running state by startCrashReporting() and
// stopCrashReporting(), and turns their repeated calls into no-ops.
bool started = false;

const platform::log::Logger& reporterLog() {
    static const auto logger = platform::log::makeLogger("crash-reporter");
    return logger;
}

// Holds at most 64 frames. backtrace_symbols() allocates one block for the array and its strings,
// so a single free() releases it all; when it fails, the list stays empty.
std::vector<QString> currentStacktrace() {
    void* frames[64];
    const int count = backtrace(frames, 64);
    std::vector<QString> lines;
    if (char** symbols = backtrace_symbols(frames, count)) {
        for (int i = 0; i < count; ++i)
            lines.push_back(QString::fromLocal8Bit(symbols[i]));
        std::free(symbols);
    }
    return lines;
}

std::string utf8(const QString& text) {
    return text.toStdString();
}

} // namespace

CrashReporter& CrashReporter::shared() {
    static CrashReporter reporter;
    return reporter;
}

void CrashReporter::start(const std::function<void(CrashReporterOptions&)>& configure) {
    CrashReporterOptions options;
    configure(options);
    options_ = std::move(options);
    running_ = true;
}

// Unsent events are discarded. A flush already posted still runs, but finds none of them.
void CrashReporter::close() {
    running_ = false;
    queue_.clear();
}

// Wants a web scheme, a user name, a host and exactly one path part: path "/42" becomes
// "/api/42/store/", while "/a/42" gives nothing. The user name is left out of the result, as
// flush() sends it in a header. A missing port is -1 and stays unset.
std::optional<QUrl> CrashReporter::storeAddress(const QString& projectAddress) {
    const QUrl address(projectAddress, QUrl::StrictMode);
    const QString scheme = address.scheme();
    const QString project = address.path().mid(1);
    if (!address.isValid() ||
        (scheme != QLatin1String("https") && scheme != QLatin1String("http")) ||
        address.userName().isEmpty() || address.host().isEmpty() || project.isEmpty() ||
        project.contains(QLatin1Char('/')))
        return std::nullopt;
    QUrl store;
    store.setScheme(scheme);
    store.setHost(address.host());
    store.setPort(address.port());
    store.setPath(QStringLiteral("/api/%1/store/").arg(project));
    return store;
}

// Each call makes a new event id, so encoding one event twice yields two ids. Message, exceptions
// and stack trace are left out when absent.
QByteArray CrashReporter::encode(const CrashEvent& event) const {
    nlohmann::json body = nlohmann::json::object();
    body["event_id"] = utf8(QUuid::createUuid().toString(QUuid::Id128));
    body["timestamp"] = event.timestamp;
    body["level"] = utf8(event.level);
    body["platform"] = "native";
    body["release"] = utf8(options_.releaseName);
    body["environment"] = utf8(options_.environment);
    if (event.message)
        body["message"] = {{"formatted", utf8(*event.message)}};
    if (!event.exceptions.empty()) {
        nlohmann::json values = nlohmann::json::array();
        for (const auto& exception : event.exceptions)
            values.push_back({{"type", utf8(exception.type)}, {"value", utf8(exception.value)}});
        body["exception"] = {{"values", values}};
    }
    if (!event.stacktrace.empty()) {
        nlohmann::json frames = nlohmann::json::array();
        for (const auto& frame : event.stacktrace)
            frames.push_back(utf8(frame));
        body["stacktrace"] = frames;
    }
    // Bytes that are not valid UTF-8 become a replacement character; the library's default would
    // throw instead.
    return QByteArray::fromStdString(
        body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void CrashReporter::capture(CrashEvent event) {
    if (!running_)
        return;
    if (event.timestamp == 0)
        event.timestamp = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    // The stack must be taken here: flush() runs later from the event loop, where the caller's
    // frames are gone.
    if (options_.attachStacktrace && event.stacktrace.empty())
        event.stacktrace = currentStacktrace();
    queue_.push_back(std::move(event));
    // One flush serves all events captured before it runs.
    if (!flushPosted_) {
        flushPosted_ = true;
        QTimer::singleShot(0, [this] { flush(); });
    }
}

// The stack entry must not be empty, or capture() would attach the current stack.
void CrashReporter::captureCrashRecord(const CrashRecord& record) {
    CrashEvent event;
    event.level = QStringLiteral("fatal");
    event.timestamp = record.date;
    event.message = record.detail;
    event.exceptions.push_back({crashKindRawValue(record.kind), record.detail});
    // The crash happened in the previous session: this thread's stack says nothing.
    event.stacktrace = {QStringLiteral("(previous session)")};
    capture(std::move(event));
}

void CrashReporter::flush() {
    // The flag is reset and the queue swapped out first, so an event captured while sending goes
    // to a fresh queue and posts its own flush. If reporting is off, the address is unusable or
    // consent is missing, the events taken are dropped, not kept for later.
    flushPosted_ = false;
    std::vector<CrashEvent> events;
    events.swap(queue_);
    const auto store = storeAddress(options_.projectAddress);
    if (!running_ || !store || !crashReportConsented())
        return;
    for (auto& event : events) {
        // Has to come before encode(), which writes the event out as it stands.
        if (options_.beforeSend)
            event = options_.beforeSend(std::move(event));
        QNetworkRequest request(*store);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        request.setRawHeader("X-Tavrin-Crash-Key",
                             QUrl(options_.projectAddress).userName().toUtf8());
        telemetrySink().send(request, encode(event));
    }
}

bool crashReportingStarted() {
    return started;
}

// Does nothing without consent, when already started or during a self-check. Withdrawing consent
// needs stopCrashReporting(); passing false here stops nothing.
void startCrashReporting(bool consented) {
    if (!consented || started)
        return;
    if (isSelfCheckRunning())
        return;
    CrashReporter::shared().start(configureCrashReporter);
    started = true;
    reporterLog().info("Crash reporting started (consented).");
}

void stopCrashReporting() {
    if (!started)
        return;
    CrashReporter::shared().close();
    started = false;
    reporterLog().info("Crash reporting stopped (consent withdrawn).");
}

void configureCrashReporter(CrashReporterOptions& options) {
    options.projectAddress = QStringLiteral(TAVRIN_CRASH_REPORTER_ADDRESS);
    // Joins the parts as id@short+build: version 2.1 with build 210 ends in "@2.1+210".
    options.releaseName = appBundleIdentifier() + QLatin1Char('@') + appShortVersion() +
                          QLatin1Char('+') + appBuildVersion();
    options.environment = QStringLiteral("production");
    options.tracesSampleRate = 0;
    options.enableAutoPerformanceTracing = false;
    options.enableSwizzling = false;
    options.enableNetworkBreadcrumbs = false;
    options.enableCaptureFailedRequests = false;
    options.enableAppHangTracking = false;
    options.enableAutoSessionTracking = false;
    options.enableMetricKit = false;
    options.sendDefaultPii = false;
    options.attachStacktrace = true;
    options.beforeSend = scrubCrashEvent;
}

CrashEvent scrubCrashEvent(CrashEvent event) {
    if (event.message)
        event.message = redactPersonalData(*event.message);
    for (auto& exception : event.exceptions)
        exception.value = redactPersonalData(exception.value);
    // Frames name the binary's path, which may lie in a home folder.
    for (auto& frame : event.stacktrace)
        frame = redactPersonalData(frame);
    return event;
}

} // namespace tavrin
