/*
 * Checks the support tools: the exported diagnostics bundle, the recent-log text, the report
 * header and the support mail. The export tests write into a temporary folder, then read back both
 * the plain files and the zip, since each must be redacted. Log capture works on the process-wide
 * LogStore, so its test clears the store before and after. The mail test passes in a fake
 * launcher, so no program is started.
 */
#include "support/DiagnosticsService.h"

#include "platform/log/Log.h"
#include "support/ProductInfo.h"
#include "support/Redaction.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QUrl>
#include <QUrlQuery>
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <map>

namespace tavrin {
namespace {

// A file that can't be opened reads as empty, so a comparison with non-empty text also proves that
// the file exists.
QString readText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

/// Entry name -> content of a zip archive.
std::map<std::string, std::string> unzip(const QString& path) {
    // Stays empty when the archive can't be opened; callers therefore check the number of entries
    // or look names up with at(), which throws on a missing one.
    std::map<std::string, std::string> entries;
    archive* a = archive_read_new();
    archive_read_support_format_zip(a);
    if (archive_read_open_filename(a, QFile::encodeName(path).constData(), 10240) == ARCHIVE_OK) {
        archive_entry* entry = nullptr;
        while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
            // The buffer takes the size stated in the entry's header, and the read fills it in
            // place.
            std::string content(static_cast<std::size_t>(archive_entry_size(entry)), '\0');
            archive_read_data(a, content.data(), content.size());
            entries[archive_entry_pathname(entry)] = content;
        }
    }
    // Needed after a failed open too. The entry belongs to the archive handle and is not freed by
    // itself.
    archive_read_free(a);
    return entries;
}

// Gives each test its own folder, deleted with the fixture, and the home path that redaction is
// expected to turn into "~".
class ExportTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString home = RedactionIdentity::current().home;
};

TEST_F(ExportTest, BundleHoldsRedactedFilesAndAZipBesideTheFolder) {
    platform::log::CapturingSink sink;
    // Each of the four texts carries a home path or a mail address, so a file that skipped
    // redaction would show it.
    const auto zip = DiagnosticsService::exportBundle(
        QStringLiteral("Output: Speakers of ") + home,
        QStringLiteral("Sessions started:   3 mail a@b.cc"),
        QStringLiteral("10:00:00.000 [info] x: opened ") + home + QStringLiteral("/eq.json"),
        dir.path(), QStringLiteral("{\"lastFile\": \"") + home + "/x\"}");
    ASSERT_TRUE(zip);
    const QFileInfo zipInfo(*zip);
    ASSERT_TRUE(zipInfo.fileName().startsWith(QStringLiteral("Tavrin-Diagnostics-")));
    ASSERT_TRUE(zipInfo.fileName().endsWith(QStringLiteral(".zip")));
    // Dropping the four characters of ".zip" gives the folder the archive was made from; both lie
    // side by side under the same name.
    const QString folder = zip->chopped(4);
    EXPECT_TRUE(QFileInfo(folder).isDir()); // the folder stays
    EXPECT_EQ(readText(folder + "/logs.txt"), "10:00:00.000 [info] x: opened ~/eq.json");
    EXPECT_EQ(readText(folder + "/metrics.txt"), "Sessions started:   3 mail <redacted-email>");
    EXPECT_EQ(readText(folder + "/settings.txt"), "{\"lastFile\": \"~/x\"}");
    // Only the end is compared, because the lines above it depend on the machine.
    EXPECT_TRUE(readText(folder + "/system.txt").endsWith("Output: Speakers of ~\n"));
    EXPECT_EQ(readText(folder + "/README.txt"), DiagnosticsService::readmeText(true));

    const auto entries = unzip(*zip);
    const std::string top = QFileInfo(folder).fileName().toStdString();
    // The five files read above and nothing more: separate entries for directories would raise the
    // count.
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries.at(top + "/logs.txt"), "10:00:00.000 [info] x: opened ~/eq.json");
    for (const auto& [name, content] : entries)
        EXPECT_EQ(content.find(home.toStdString()), std::string::npos) << name;
    // A successful export must not log anything under this category.
    EXPECT_TRUE(sink.messages("diagnostics").empty());
}

