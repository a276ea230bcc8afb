/*
 * Checks how a problem report is put together, written to disk, handed to the mail program and
 * offered after an unclean exit. The tests follow the report's path: texts are redacted into
 * chapters, the chapters are rendered as escaped HTML, and the page is saved under a stamped name.
 * Files go into temporary folders, and the mail test passes its own launcher function, so no mail
 * program starts.
 */
#include "support/ProblemReport.h"

#include "platform/log/Log.h"
#include "support/ProductInfo.h"
#include "support/Redaction.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tavrin {
namespace {

QString fileText(const QString& path) {
    // A file that can't be opened reads as an empty string, so the content checks of the caller
    // fail instead of this helper.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The input already holds "&amp;", which must come out as "&amp;amp;": escaping treats an existing
// entity as plain text, so the reader of the page sees exactly what was in the source.
TEST(ProblemReport, EscapesEveryMarkupCharacterAndEntitiesAgain) {
    EXPECT_EQ(
        ProblemReport::escapeHTML(QStringLiteral("<script>\"x\" & 'y' &amp;</script>")),
        QStringLiteral("&lt;script&gt;&quot;x&quot; &amp; &#39;y&#39; &amp;amp;&lt;/script&gt;"));
}

TEST(ProblemReport, ChaptersComeInOrderAndTextIsRedactedBeforeEscaping) {
    const QString home = RedactionIdentity::current().home;
    const auto chapters =
        ProblemReport::chapters(QStringLiteral("state at ") + home, QStringLiteral("<b>log</b>"),
                                QStringLiteral("<me@example.com>"));
    // Stops the test on a wrong count, because the lines below index up to chapters[4].
    ASSERT_EQ(chapters.size(), 5u);
    EXPECT_TRUE(std::holds_alternative<ReportChapter::Table>(chapters[0].content));
    EXPECT_TRUE(std::holds_alternative<ReportChapter::Table>(chapters[1].content));
    EXPECT_EQ(chapters[2].title, "Tavrin State");
    EXPECT_EQ(chapters[3].title, "Reliability");
    EXPECT_EQ(chapters[4].title, "Recent Logs");
    EXPECT_EQ(std::get<QString>(chapters[2].content), "state at ~");
    // Found in the raw text; escaping "<" first would hide the address from the pattern's edge.
    EXPECT_EQ(std::get<QString>(chapters[3].content), "<<redacted-email>>");

    const QString html = QString::fromUtf8(
        ProblemReport::renderHTML(chapters, QStringLiteral("Tavrin-Report.html")));
    // The log had markup but no personal data, so it shows escaping alone; the next check shows
    // redaction followed by escaping, where the angle brackets of the placeholder are escaped as
    // well.
    EXPECT_TRUE(html.contains("<pre>&lt;b&gt;log&lt;/b&gt;</pre>"));
    EXPECT_TRUE(html.contains("<pre>&lt;&lt;redacted-email&gt;&gt;</pre>"));
    EXPECT_FALSE(html.contains("<b>"));
    EXPECT_FALSE(html.contains(home));
}

TEST(ProblemReport, TableValuesAreRedactedAndKeysKept) {
    const QString home = RedactionIdentity::current().home;
    const TavrinRedactionFilter filter;
    // The value starts with the home folder and shrinks to "~/x", while the key "Folder" must come
    // back unchanged.
    const ReportChapter::Table table{{QStringLiteral("Folder"), home + "/x"}};
    EXPECT_EQ(filter.filter(table),
              (ReportChapter::Table{{QStringLiteral("Folder"), QStringLiteral("~/x")}}));
}

TEST(ProblemReport, ReportFileIsWrittenWithTheStampedName) {
    QTemporaryDir dir;
    const auto path = ProblemReport::makeHTMLReport(QStringLiteral("s"), QStringLiteral("l"),
                                                    QStringLiteral("r"), dir.path());
    ASSERT_TRUE(path);
    // Only the shape of the name is compared, since the digits of the stamp depend on when the
    // test runs.
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(/Tavrin-Report-\d{4}-\d\d-\d\d-\d{6}\.html$)"))
                    .match(*path)
                    .hasMatch());
    const QString html = fileText(*path);
    EXPECT_TRUE(html.startsWith("<!DOCTYPE html>"));
    EXPECT_TRUE(html.contains("<h2>Recent Logs</h2>\n<pre>l</pre>"));
    // Neither the group nor other users may read the report; the mask leaves the owner's bits out
    // of the comparison.
    EXPECT_EQ(QFileInfo(*path).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
              0);
}

TEST(ProblemReport, UnwritableFolderIsLoggedAndAnsweredWithNothing) {
    QTemporaryDir dir;
    // A regular file stands where the path needs a folder, so "/file/sub" can't be created, even
    // by a user whom permissions don't stop.
    QFile blocker(dir.path() + "/file");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    platform::log::CapturingSink sink;
    EXPECT_FALSE(
        ProblemReport::makeHTMLReport(QString(), QString(), QString(), dir.path() + "/file/sub"));
    // Finding the prefix at position 0 means the message starts with it; at(0) throws if nothing
    // was logged, which fails the test too.
    EXPECT_EQ(sink.messages("problem-report").at(0).rfind("Failed to write HTML report: ", 0), 0u);
}

TEST(ProblemReport, ShareByMailAttachesExistingFilesThroughXdgEmail) {
    QTemporaryDir dir;
    QFile report(dir.path() + "/r.html");
    ASSERT_TRUE(report.open(QIODevice::WriteOnly));
    report.close();
    QString program;
    QStringList arguments;
    // The launcher only notes its arguments and reports success. Of the two attachments just
    // r.html exists, so a single "--attach" pair is expected and missing.zip is dropped without
    // failing the call.
    const bool shared = ProblemReport::shareByMail(
        {dir.path() + "/r.html", dir.path() + "/missing.zip"}, QStringLiteral("body"),
        [&](const QString& p, const QStringList& a) {
            program = p;
            arguments = a;
            return true;
        });
    EXPECT_TRUE(shared);
    EXPECT_EQ(program, "xdg-email");
    EXPECT_EQ(arguments, (QStringList{"--subject", "Tavrin problem report", "--body", "body",
                                      "--attach", dir.path() + "/r.html", supportEmailAddress()}));
    // A launcher that returns false makes the whole call return false.
    EXPECT_FALSE(ProblemReport::shareByMail(
        {}, QStringLiteral("b"), [](const QString&, const QStringList&) { return false; }));
}

TEST(ProblemReport, UncleanExitOfferAndItsAnswers) {
    // The offer needs both flags; either one alone being false suppresses it.
    EXPECT_TRUE(ProblemReport::shouldOfferAfterUncleanExit(true, true));
    EXPECT_FALSE(ProblemReport::shouldOfferAfterUncleanExit(true, false));
    EXPECT_FALSE(ProblemReport::shouldOfferAfterUncleanExit(false, true));

    const auto withBox = ProblemReport::uncleanExitOffer(false);
    EXPECT_EQ(withBox.message, QStringLiteral("Tavrin didn’t shut down cleanly"));
    EXPECT_EQ(withBox.buttons,
              (QStringList{QStringLiteral("Send Report…"), QStringLiteral("Not Now")}));
    EXPECT_EQ(withBox.checkboxTitle, QStringLiteral("Send future crash reports automatically"));
    // Button 1 is "Not Now": ticking the box still turns crash reports on, although no report is
    // sent.
    const auto notNowChecked = ProblemReport::answerUncleanExitOffer(withBox, 1, true);
    EXPECT_TRUE(notNowChecked.turnCrashReportsOn);
    EXPECT_FALSE(notNowChecked.reportProblem);

    const auto withoutBox = ProblemReport::uncleanExitOffer(true);
    EXPECT_FALSE(withoutBox.checkboxTitle);
    // The box counts as ticked here, but this offer never showed one, so the tick must have no
    // effect.
    const auto send = ProblemReport::answerUncleanExitOffer(withoutBox, 0, true);
    EXPECT_FALSE(send.turnCrashReportsOn);
    EXPECT_TRUE(send.reportProblem);
}

} // namespace
} // namespace tavrin
