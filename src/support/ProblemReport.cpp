/*
 * Builds the problem report a user can send to support, writes it to disk and hands files to a
 * mail program. makeHTMLReport() passes the caller's texts to chapters(), which adds the machine
 * tables and redacts the lot; renderHTML() then escapes the result and gives the bytes for the
 * file. Redaction has to come first, because an escaped name no longer matches its raw form.
 * Mailing is a separate step that attaches just the paths its caller gives. The unclean-exit
 * functions decide on and describe an offer, but show and send nothing themselves.
 */
#include "support/ProblemReport.h"

#include "platform/UserFacingError.h"
#include "platform/log/Log.h"
#include "platform/paths/Paths.h"
#include "support/ProductInfo.h"
#include "support/Redaction.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QStorageInfo>
#include <QSysInfo>

namespace tavrin {

namespace {

const platform::log::Logger& reportLog() {
    static const auto logger = platform::log::makeLogger("problem-report");
    return logger;
}

QString reportText(const char* text) {
    return QCoreApplication::translate("ProblemReport", text);
}

// Measures the volume that holds the application support folder, or the home folder's volume when
// that folder cannot be determined.
QString freeDiskSpace() {
    QString path = QDir::homePath();
    try {
        path = platform::paths::applicationSupportDirectory();
    } catch (const UserFacingError&) {
    }
    const QStorageInfo storage(path);
    if (!storage.isValid())
        return QStringLiteral("?");
    // SI units count in thousands, so 1500000000 bytes read "1.5 GB"; the C locale keeps that form
    // the same whatever the user's language.
    return QLocale::c().formattedDataSize(storage.bytesAvailable(), 1, QLocale::DataSizeSIFormat);
}

ReportChapter generalInformation() {
    // The table is a std::map, so rows come out sorted by key and not in the order written here:
    // "Created" is shown before "Report".
    ReportChapter::Table table{
        {QStringLiteral("Report"), QStringLiteral("Tavrin-Report.html")},
        {QStringLiteral("Created"), QDateTime::currentDateTime().toString(Qt::ISODate)},
    };
    return {QStringLiteral("General Information"), true, table};
}

ReportChapter applicationAndSystem() {
    ReportChapter::Table table{
        {QStringLiteral("Application"), QStringLiteral("Tavrin")},
        {QStringLiteral("Version"),
         appShortVersion() + QStringLiteral(" (") + appBuildVersion() + QLatin1Char(')')},
        {QStringLiteral("Device"), hardwareModel()},
        {QStringLiteral("System Version"),
         QSysInfo::prettyProductName() + QStringLiteral(", kernel ") + QSysInfo::kernelVersion()},
        {QStringLiteral("Free Disk Space"), freeDiskSpace()},
        {QStringLiteral("Device Languages"),
         QLocale::system().uiLanguages().join(QStringLiteral(", "))},
        {QStringLiteral("Application Languages"), QStringLiteral("en")},
    };
    return {QStringLiteral("Application and System"), true, table};
}

} // namespace

ReportChapter::Table TavrinRedactionFilter::filter(const ReportChapter::Table& table) const {
    ReportChapter::Table result;
    for (const auto& [key, value] : table)
        result.emplace(key, redactPersonalData(value));
    return result;
}

QString TavrinRedactionFilter::filter(const QString& text) const {
    return redactPersonalData(text);
}

// The overload is picked by what the variant holds, so text stays text and a table stays a table.
// The title passes through as it is and must therefore carry no personal data.
ReportChapter TavrinRedactionFilter::filter(ReportChapter chapter) const {
    std::visit([this](auto& content) { content = filter(content); }, chapter.content);
    return chapter;
}

namespace ProblemReport {

QString escapeHTML(const QString& text) {
    QString result;
    result.reserve(text.size());
    // One pass over the source text, so the ampersand of an entity just written is not escaped a
    // second time.
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&':
            result += QLatin1String("&amp;");
            break;
        case '<':
            result += QLatin1String("&lt;");
            break;
        case '>':
            result += QLatin1String("&gt;");
            break;
        case '"':
            result += QLatin1String("&quot;");
            break;
        case '\'':
            result += QLatin1String("&#39;");
            break;
        default:
            result += c;
        }
    }
    return result;
}

std::vector<ReportChapter> chapters(const QString& state, const QString& logs,
                                    const QString& reliability) {
    const TavrinRedactionFilter redaction;
    std::vector<ReportChapter> result{
        generalInformation(), applicationAndSystem(),
        TextChapterReporter{QStringLiteral("Tavrin State"), state}.report(),
        TextChapterReporter{QStringLiteral("Reliability"), reliability}.report(),
        TextChapterReporter{QStringLiteral("Recent Logs"), logs}.report()};
    // Redacting in one loop after the list is built covers the machine tables too, and a chapter
    // added to the list above needs no further work.
    for (auto& chapter : result)
        chapter = redaction.filter(std::move(chapter));
    return result;
}