TEST_F(ExportTest, ExportingAgainReplacesTheArchive) {
    // The settings text is left out here; it is an optional last argument.
    const auto first = DiagnosticsService::exportBundle(QStringLiteral("a"), QStringLiteral("m"),
                                                        QStringLiteral("one"), dir.path());
    const auto second = DiagnosticsService::exportBundle(QStringLiteral("a"), QStringLiteral("m"),
                                                         QStringLiteral("two"), dir.path());
    // Both results are checked before the second is dereferenced below.
    ASSERT_TRUE(first && second);
    // Whatever the stamps, each archive holds its own export's logs, and nothing else is left.
    const auto entries = unzip(*second);
    const std::string top = QFileInfo(second->chopped(4)).fileName().toStdString();
    EXPECT_EQ(entries.at(top + "/logs.txt"), "two");
    // The names begin with a dot, so without the Hidden filter the list would be empty even if
    // temporary archives had stayed behind.
    EXPECT_EQ(QDir(dir.path())
                  .entryList({QStringLiteral(".tavrin-zip-*")}, QDir::Files | QDir::Hidden)
                  .size(),
              0);
}

TEST_F(ExportTest, FolderThatCannotBeMadeIsLoggedAndAnsweredWithNothing) {
    // A plain file stands where the parent folder should be, so no folder can be created below it.
    QFile blocker(dir.path() + "/file");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    platform::log::CapturingSink sink;
    EXPECT_FALSE(DiagnosticsService::exportBundle(QStringLiteral("a"), QStringLiteral("m"),
                                                  QStringLiteral("l"), dir.path() + "/file"));
    ASSERT_EQ(sink.messages("diagnostics").size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this is a "starts with"
    // test; the rest of the message is the system's error text.
    EXPECT_EQ(sink.messages("diagnostics")[0].rfind("Failed to assemble diagnostics bundle: ", 0),
              0u);
}

TEST_F(ExportTest, ZipNeverFollowsSymlinksOutOfTheFolder) {
    QTemporaryDir outside;
    QFile secret(outside.path() + "/secret");
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("private");
    // Closing writes the buffered text to disk.
    secret.close();
    const QString folder = dir.path() + "/Tavrin-Diagnostics-x";
    QDir().mkpath(folder);
    QFile file(folder + "/logs.txt");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("ok");
    file.close();
    // The first argument is the target and the second the new link, so the link inside the folder
    // points at the file outside.
    ASSERT_TRUE(QFile::link(outside.path() + "/secret", folder + "/link.txt"));
    // exportBundle accepts only texts, so the folder with the link is built by hand and zipped
    // directly.
    const auto zip = zipFolder(folder);
    ASSERT_TRUE(zip);
    EXPECT_EQ(*zip, dir.path() + "/Tavrin-Diagnostics-x.zip");
    const auto entries = unzip(*zip);
    // The link is left out altogether, neither followed nor stored as a link.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.begin()->first, "Tavrin-Diagnostics-x/logs.txt");
}

TEST(DiagnosticsService, RecentLogsFormatTruncateAndRedact) {
    auto& store = platform::log::LogStore::shared();
    // The store is shared by the whole process, and entries from other tests would break the
    // counts below.
    store.clear();
    const QString home = RedactionIdentity::current().home;
    // The window is given in seconds and reported in minutes: 7200 / 60 = 120.
    EXPECT_EQ(DiagnosticsService::captureRecentLogs(appBundleIdentifier(), 5000, 7200),
              "(no log entries captured in the last 120 min)");
    const double now = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    // At 7300 seconds old, this entry lies just outside the 7200-second window and must not
    // appear.
    store.append({now - 7300, platform::log::Level::info, "old", "too old"});
    store.append({now - 2, platform::log::Level::error, "persistence",
                  "cannot write " + home.toStdString() + "/s.json"});
    store.append({now - 1, platform::log::Level::fault, "updater", "key invalid"});

    // The limit of 3 isn't reached, because only two entries lie in the window, so there is no
    // truncation line. The older entry comes first.
    const QString two = DiagnosticsService::captureRecentLogs(appBundleIdentifier(), 3, 7200);
    const QStringList lines = two.split('\n');
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].endsWith(" [error] persistence: cannot write ~/s.json"))
        << lines[0].toStdString();
    // Only the shape of the time is checked, as its value depends on the clock.
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\d\d:\d\d:\d\d\.\d\d\d \[)"))
                    .match(lines[0])
                    .hasMatch());
    EXPECT_TRUE(lines[1].endsWith(" [fault] updater: key invalid"));

    // Reaching the limit is enough for the notice: the two entries in the window are both kept and
    // the notice makes a third line.
    const QStringList limited =
        DiagnosticsService::captureRecentLogs(appBundleIdentifier(), 2, 7200).split('\n');
    ASSERT_EQ(limited.size(), 3);
    EXPECT_EQ(limited[2], "… (truncated at 2 entries)");

    // The store still holds entries, but they are reported only for the app's own identifier.
    EXPECT_EQ(DiagnosticsService::captureRecentLogs(QStringLiteral("com.example.other"), 10, 600),
              "(no log entries captured in the last 10 min)");
    store.clear();
}

