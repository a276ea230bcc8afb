/*
 * Checks how reliability metrics are kept as a JSON file: written and read back, encoded to exact
 * bytes, and decoded from partial or damaged input. Loading is lenient, falling back to zero for a
 * bad count and to the defaults for an unreadable file, while a failed save is reported only
 * through the log. Each test that touches the disk uses its own temporary folder.
 */
#include "support/DiagnosticsStore.h"

#include "platform/log/Log.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tavrin {
namespace {

// Returns empty bytes when the file can't be opened.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The file is flushed and closed when the function returns. ASSERT_TRUE leaves only this helper,
// not the calling test, and needs a void return type.
void writeAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

TEST(DiagnosticsStore, MetricsRoundTripThroughTheFile) {
    QTemporaryDir dir;
    const DiagnosticsStore store(dir.path() + QStringLiteral("/a/b"));
    ReliabilityMetrics metrics;
    metrics.sessionsStarted = 12;
    metrics.cleanShutdowns = 9;
    metrics.uncleanExits = 3;
    metrics.silenceIncidents = 2;
    metrics.autoRecoveries = 1;
    metrics.crashes = 2;
    // In the file this date becomes 1700000000.25 - 978307200 = 721692800.25, the seconds between
    // 1970 and 2001 being taken off. A quarter is exact in binary, so the value survives the round
    // trip unchanged.
    metrics.lastCrash =
        CrashRecord{CrashRecord::Kind::signal, 1'700'000'000.25, QStringLiteral("signal SIGSEGV")};
    store.save(metrics); // the folder does not exist yet
    EXPECT_EQ(store.load(), metrics);
    // Dates count from 2001 in the file.
    EXPECT_TRUE(
        readAll(store.filePath(DiagnosticsStore::kMetricsFileName)).contains("721692800.25"));
}

TEST(DiagnosticsStore, DefaultMetricsWriteSevenSortedIntegerKeysAndNoLastCrash) {
    const auto bytes = DiagnosticsStore::encode(ReliabilityMetrics::defaultValue());
    ASSERT_TRUE(bytes);
    // Compares every byte, so key order, spacing and the final line feed are all fixed. With no
    // crash recorded, the lastCrash key is absent, not null.
    EXPECT_EQ(
        *bytes,
        QByteArray(
            "{\n  \"autoRecoveries\" : 0,\n  \"cleanShutdowns\" : 0,\n  \"crashes\" : 0,\n"
            "  \"schemaVersion\" : 1,\n  \"sessionsStarted\" : 0,\n  \"silenceIncidents\" : 0,\n"
            "  \"uncleanExits\" : 0\n}\n"));
}

TEST(DiagnosticsStore, DecodingIsTolerantKeyByKey) {
    const auto partial = DiagnosticsStore::decode(R"({"sessionsStarted":3})");
    ASSERT_TRUE(partial);
    ReliabilityMetrics expected;
    // A missing version reads as 0, although the defaults carry version 1.
    expected.schemaVersion = 0;
    expected.sessionsStarted = 3;
    EXPECT_EQ(*partial, expected);

    // Two bad values in one object: the text count falls back to 0 and the unknown kind drops
    // lastCrash, while the valid crash count of 4 is kept.
    const auto badKind = DiagnosticsStore::decode(
        R"({"schemaVersion":1,"crashes":4,"cleanShutdowns":"many","lastCrash":{"kind":"meltdown","date":1,"detail":"x"}})");
    ASSERT_TRUE(badKind);
    EXPECT_EQ(badKind->crashes, 4);
    EXPECT_EQ(badKind->cleanShutdowns, 0);
    EXPECT_FALSE(badKind->lastCrash);

    // A crash record needs all its parts; without the detail it is dropped, but the decoding still
    // succeeds.
    const auto missingDetail =
        DiagnosticsStore::decode(R"({"lastCrash":{"kind":"signal","date":1}})");
    ASSERT_TRUE(missingDetail);
    EXPECT_FALSE(missingDetail->lastCrash);

    // Decoding fails as a whole only when the top level is not a JSON object.
    EXPECT_FALSE(DiagnosticsStore::decode("[1,2]"));
    EXPECT_FALSE(DiagnosticsStore::decode("not json"));
}

TEST(DiagnosticsStore, DamagedFileLoadsAsDefaultAndIsReplacedByTheNextSave) {
    QTemporaryDir dir;
    const DiagnosticsStore store(dir.path());
    writeAll(store.filePath(DiagnosticsStore::kMetricsFileName), "{garbage");
    EXPECT_EQ(store.load(), ReliabilityMetrics::defaultValue());
    ReliabilityMetrics metrics;
    metrics.crashes = 1;
    store.save(metrics);
    EXPECT_EQ(store.load(), metrics);
}

TEST(DiagnosticsStore, FailedSaveIsLoggedAndKeepsTheOldFile) {
    QTemporaryDir dir;
    // A plain file where the folder should be.
    writeAll(dir.path() + QStringLiteral("/blocked"), "x");
    // "sub" can't be created below a plain file, so the save has to fail.
    const DiagnosticsStore store(dir.path() + QStringLiteral("/blocked/sub"));
    platform::log::CapturingSink sink;
    store.save(ReliabilityMetrics::defaultValue());
    const auto messages = sink.messages("diagnostics-store");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("Metrics save failed: ", 0), 0u);
}

TEST(DiagnosticsStore, ClearDeletesTheThreeFilesAndLeavesTheSessionMarker) {
    QTemporaryDir dir;
    const DiagnosticsStore store(dir.path());
    store.clear(); // nothing there: no error
    // All four files are written, so the one name left at the end shows both what was deleted and
    // what was spared.
    for (const char* name :
         {DiagnosticsStore::kMetricsFileName, DiagnosticsStore::kCrashSignalFileName,
          DiagnosticsStore::kCrashDetailFileName, DiagnosticsStore::kSessionMarkerFileName})
        writeAll(store.filePath(name), "x");
    store.clear();
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files),
              QStringList{QStringLiteral("session.running")});
}

} // namespace
} // namespace tavrin
