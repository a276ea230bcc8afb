/*
 * Builds a support bundle as a folder of text files, packs that folder into a zip beside it, and
 * opens the support mail. exportBundle() drives most of the code: it picks a fresh folder, writes
 * the log, system, metrics, optional settings and readme texts one by one, then returns the path
 * from zipFolder(), or the folder when no archive could be made. Helpers that write files report
 * an error sentence and return nullopt on success, the reverse of exportBundle() and zipFolder(),
 * where nullopt means failure. The archive is built in a temporary file and takes its final name
 * once it is complete.
 */
#include "support/DiagnosticsService.h"

#include "platform/UserFacingError.h"
#include "platform/log/Log.h"
#include "platform/paths/Paths.h"
#include "support/ProductInfo.h"
#include "support/Redaction.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryFile>
#include <QUrl>
#include <archive.h>
#include <archive_entry.h>
#include <memory>

namespace tavrin {

namespace {

// Bounds the search for a free folder name in exportBundle(), which would otherwise loop forever
// where no folder can be created.
constexpr int kMaxBundleSuffix = 999;
// Subject and body are kept as plain text: xdg-email gets them as they are, and
// supportMailtoAddress() percent-encodes them for the mailto: form.
const QString kSupportMailSubject = QStringLiteral("Tavrin support request");
const QString kSupportMailBody =
    QStringLiteral("Please describe the issue and attach the diagnostic bundle you exported.\n\n");

const platform::log::Logger& diagnosticsLog() {
    static const auto logger = platform::log::makeLogger("diagnostics");
    return logger;
}

QString entryLine(const platform::log::Entry& entry) {
    // Entry times are seconds with a fraction, Qt wants whole milliseconds: 12.345 becomes 12345,
    // and the digits after the milliseconds are cut off.
    const auto time = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(entry.time * 1000.0));
    // The level name is passed with its length, so it need not end in a null byte.
    return time.toString(QStringLiteral("HH:mm:ss.zzz")) + QStringLiteral(" [") +
           QString::fromLatin1(
               platform::log::levelName(entry.level).data(),
               static_cast<qsizetype>(platform::log::levelName(entry.level).size())) +
           QStringLiteral("] ") + QString::fromStdString(entry.category) + QStringLiteral(": ") +
           QString::fromStdString(entry.message);
}

/// Writes one bundle file; the error sentence on failure.
std::optional<QString> writeText(const QString& folder, const char* name, const QString& text) {
    // Mode 0600 keeps the file readable by its owner alone.
    return platform::paths::writeFileAtomically(
        folder + QLatin1Char('/') + QString::fromLatin1(name), text.toUtf8(), 0600);
}

/// The largest file packed into the zip: the bundle holds a few text files.
constexpr qint64 kMaxBundleFileBytes = 64 * 1024 * 1024;

// These deleters let unique_ptr own the libarchive handles, so the early returns in writeZip()
// release them too.
struct ArchiveDeleter {
    void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryDeleter {
    void operator()(archive_entry* e) const { archive_entry_free(e); }
};

/// Writes the regular files under `folder` (symbolic links are not followed) into a zip
/// on `fd`, each named "<folder name>/<relative path>". The error on failure.
std::optional<QString> writeZip(int fd, const QString& folder) {
    // The archive writes to the caller's descriptor but does not own it: freeing the archive
    // leaves `fd` open, and closing it stays with the caller.
    std::unique_ptr<archive, ArchiveDeleter> zip(archive_write_new());
    if (!zip || archive_write_set_format_zip(zip.get()) != ARCHIVE_OK ||
        archive_write_open_fd(zip.get(), fd) != ARCHIVE_OK)
        return QStringLiteral("cannot start the archive");
    const QDir root(folder);
    // The folder's own name starts each entry path, so unpacking gives one folder: "/x/Bundle"
    // with "logs.txt" inside is stored as "Bundle/logs.txt".
    const QString top = QFileInfo(folder).fileName();
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::NoSymLinks | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    // Directory iteration has no fixed order; sorting makes the order of the entries depend on the
    // paths alone.
    files.sort();
    for (const QString& path : files) {
        // Bounded like any file read back from disk: regular files only, never a link.
        const auto read = platform::paths::readFileBounded(path, kMaxBundleFileBytes);
        // One unreadable file fails the whole archive, so an archive never silently lacks a file
        // that was found.
        if (!read.ok())
            return QStringLiteral("cannot read \"%1\"").arg(path);
        const QByteArray& bytes = read.bytes;
        std::unique_ptr<archive_entry, EntryDeleter> entry(archive_entry_new());
        archive_entry_set_pathname_utf8(
            entry.get(),
            (top + QLatin1Char('/') + root.relativeFilePath(path)).toUtf8().constData());
        // The size must be set before the header is written. The file is already in memory, so the
        // size and the data that follows agree even if the file changes on disk meanwhile.
        archive_entry_set_size(entry.get(), bytes.size());
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_perm(entry.get(), 0600);
        archive_entry_set_mtime(entry.get(), QFileInfo(path).lastModified().toSecsSinceEpoch(), 0);
        // A short write counts as a failure too: the number of bytes taken must equal the size
        // announced in the header.
        if (archive_write_header(zip.get(), entry.get()) != ARCHIVE_OK ||
            archive_write_data(zip.get(), bytes.constData(),
                               static_cast<std::size_t>(bytes.size())) != bytes.size())
            return QString::fromUtf8(archive_error_string(zip.get()));
    }
    // Closing writes the zip's central directory, without which the file is not a complete
    // archive. It is called here, not left to the deleter, because the deleter drops the result.
    if (archive_write_close(zip.get()) != ARCHIVE_OK)
        return QString::fromUtf8(archive_error_string(zip.get()));
    return std::nullopt;
}

} // namespace

ProcessLauncher defaultProcessLauncher() {
    // A detached program goes on running after this application quits, and true means only that it
    // started.
    return [](const QString& program, const QStringList& arguments) {
        return QProcess::startDetached(program, arguments);
    };
}

QString DiagnosticsService::timestamp() {
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd-HHmmss"));
}

QString DiagnosticsService::reportHeader(const QString& audioSummary) {
    return reportHeader(audioSummary, installedDriverBundlePath());
}

QString DiagnosticsService::reportHeader(const QString& audioSummary,
                                         const QString& driverBundlePath) {
    QString driver = QStringLiteral("no");
    // Gives "no", "yes (v1.2)" for an installed version 1.2, or "yes (v?)" when the bundle exists
    // but its version cannot be determined.
    if (QFileInfo::exists(driverBundlePath))
        driver = QStringLiteral("yes (v") +
                 installedDriverVersion(driverBundlePath).value_or(QStringLiteral("?")) +
                 QLatin1Char(')');
    const QStringList lines{
        QStringLiteral("Tavrin diagnostic report"),
        QStringLiteral("========================"),
        QStringLiteral("App version:     ") + appShortVersion() + QStringLiteral(" (build ") +
            appBuildVersion() + QLatin1Char(')'),
        QStringLiteral("System:          ") + QSysInfo::prettyProductName() +
            QStringLiteral(" (kernel ") + QSysInfo::kernelVersion() + QLatin1Char(')'),
        QStringLiteral("Hardware model:  ") + hardwareModel(),
        QStringLiteral("Architecture:    ") + QSysInfo::buildCpuArchitecture(),
        QStringLiteral("Driver installed: ") + driver,
        QString(),
        QStringLiteral("Audio configuration"),
        QStringLiteral("--------------------"),
        audioSummary,
    };
    // Redaction runs on the joined text, so the caller's audioSummary and the driver version pass
    // through it as well.
    return redactPersonalData(lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
}

QString DiagnosticsService::captureRecentLogs(const QString& subsystem, int maxEntries,
                                              double windowSeconds) {
    QStringList lines;
    // Every logger of this process writes under the one subsystem; another has no entries here.
    if (subsystem == appBundleIdentifier() && maxEntries > 0) {
        const double now = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
        const auto entries = platform::log::LogStore::shared().entries(
            now - windowSeconds, now, static_cast<std::size_t>(maxEntries));
        for (const auto& entry : entries)
            lines << entryLine(entry);
        // Reaching the limit is enough for the note, even when nothing was left out: with a limit
        // of 5000, exactly 5000 entries give 5001 lines.
        if (lines.size() >= maxEntries)
            lines << QStringLiteral("… (truncated at %1 entries)").arg(maxEntries);
    }
    // The text is never empty, so logs.txt always says something. The minutes are whole: 7200
    // seconds give 120, 90 seconds give 1.
    if (lines.isEmpty())
        lines << QStringLiteral("(no log entries captured in the last %1 min)")
                     .arg(static_cast<long long>(windowSeconds) / 60);
    return redactPersonalData(lines.join(QLatin1Char('\n')));
}

// May throw UserFacingError when there is no application folder; exportBundle() turns that into a
// logged failure.
QString DiagnosticsService::defaultExportDirectory() {
    return platform::paths::applicationSupportDirectory() + QStringLiteral("/Exports");
}

QString DiagnosticsService::readmeText(bool withSettings) {
    QStringList lines{
        QStringLiteral("This is an Tavrin diagnostic bundle you chose to export."),
        QString(),
        QStringLiteral("  • logs.txt: recent Tavrin log messages (this app only), with private "
                       "values redacted."),
        QStringLiteral("  • system.txt: your Linux / hardware / audio configuration, with personal "
                       "paths/names redacted."),
        QStringLiteral(
            "  • metrics.txt: anonymous reliability counters (only if you enabled diagnostics)."),
    };
    // Mentioned only on request, so that the readme does not list a settings.txt the bundle lacks;
    // exportBundle() passes whether settings were given.
    if (withSettings)
        lines << QStringLiteral(
            "  • settings.txt: your Tavrin settings, with personal paths/names redacted.");
    lines
        << QString()
        << QStringLiteral(
               "No audio is ever recorded. You can open these files to review them before sending.")
        << QStringLiteral("Attach this bundle when you report an issue. Thank you!");
    return lines.join(QLatin1Char('\n'));
}

std::optional<QString> DiagnosticsService::exportBundle(const QString& systemSummary,
                                                        const QString& metricsSummary,
                                                        const std::optional<QString>& logs,
                                                        const std::optional<QString>& destination,
                                                        const std::optional<QString>& settings) {
    const auto fail = [](const QString& why) -> std::optional<QString> {
        diagnosticsLog().error("Failed to assemble diagnostics bundle: {}", why.toStdString());
        return std::nullopt;
    };
    // Taken once, so all the folder names tried below share one stamp even if the clock moves on
    // to the next second.
    const QString stamp = timestamp();
    QString base;
    try {
        base = destination.value_or(defaultExportDirectory());
    } catch (const UserFacingError& error) {
        return fail(QString::fromStdString(error.sentence()));
    }
    if (!QDir().mkpath(base))
        return fail(QStringLiteral("cannot create the folder \"%1\"").arg(base));
    // A folder of its own: a second export in the same second must not write into (and
    // zip over) the first one.
    QString folder = base + QStringLiteral("/Tavrin-Diagnostics-") + stamp;
    // mkdir() fails on an existing folder, so creating it is also the test that the name is free,
    // with no gap between check and use. The names tried are "<stamp>", "<stamp>-2" and so on up
    // to "<stamp>-999"; after that the export fails. Other causes, such as a read-only base, run
    // through the same tries.
    for (int n = 2; !QDir().mkdir(folder); ++n) {
        if (n > kMaxBundleSuffix)
            return fail(QStringLiteral("cannot create the folder \"%1\"").arg(folder));
        folder =
            base + QStringLiteral("/Tavrin-Diagnostics-") + stamp + QStringLiteral("-%1").arg(n);
    }

    // Logs from the caller replace the captured ones and have not been redacted here yet, hence
    // the pass over both. The default is at most 5000 entries from the last two hours.
    const QString logText =
        redactPersonalData(logs ? *logs : captureRecentLogs(appBundleIdentifier(), 5000, 7200));
    if (auto error = writeText(folder, "logs.txt", logText))
        return fail(*error);
    // reportHeader() redacts its own result, so this text needs no further pass.
    if (auto error = writeText(folder, "system.txt", reportHeader(systemSummary)))
        return fail(*error);
    if (auto error = writeText(folder, "metrics.txt", redactPersonalData(metricsSummary)))
        return fail(*error);
    if (settings) {
        if (auto error = writeText(folder, "settings.txt", redactPersonalData(*settings)))
            return fail(*error);
    }
    if (auto error = writeText(folder, "README.txt", readmeText(settings.has_value())))
        return fail(*error);
    // A failed zip does not fail the export: the text files are complete by now, so the caller
    // gets the folder instead.
    return zipFolder(folder).value_or(folder);
}

std::optional<QString> zipFolder(const QString& folder) {
    // `folder` must not end in a slash, or fileName() is empty and the archive loses its name.
    // "/x/Bundle" gives "/x/Bundle.zip".
    const QFileInfo info(folder);
    const QString zipPath =
        info.absolutePath() + QLatin1Char('/') + info.fileName() + QStringLiteral(".zip");
    // QFile's rename does not replace an existing file, so an older archive has to go first.
    QFile::remove(zipPath);
    // Created beside the target, so the final rename stays within one file system and needs no
    // copy.
    QTemporaryFile temporary(info.absolutePath() + QStringLiteral("/.tavrin-zip-XXXXXX"));
    if (!temporary.open()) {
        diagnosticsLog().error("Zip coordination failed: {}",
                               temporary.errorString().toStdString());
        return std::nullopt;
    }
    if (auto error = writeZip(temporary.handle(), folder)) {
        diagnosticsLog().error("Zip copy failed: {}", error->toStdString());
        return std::nullopt;
    }
    temporary.flush();
    if (!temporary.rename(zipPath)) {
        diagnosticsLog().error("Zip copy failed: {}", temporary.errorString().toStdString());
        return std::nullopt;
    }
    // After the rename the object refers to the archive itself; with auto-removal left on, its
    // destructor would delete the finished zip.
    temporary.setAutoRemove(false);
    return zipPath;
}

QString DiagnosticsService::supportMailtoAddress() {
    // Encoding keeps spaces and line feeds from breaking the address: "Tavrin support request"
    // becomes "Tavrin%20support%20request".
    return QStringLiteral("mailto:") + supportEmailAddress() + QStringLiteral("?subject=") +
           QString::fromLatin1(QUrl::toPercentEncoding(kSupportMailSubject)) +
           QStringLiteral("&body=") +
           QString::fromLatin1(QUrl::toPercentEncoding(kSupportMailBody));
}

bool DiagnosticsService::openSupportEmail(const ProcessLauncher& launch) {
    // The arguments go over as a list, so nothing needs quoting. The fallback below runs only if
    // xdg-email does not start; how it ends later is not seen here.
    if (launch(QStringLiteral("xdg-email"),
               {QStringLiteral("--subject"), kSupportMailSubject, QStringLiteral("--body"),
                kSupportMailBody, supportEmailAddress()}))
        return true;
    const QString address = supportMailtoAddress();
    if (!QUrl(address, QUrl::StrictMode).isValid())
        return false;
    return launch(QStringLiteral("xdg-open"), {address});
}

} // namespace tavrin