TEST(DiagnosticsService, ReportHeaderLinesAndDriverState) {
    QTemporaryDir dir;
    const QString bundle = dir.path() + "/TavrinDriver.driver";
    const QString absent =
        DiagnosticsService::reportHeader(QStringLiteral("Output: Speakers"), bundle);
    const QStringList lines = absent.split('\n');
    // Eleven lines of text, plus the empty piece that split() yields after the last line feed.
    ASSERT_EQ(lines.size(), 12);
    EXPECT_EQ(lines[0], "Tavrin diagnostic report");
    // As long as the title above it, which has 24 characters.
    EXPECT_EQ(lines[1], QString(24, '='));
    EXPECT_EQ(lines[2],
              "App version:     " + appShortVersion() + " (build " + appBuildVersion() + ")");
    EXPECT_TRUE(lines[3].startsWith("System:          "));
    EXPECT_TRUE(lines[4].startsWith("Hardware model:  "));
    EXPECT_EQ(lines[5], "Architecture:    " + QSysInfo::buildCpuArchitecture());
    EXPECT_EQ(lines[6], "Driver installed: no");
    EXPECT_EQ(lines[7], "");
    EXPECT_EQ(lines[8], "Audio configuration");
    EXPECT_EQ(lines[9], QString(20, '-'));
    EXPECT_EQ(lines[10], "Output: Speakers");
    EXPECT_EQ(lines[11], ""); // one line feed at the end

    // An empty folder is enough to count as installed; with no version to read, the header shows
    // "v?".
    QDir().mkpath(bundle);
    EXPECT_TRUE(DiagnosticsService::reportHeader(QString(), bundle)
                    .contains("\nDriver installed: yes (v?)\n"));
}

TEST(DiagnosticsService, SupportMailUsesAnArgumentVectorAndFallsBackToMailto) {
    std::vector<std::pair<QString, QStringList>> launched;
    bool xdgEmailWorks = true;
    // Records each call and reports failure only for xdg-email, and only once the flag is cleared.
    // The flag is captured by reference, so changing it later takes effect.
    const ProcessLauncher launcher = [&](const QString& program, const QStringList& arguments) {
        launched.emplace_back(program, arguments);
        return program != "xdg-email" || xdgEmailWorks;
    };
    EXPECT_TRUE(DiagnosticsService::openSupportEmail(launcher));
    ASSERT_EQ(launched.size(), 1u);
    // Subject and body are whole arguments with their spaces and line feeds, so no shell quoting
    // is involved. The address comes last.
    EXPECT_EQ(
        launched[0].second,
        (QStringList{"--subject", "Tavrin support request", "--body",
                     "Please describe the issue and attach the diagnostic bundle you exported.\n\n",
                     supportEmailAddress()}));
    xdgEmailWorks = false;
    launched.clear();
    EXPECT_TRUE(DiagnosticsService::openSupportEmail(launcher));
    // The failed xdg-email call is recorded too, so the fallback is the second entry.
    ASSERT_EQ(launched.size(), 2u);
    EXPECT_EQ(launched[1].first, "xdg-open");
    const QUrl mailto(launched[1].second.value(0));
    EXPECT_EQ(mailto.scheme(), "mailto");
    // Full decoding turns the percent-encoded spaces and line feeds back into the text that was
    // passed in.
    EXPECT_EQ(QUrlQuery(mailto).queryItemValue("subject", QUrl::FullyDecoded),
              "Tavrin support request");
    EXPECT_TRUE(
        QUrlQuery(mailto).queryItemValue("body", QUrl::FullyDecoded).endsWith("exported.\n\n"));
}

} // namespace
} // namespace tavrin
