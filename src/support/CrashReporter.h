#pragma once

#include <QString>
#include <QUrl>
#include <functional>
#include <optional>
#include <vector>

namespace tavrin {

struct CrashRecord;

/// One event for the crash service.
struct CrashEvent {
    struct Exception {
        QString type;
        QString value;
        bool operator==(const Exception&) const = default;
    };

    std::optional<QString> message;
    std::vector<Exception> exceptions;
    QString level = QStringLiteral("error");
    double timestamp = 0;            ///< seconds since 1970
    std::vector<QString> stacktrace; ///< frames of the capturing thread, when attached

    bool operator==(const CrashEvent&) const = default;
};

/// The reporter's settings; configureCrashReporter() fills them.
struct CrashReporterOptions {
    QString projectAddress; ///< https://<service key>@<host>/<project>
    QString releaseName;
    QString environment;
    double tracesSampleRate = 0;
    bool enableAutoPerformanceTracing = false;
    bool enableSwizzling = false;
    bool enableNetworkBreadcrumbs = false;
    bool enableCaptureFailedRequests = false;
    bool enableAppHangTracking = false;
    bool enableAutoSessionTracking = false;
    bool enableMetricKit = false;
    bool sendDefaultPii = false;
    bool attachStacktrace = true;
    /// Called with every event before it is sent; what it returns is sent.
    std::function<CrashEvent(CrashEvent)> beforeSend;
};

/// Our small crash and error reporter: events are queued, scrubbed by the
/// beforeSend hook and POSTed as JSON through the telemetry sink to the project's
/// store address (https://<host>/api/<project>/store/, the service key in the header
/// "X-Tavrin-Crash-Key"). Events are sent only while it runs and the crash-report
/// consent holds; closing it drops what is queued.
///
/// Threading: [main thread].
class CrashReporter {
public:
    static CrashReporter& shared();

    void start(const std::function<void(CrashReporterOptions&)>& configure);
    void close();
    bool isRunning() const { return running_; }
    const CrashReporterOptions& options() const { return options_; }

    /// Queues the event and sends the queue (after this call returns).
    void capture(CrashEvent event);
    /// An event for a crash record made at launch.
    void captureCrashRecord(const CrashRecord& record);

    /// The store address of a project address; nothing when it is not of the form
    /// http(s)://<key>@<host>/<project>.
    static std::optional<QUrl> storeAddress(const QString& projectAddress);
    /// The JSON body sent for an event.
    QByteArray encode(const CrashEvent& event) const;

private:
    void flush();

    bool running_ = false;
    bool flushPosted_ = false;
    CrashReporterOptions options_;
    std::vector<CrashEvent> queue_;
};

/// Whether the reporter was started by startCrashReporting().
bool crashReportingStarted();
/// With consent, outside self-checks and once: starts the shared reporter.
void startCrashReporting(bool consented);
/// Closes the shared reporter when it runs.
void stopCrashReporting();
/// Sets the options of the table: project address (build setting), release
/// "<bundle id>@<short version>+<build>", environment "production", tracing, swizzling,
/// breadcrumbs, failed-request capture, hang tracking, sessions, metrics and default
/// personal data off, stack traces on, scrubCrashEvent as beforeSend.
void configureCrashReporter(CrashReporterOptions& options);
/// Redacts the message and each exception value; never drops the event.
CrashEvent scrubCrashEvent(CrashEvent event);

} // namespace tavrin
