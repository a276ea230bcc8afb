#pragma once

#include "support/DiagnosticsService.h"

#include <QString>
#include <QStringList>
#include <map>
#include <optional>
#include <variant>
#include <vector>

namespace tavrin {

/// One chapter of a problem report: a title and either text or a table.
struct ReportChapter {
    using Table = std::map<QString, QString>;

    QString title;
    bool showsTitle = true;
    std::variant<QString, Table> content;
};

/// A text chapter; its text is shown preformatted.
struct TextChapterReporter {
    QString title;
    QString text;

    ReportChapter report() const { return {title, true, text}; }
};

/// The redaction every chapter's content passes: text is redacted, a table keeps its keys
/// and has every value redacted. It runs on raw text, before any escaping.
struct TavrinRedactionFilter {
    ReportChapter::Table filter(const ReportChapter::Table& table) const;
    QString filter(const QString& text) const;
    ReportChapter filter(ReportChapter chapter) const;
};

/// The human-readable HTML report the user sends to support with the diagnostic
/// bundle. Every chapter is redacted and then HTML-escaped in full (& < > " '), so no
/// outside text is ever interpreted as markup.
///
/// Threading: [main thread].
namespace ProblemReport {

/// "&amp;", "&lt;", "&gt;", "&quot;", "&#39;".
QString escapeHTML(const QString& text);

/// The report: general information and application-and-system chapters, then "Tavrin
/// State", "Reliability" and "Recent Logs".
std::vector<ReportChapter> chapters(const QString& state, const QString& logs,
                                    const QString& reliability);
/// The chapters as one HTML document named `reportName`.
QByteArray renderHTML(const std::vector<ReportChapter>& chapters, const QString& reportName);

/// Writes "Tavrin-Report-<stamp>.html" into `folder` (the export folder by default);
/// the path, or nothing when it cannot be written (logged).
std::optional<QString> makeHTMLReport(const QString& state, const QString& logs,
                                      const QString& reliability,
                                      const std::optional<QString>& folder = std::nullopt);

/// A new mail to support with `body` and the existing files attached, through
/// xdg-email; false when it cannot start.
bool shareByMail(const QStringList& files, const QString& body,
                 const ProcessLauncher& launch = defaultProcessLauncher());

/// The texts of the offer shown after a session that ended uncleanly.
struct UncleanExitOffer {
    QString message;
    QString informativeText;
    QStringList buttons;                  ///< "Send Report…", "Not Now"
    std::optional<QString> checkboxTitle; ///< only when the crash-report consent is off
};
/// Whether to show the offer at launch.
bool shouldOfferAfterUncleanExit(bool previousSessionEndedUncleanly, bool onboardingCompleted);
UncleanExitOffer uncleanExitOffer(bool crashReportsConsentOn);

/// What the user's answer asks for.
struct UncleanExitAnswer {
    bool turnCrashReportsOn = false;
    bool reportProblem = false;
};
/// `buttonIndex` 0 is "Send Report…"; a shown and checked box turns crash reports on
/// whichever button was pressed.
UncleanExitAnswer answerUncleanExitOffer(const UncleanExitOffer& offer, int buttonIndex,
                                         bool checkboxChecked);

} // namespace ProblemReport

} // namespace tavrin