QByteArray renderHTML(const std::vector<ReportChapter>& chapters, const QString& reportName) {
    QString html =
        QStringLiteral("<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>") +
        escapeHTML(reportName) + QStringLiteral("</title>\n</head>\n<body>\n");
    for (const auto& chapter : chapters) {
        html += QStringLiteral("<section>\n");
        if (chapter.showsTitle)
            html += QStringLiteral("<h2>") + escapeHTML(chapter.title) + QStringLiteral("</h2>\n");
        if (const auto* text = std::get_if<QString>(&chapter.content)) {
            html += QStringLiteral("<pre>") + escapeHTML(*text) + QStringLiteral("</pre>\n");
        } else {
            html += QStringLiteral("<table>\n");
            for (const auto& [key, value] : std::get<ReportChapter::Table>(chapter.content))
                html += QStringLiteral("<tr><th>") + escapeHTML(key) + QStringLiteral("</th><td>") +
                        escapeHTML(value) + QStringLiteral("</td></tr>\n");
            html += QStringLiteral("</table>\n");
        }
        html += QStringLiteral("</section>\n");
    }
    html += QStringLiteral("</body>\n</html>\n");
    return html.toUtf8();
}

std::optional<QString> makeHTMLReport(const QString& state, const QString& logs,
                                      const QString& reliability,
                                      const std::optional<QString>& folder) {
    const auto fail = [](const QString& why) -> std::optional<QString> {
        reportLog().error("Failed to write HTML report: {}", why.toStdString());
        return std::nullopt;
    };
    QString directory;
    try {
        directory = folder.value_or(DiagnosticsService::defaultExportDirectory());
    } catch (const UserFacingError& error) {
        return fail(QString::fromStdString(error.sentence()));
    }
    if (!QDir().mkpath(directory))
        return fail(QStringLiteral("cannot create the folder \"%1\"").arg(directory));
    const QString path = directory + QStringLiteral("/Tavrin-Report-") +
                         DiagnosticsService::timestamp() + QStringLiteral(".html");
    const QByteArray html =
        renderHTML(chapters(state, logs, reliability), QStringLiteral("Tavrin-Report.html"));
    // A returned value is the reason for a failure, so an empty result means the file was written.
    // Mode 0600 leaves the report to its owner alone, since it holds logs and state.
    if (auto error = platform::paths::writeFileAtomically(path, html, 0600))
        return fail(*error);
    return path;
}

bool shareByMail(const QStringList& files, const QString& body, const ProcessLauncher& launch) {
    QStringList arguments{QStringLiteral("--subject"), reportText("Tavrin problem report"),
                          QStringLiteral("--body"), body};
    for (const QString& file : files) {
        const QFileInfo info(file);
        // A path that is missing or names a folder is left out, and the mail still opens without
        // it. Absolute paths stay valid if the mail program runs in another working directory.
        if (info.isFile())
            arguments << QStringLiteral("--attach") << info.absoluteFilePath();
    }
    arguments << supportEmailAddress();
    return launch(QStringLiteral("xdg-email"), arguments);
}

// All three conditions must hold: an unclean exit before onboarding is completed offers nothing,
// and neither does a self-check run.
bool shouldOfferAfterUncleanExit(bool previousSessionEndedUncleanly, bool onboardingCompleted) {
    return previousSessionEndedUncleanly && onboardingCompleted && !isSelfCheckRunning();
}

UncleanExitOffer uncleanExitOffer(bool crashReportsConsentOn) {
    UncleanExitOffer offer;
    offer.message = reportText("Tavrin didn’t shut down cleanly");
    offer.informativeText = reportText(
        "The last session ended unexpectedly. You can send a diagnostic report to help fix "
        "it — it opens as an email, so you see exactly what's in it before it goes out.");
    // answerUncleanExitOffer() reads index 0 as a wish to report, so the send button has to stay
    // first.
    offer.buttons = {reportText("Send Report…"), reportText("Not Now")};
    if (!crashReportsConsentOn)
        offer.checkboxTitle = reportText("Send future crash reports automatically");
    return offer;
}

UncleanExitAnswer answerUncleanExitOffer(const UncleanExitOffer& offer, int buttonIndex,
                                         bool checkboxChecked) {
    // With the box shown and ticked, button 1 gives {true, false}: crash reports go on although no
    // report is asked for now. Without a checkbox title the tick is ignored, and an index other
    // than 0, a negative one included, counts as no report.
    return {offer.checkboxTitle.has_value() && checkboxChecked, buttonIndex == 0};
}

} // namespace ProblemReport

} // namespace tavrin
