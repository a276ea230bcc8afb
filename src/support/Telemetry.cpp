/*
 * Turns what the previous process left on disk into counters and at most one crash record, and
 * keeps the counters of the running session. The files carry state from one process to the next:
 * the session marker written here is removed by a clean shutdown, so finding it at launch means
 * the last run did not end that way. Counter changes go through one helper that updates the copy
 * in memory, notifies and saves. Launch evidence must be read before the crash handlers are
 * installed, because installing them truncates the signal file.
 */
#include "support/Telemetry.h"

#include "platform/paths/Paths.h"
#include "support/Redaction.h"
#include "support/detail/TelemetryLog.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <csignal>
#include <limits>
#include <sys/stat.h>

namespace tavrin {

namespace {

// Crash markers are small; anything larger was not written by the crash handlers.
constexpr qint64 kMaxMarkerBytes = 64 * 1024;

// A marker counts only as a regular file of its own (never a link, folder or FIFO).
bool isRegularFile(const QString& path) {
    struct stat info{};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

// Size matters for the crash files: installCrashHandlers() creates crash.signal empty, so its mere
// existence says nothing about a crash.
bool isNonEmptyRegularFile(const QString& path) {
    struct stat info{};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode) &&
           info.st_size > 0;
}

// The marker's bytes, read bounded like any file another program may have placed.
std::optional<QByteArray> readNonEmpty(const QString& path) {
    auto read = platform::paths::readFileBounded(path, kMaxMarkerBytes);
    if (!read.ok() || read.bytes.isEmpty())
        return std::nullopt;
    return std::move(read.bytes);
}

// Counters stop at their largest value instead of wrapping to a negative count.
void increment(std::int64_t& counter) {
    if (counter < std::numeric_limits<std::int64_t>::max())
        ++counter;
}

} // namespace

// The metrics are loaded through the member store_, not the parameter, which has already been
// moved from. This depends on store_ being declared before metrics_ in the class.
Telemetry::Telemetry(DiagnosticsStore store, bool headless, QObject* parent)
    : QObject(parent)
    , store_(std::move(store))
    , headless_(headless)
    , metrics_(store_.load())
    , diagnosticsConsent_([] { return false; })
    , crashReportsConsent_([] { return false; }) {}

// Changes memory only. A caller that wants the value to survive a restart goes through update(),
// or deals with the store itself as withdrawDiagnosticsConsent() does.
void Telemetry::setMetrics(const ReliabilityMetrics& metrics) {
    if (metrics == metrics_)
        return;
    metrics_ = metrics;
    Q_EMIT metricsChanged();
}

// Works on a copy so that setMetrics() can compare old and new and notify only on a difference.
// The save runs either way, after the notification.
void Telemetry::update(const std::function<void(ReliabilityMetrics&)>& change) {
    ReliabilityMetrics copy = metrics_;
    change(copy);
    setMetrics(copy);
    store_.save(copy);
}

bool Telemetry::previousSessionEndedUncleanly() const {
    return isRegularFile(store_.filePath(DiagnosticsStore::kSessionMarkerFileName)) ||
           isNonEmptyRegularFile(store_.filePath(DiagnosticsStore::kCrashSignalFileName)) ||
           isNonEmptyRegularFile(store_.filePath(DiagnosticsStore::kCrashDetailFileName));
}

bool Telemetry::beginSession() {
    // What a kill left of a metrics or marker save.
    for (const QString& removed : platform::paths::removeInterruptedWrites(store_.directory()))
        detail::telemetryLog().notice("Removed {} left by an interrupted save",
                                      removed.toStdString());
    const QString sessionPath = store_.filePath(DiagnosticsStore::kSessionMarkerFileName);
    const QString signalPath = store_.filePath(DiagnosticsStore::kCrashSignalFileName);
    const QString detailPath = store_.filePath(DiagnosticsStore::kCrashDetailFileName);

    const bool hadSession = isRegularFile(sessionPath);
    std::optional<int> signal;
    // The handler stores the signal number as one raw byte, not as text: byte 0x0B is signal 11.
    // Going through unsigned char keeps a value above 127 from turning negative.
    if (const auto bytes = readNonEmpty(signalPath))
        signal = static_cast<unsigned char>(bytes->at(0));
    std::optional<QString> detail;
    if (const auto bytes = readNonEmpty(detailPath))
        detail = QString::fromUtf8(*bytes);

    // The evidence goes before consent is asked, so a crash that happened without consent is
    // dropped for good and cannot be reported at a later launch once consent is given.
    QFile::remove(signalPath);
    QFile::remove(detailPath);
    if (hadSession)
        QFile::remove(sessionPath);

    if (!crashReportsConsent_())
        return false;

    CrashRecord record;
    // One launch yields at most one record, and the most specific evidence wins: a signal byte
    // comes before an exception text, and the session marker decides only when both are missing. A
    // real crash usually leaves the marker as well, so testing it first would hide the cause.
    if (signal) {
        record.kind = CrashRecord::Kind::signal;
        record.detail = QStringLiteral("signal ") + signalName(*signal);
    } else if (detail) {
        record.kind = CrashRecord::Kind::exception;
        record.detail = redactPersonalData(*detail);
    } else if (hadSession) {
        record.kind = CrashRecord::Kind::uncleanExit;
        record.detail = QStringLiteral("unclean exit (no crash signal captured)");
    } else {
        return false;
    }
    record.date = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;

    update([&](ReliabilityMetrics& m) {
        increment(m.uncleanExits);
        // Crashes are a subset of unclean exits: a signal raises both counters, while a leftover
        // marker alone, as after a kill or power loss, raises only uncleanExits.
        if (record.kind != CrashRecord::Kind::uncleanExit)
            increment(m.crashes);
        m.lastCrash = record;
    });
    detail::telemetryLog().notice("Recorded a consented crash report: {}",
                                  crashKindRawValue(record.kind).toStdString());
    return true;
}

void Telemetry::writeSessionMarker() {
    if (headless_ || !diagnosticsConsent_())
        return;
    update([](ReliabilityMetrics& m) { increment(m.sessionsStarted); });
    platform::paths::writeFileAtomically(store_.filePath(DiagnosticsStore::kSessionMarkerFileName),
                                         QByteArrayLiteral("running"), 0600);
}

void Telemetry::recordCleanShutdown() {
    if (headless_)
        return;
    const QString sessionPath = store_.filePath(DiagnosticsStore::kSessionMarkerFileName);
    // Looked up before the removal, since the answer is gone afterwards. The marker is deleted
    // even without consent; otherwise the next launch would take this orderly exit for an unclean
    // one.
    const bool existed = isRegularFile(sessionPath);
    QFile::remove(sessionPath);
    if (diagnosticsConsent_() && existed)
        update([](ReliabilityMetrics& m) { increment(m.cleanShutdowns); });
}

void Telemetry::recordSilenceIncident() {
    if (diagnosticsConsent_())
        update([](ReliabilityMetrics& m) { increment(m.silenceIncidents); });
}

void Telemetry::recordAutoRecovery() {
    if (diagnosticsConsent_())
        update([](ReliabilityMetrics& m) { increment(m.autoRecoveries); });
}

// Matches on the platform's constants because the numbers differ between systems: SIGBUS is 7 on
// Linux for x86 and 10 on macOS.
QString Telemetry::signalName(int signalNumber) {
    switch (signalNumber) {
    case SIGILL:
        return QStringLiteral("SIGILL");
    case SIGTRAP:
        return QStringLiteral("SIGTRAP");
    case SIGABRT:
        return QStringLiteral("SIGABRT");
    case SIGFPE:
        return QStringLiteral("SIGFPE");
    case SIGBUS:
        return QStringLiteral("SIGBUS");
    case SIGSEGV:
        return QStringLiteral("SIGSEGV");
    default:
        return QStringLiteral("signal %1").arg(signalNumber);
    }
}

QString Telemetry::metricsSummary() const {
    const auto& m = metrics_;
    long long rate = 100;
    if (m.sessionsStarted >= 1) {
        // The two counters depend on different consents, so unclean exits can outnumber started
        // sessions; the floor of 0 keeps the rate from going negative. With 3 sessions and 1
        // unclean exit the rate is 2 / 3, shown as 67%; with 1 and 2 it is 0%. No sessions at all
        // reads as 100%.
        const double clean =
            static_cast<double>(std::max<std::int64_t>(m.sessionsStarted - m.uncleanExits, 0));
        rate = std::llround(clean / static_cast<double>(m.sessionsStarted) * 100.0);
    }
    QStringList lines{
        QStringLiteral("Reliability metrics (local, anonymous)"),
        QStringLiteral("Sessions started:   %1").arg(m.sessionsStarted),
        QStringLiteral("Clean shutdowns:    %1").arg(m.cleanShutdowns),
        QStringLiteral("Unclean exits:      %1").arg(m.uncleanExits),
        QStringLiteral("Crash-free rate:    %1%").arg(rate),
        QStringLiteral("Silence incidents:  %1").arg(m.silenceIncidents),
        QStringLiteral("Auto-recoveries:    %1").arg(m.autoRecoveries),
        QStringLiteral("Crashes recorded:   %1").arg(m.crashes),
    };
    if (m.lastCrash)
        lines << QStringLiteral("Last incident:      ") + crashKindRawValue(m.lastCrash->kind) +
                     QStringLiteral(": ") + m.lastCrash->detail;
    return lines.join(QLatin1Char('\n'));
}

} // namespace tavrin

#include "moc_Telemetry.cpp"
