#pragma once

#include "support/DiagnosticsStore.h"
#include "support/ReliabilityMetrics.h"

#include <QObject>
#include <QString>
#include <functional>

namespace tavrin {

/// The application's local reliability recorder: a session marker while a session
/// runs, fatal signals and uncaught exceptions caught with the least possible work,
/// and at the next launch a CrashRecord and the counters of ReliabilityMetrics. Nothing
/// it stores leaves the machine.
///
/// Two consents govern it, asked at every use: the diagnostics consent (counters and
/// the session marker) and the crash-report consent (turning a crash into a record).
/// Both answer false until the owner replaces them.
///
/// Launch order (the markers require it): previousSessionEndedUncleanly(),
/// beginSession(), installCrashHandlers(), the crash reporter's start,
/// writeSessionMarker(). At termination: recordCleanShutdown().
///
/// Crash handlers: sigaction with SA_ONSTACK on an alternate stack (so a stack
/// overflow is still caught) for SIGSEGV, SIGABRT, SIGILL, SIGFPE, SIGBUS and SIGTRAP;
/// the handler only writes one byte to the already open crash.signal, restores the
/// default action and raises the signal again. std::set_terminate is chained: the
/// exception's type and message, redacted, go to crash.detail, then the previous
/// terminate handler runs.
///
/// Threading: [main thread], apart from the two handlers, which touch only the
/// process-wide descriptor and path set before they are installed.
class Telemetry : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString metricsSummary READ metricsSummary NOTIFY metricsChanged)

public:
    using ConsentProvider = std::function<bool()>;

    /// Loads the metrics from the store (the default when missing or unreadable).
    explicit Telemetry(DiagnosticsStore store, bool headless = false, QObject* parent = nullptr);

    const ReliabilityMetrics& metrics() const { return metrics_; }
    /// Notifies only when the value changed (lastCrash included).
    void setMetrics(const ReliabilityMetrics& metrics);
    const DiagnosticsStore& store() const { return store_; }
    bool headless() const { return headless_; }

    void setDiagnosticsConsent(ConsentProvider provider) {
        diagnosticsConsent_ = std::move(provider);
    }
    void setCrashReportsConsent(ConsentProvider provider) {
        crashReportsConsent_ = std::move(provider);
    }

    /// Whether the last session left a session marker, a signal byte or an exception
    /// text. Read-only: call it before beginSession(), which deletes the evidence.
    bool previousSessionEndedUncleanly() const;

    /// Reads and deletes the markers; with the crash-report consent turns them into a
    /// CrashRecord and counts it. Returns whether a record was made.
    bool beginSession();

    /// Opens crash.signal (truncated, 0600, never through a symlink) and installs the
    /// handlers. Does nothing when headless.
    void installCrashHandlers();

    /// With the diagnostics consent and not headless: counts the session and writes
    /// session.running.
    void writeSessionMarker();

    /// Not headless: deletes session.running; counts a clean shutdown when it existed
    /// and the diagnostics consent is on.
    void recordCleanShutdown();

    /// Counted with the diagnostics consent, headless or not.
    void recordSilenceIncident();
    void recordAutoRecovery();

    /// The user turned diagnostics sharing off: the store is cleared, the metrics reset,
    /// and an open crash.signal is replaced by a fresh empty one (the new descriptor is
    /// in place before the old one closes).
    void withdrawDiagnosticsConsent();

    /// The counters as text for bundles and reports.
    QString metricsSummary() const;

    /// "SIGSEGV" etc., or "signal <n>".
    static QString signalName(int signalNumber);

Q_SIGNALS:
    void metricsChanged();

private:
    void update(const std::function<void(ReliabilityMetrics&)>& change);

    DiagnosticsStore store_;
    bool headless_;
    ReliabilityMetrics metrics_;
    ConsentProvider diagnosticsConsent_;
    ConsentProvider crashReportsConsent_;
};

namespace detail {
/// Descriptor of crash.signal held for the signal handler, -1 when none. For tests.
int crashMarkerDescriptor();
} // namespace detail

} // namespace tavrin
