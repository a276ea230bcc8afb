#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace tavrin {

/// Starts a program with an argument vector (never through a shell); returns whether it
/// started. Injected so that tests see what would run.
using ProcessLauncher = std::function<bool(const QString& program, const QStringList& arguments)>;
/// QProcess::startDetached.
ProcessLauncher defaultProcessLauncher();

/// Gathers what support needs and hands it to the user, never sending anything itself:
/// the diagnostic bundle (a folder of text files, also zipped), the system summary that
/// heads it, the application's recent log lines, and the support mail. Every text it
/// writes passes redactPersonalData() first.
///
/// Threading: [main thread]; captureRecentLogs() and exportBundle() touch no shared
/// state and may run on a worker.
class DiagnosticsService {
public:
    /// Current local time as "yyyy-MM-dd-HHmmss".
    static QString timestamp();

    /// The redacted system summary: versions, system, hardware model, architecture,
    /// whether the audio plug-in is installed, then `audioSummary` unchanged; one line
    /// feed at the end.
    static QString reportHeader(const QString& audioSummary, const QString& driverBundlePath);
    static QString reportHeader(const QString& audioSummary);

    /// This process's log lines of `subsystem` from the last `windowSeconds`, one per
    /// entry ("HH:mm:ss.SSS [level] category: message"), the newest `maxEntries` when
    /// more match followed by a truncation line when the limit is reached; redacted.
    static QString captureRecentLogs(const QString& subsystem, int maxEntries,
                                     double windowSeconds);

    /// Where bundles and reports go when the caller names no folder: "Exports" in the
    /// application's private folder (never a shared temporary folder).
    static QString defaultExportDirectory();

    /// Writes "Tavrin-Diagnostics-<stamp>/" with logs.txt, system.txt, metrics.txt,
    /// README.txt (and settings.txt when settings are given) under `destination`, and
    /// zips it beside the folder. Returns the archive, or the folder when zipping failed,
    /// or nothing when the folder or a file could not be written (logged).
    static std::optional<QString>
    exportBundle(const QString& systemSummary, const QString& metricsSummary,
                 const std::optional<QString>& logs = std::nullopt,
                 const std::optional<QString>& destination = std::nullopt,
                 const std::optional<QString>& settings = std::nullopt);

    /// The fixed README.txt text.
    static QString readmeText(bool withSettings);

    /// Opens a new message to support in the user's mail program: xdg-email with the
    /// subject and body as arguments, else xdg-open on the mailto: address. Returns
    /// whether a program started.
    static bool openSupportEmail(const ProcessLauncher& launch = defaultProcessLauncher());
    /// The mailto: address of the support mail.
    static QString supportMailtoAddress();
};

/// Zips `folder` into "<folder>.zip" beside it (replacing an older archive; written to
/// a temporary file first). Returns the archive's path, or nothing (logged).
std::optional<QString> zipFolder(const QString& folder);

} // namespace tavrin
