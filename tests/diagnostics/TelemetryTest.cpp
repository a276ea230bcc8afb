/*
 * Checks how crash evidence and reliability counters survive from one run of the program to the
 * next. Small marker files in a temporary folder stand for the previous run; beginSession turns
 * them into at most one crash record and deletes them, and the metrics are saved in the same
 * folder. Building a second Telemetry on that folder plays the next start. The later tests let a
 * child process really crash, so that its handlers write the markers. The two consent answers and
 * the headless flag decide what may be written or counted.
 */
#include "support/Telemetry.h"

#include "platform/log/Log.h"
#include "support/Redaction.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <limits>
#include <sys/stat.h>

namespace tavrin {
namespace {

class TelemetryTest : public ::testing::Test {
protected:
    QString path(const char* name) const { return store.filePath(name); }
    // The assertion leaves only this helper, not the calling test, but it still marks the test as
    // failed.
    void write(const char* name, const QByteArray& bytes) const {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    bool exists(const char* name) const { return QFileInfo::exists(path(name)); }
    std::unique_ptr<Telemetry> make(bool crashConsent, bool diagnosticsConsent,
                                    bool headless = false) const {
        // Each call loads the state from the shared folder anew, as a program start would. The
        // consents are callbacks that return the fixed answers given here.
        auto telemetry = std::make_unique<Telemetry>(store, headless);
        telemetry->setCrashReportsConsent([crashConsent] { return crashConsent; });
        telemetry->setDiagnosticsConsent([diagnosticsConsent] { return diagnosticsConsent; });
        return telemetry;
    }

    // Must stay before store, which is built from its path and must not outlive the folder.
    QTemporaryDir dir;
    DiagnosticsStore store{dir.path()};
};

struct MarkerCase {
    const char* name;
    bool session;
    // Here and in detail, a null array means the file isn't written, while an empty array that
    // isn't null writes an empty file.
    QByteArray signal;
    QByteArray detail;
    // No value means the markers must not count as an unclean end.
    std::optional<CrashRecord::Kind> kind;
    const char* detailText;
};

class MarkerTable : public TelemetryTest, public ::testing::WithParamInterface<MarkerCase> {};

TEST_P(MarkerTable, BeginSessionTurnsMarkersIntoOneRecord) {
    const auto& c = GetParam();
    if (c.session)
        write(DiagnosticsStore::kSessionMarkerFileName, "running");
    if (!c.signal.isNull())
        write(DiagnosticsStore::kCrashSignalFileName, c.signal);
    if (!c.detail.isNull())
        write(DiagnosticsStore::kCrashDetailFileName, c.detail);
    auto telemetry = make(true, true);
    // Asked before beginSession, which deletes the markers this answer rests on.
    EXPECT_EQ(telemetry->previousSessionEndedUncleanly(), c.kind.has_value());
    EXPECT_EQ(telemetry->beginSession(), c.kind.has_value());
    // The markers are gone whatever the outcome, so the same crash can't be counted again at the
    // next start.
    for (const char* name :
         {DiagnosticsStore::kSessionMarkerFileName, DiagnosticsStore::kCrashSignalFileName,
          DiagnosticsStore::kCrashDetailFileName})
        EXPECT_FALSE(exists(name)) << name;
    const auto& m = telemetry->metrics();
    if (!c.kind) {
        EXPECT_EQ(m, ReliabilityMetrics::defaultValue());
        return;
    }
    ASSERT_TRUE(m.lastCrash);
    EXPECT_EQ(m.lastCrash->kind, *c.kind);
    EXPECT_EQ(m.lastCrash->detail, QString::fromUtf8(c.detailText));
    // An unclean exit is counted for each kind of record, but a crash only where a signal or an
    // exception was captured.
    EXPECT_EQ(m.uncleanExits, 1);
    EXPECT_EQ(m.crashes, *c.kind == CrashRecord::Kind::uncleanExit ? 0 : 1);
    // The record is already on disk when beginSession returns, not just in memory.
    EXPECT_EQ(store.load(), m);
}

// The rows fix the order of precedence: a signal byte beats an exception text, and either beats a
// bare session marker, though neither needs one. In "only_first_byte_counts" the file holds 8 and
// 11, and only the 8, SIGFPE, is reported. A number without a known name is written as "signal
// 30", which after the leading word gives "signal signal 30". Empty files count as no evidence.
INSTANTIATE_TEST_SUITE_P(Cases, MarkerTable,
                         ::testing::Values(MarkerCase{"force_quit",
                                                      true,
                                                      {},
                                                      {},
                                                      CrashRecord::Kind::uncleanExit,
                                                      "unclean exit (no crash signal captured)"},
                                           MarkerCase{"segv",
                                                      true,
                                                      QByteArray(1, char(SIGSEGV)),
                                                      {},
                                                      CrashRecord::Kind::signal,
                                                      "signal SIGSEGV"},
                                           MarkerCase{"exception_then_abort", true,
                                                      QByteArray(1, char(SIGABRT)),
                                                      "std::logic_error: boom",
                                                      CrashRecord::Kind::signal, "signal SIGABRT"},
                                           MarkerCase{"only_first_byte_counts",
                                                      false,
                                                      QByteArray("\x08\x0b", 2),
                                                      {},
                                                      CrashRecord::Kind::signal,
                                                      "signal SIGFPE"},
                                           MarkerCase{"unnamed_signal",
                                                      true,
                                                      QByteArray(1, char(30)),
                                                      {},
                                                      CrashRecord::Kind::signal,
                                                      "signal signal 30"},
                                           MarkerCase{"exception_without_session",
                                                      false,
                                                      {},
                                                      "std::runtime_error: at /home/bob/x",
                                                      CrashRecord::Kind::exception,
                                                      "std::runtime_error: at /home/<redacted>/x"},
                                           MarkerCase{"empty_markers", false, QByteArray(""),
                                                      QByteArray(""), std::nullopt, ""},
                                           MarkerCase{"nothing", false, {}, {}, std::nullopt, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TelemetryTest, WithoutCrashConsentTheEvidenceIsDeletedAndNothingCounted) {
    write(DiagnosticsStore::kSessionMarkerFileName, "running");
    write(DiagnosticsStore::kCrashSignalFileName, QByteArray(1, char(SIGSEGV)));
    auto telemetry = make(false, true);
    // The markers alone would be an unclean end with a crash; refusing crash reports makes the
    // answer false even though diagnostics are allowed.
    EXPECT_FALSE(telemetry->beginSession());
    EXPECT_FALSE(telemetry->previousSessionEndedUncleanly());
    EXPECT_EQ(telemetry->metrics(), ReliabilityMetrics::defaultValue());
}

// A metrics or marker save that a kill interrupted leaves its hidden temporary file; the
// next session's start removes it.
TEST_F(TelemetryTest, ASessionStartRemovesWhatAnInterruptedSaveLeft) {
    // Both names start with a dot and carry ".tmp-" after the real file name, and the content
    // breaks off as it would in a save cut short.
    write(".metrics.json.tmp-1f2e", "{\"sess");
    write(".session.running.tmp-0", "run");
    auto telemetry = make(true, true);
    telemetry->beginSession();
    EXPECT_FALSE(QFileInfo::exists(path(".metrics.json.tmp-1f2e")));
    EXPECT_FALSE(QFileInfo::exists(path(".session.running.tmp-0")));
}

TEST_F(TelemetryTest, SessionMarkerAndCleanShutdownFollowTheDiagnosticsConsent) {
    auto telemetry = make(true, true);
    telemetry->writeSessionMarker();
    EXPECT_EQ(telemetry->metrics().sessionsStarted, 1);
    QFile marker(path(DiagnosticsStore::kSessionMarkerFileName));
    ASSERT_TRUE(marker.open(QIODevice::ReadOnly));
    EXPECT_EQ(marker.readAll(), QByteArray("running"));
    // The marker's presence means a session is running, so a clean shutdown removes it and counts
    // itself only if it was there.
    telemetry->recordCleanShutdown();
    EXPECT_FALSE(exists(DiagnosticsStore::kSessionMarkerFileName));
    EXPECT_EQ(telemetry->metrics().cleanShutdowns, 1);
    telemetry->recordCleanShutdown(); // no marker left: not counted twice
    EXPECT_EQ(telemetry->metrics().cleanShutdowns, 1);

    // This instance shares the folder with the first one, so it loads the session already counted,
    // but without the diagnostics consent it adds neither a marker nor an incident.
    auto withoutConsent = make(true, false);
    withoutConsent->writeSessionMarker();
    withoutConsent->recordSilenceIncident();
    EXPECT_FALSE(exists(DiagnosticsStore::kSessionMarkerFileName));
    EXPECT_EQ(withoutConsent->metrics().sessionsStarted, 1); // loaded, not counted
    EXPECT_EQ(withoutConsent->metrics().silenceIncidents, 0);
}

TEST_F(TelemetryTest, HeadlessTouchesNoMarkerButStillCountsIncidents) {
    write(DiagnosticsStore::kSessionMarkerFileName, "running");
    auto telemetry = make(true, true, true);
    EXPECT_TRUE(telemetry->beginSession()); // still reads and deletes what it finds
    telemetry->installCrashHandlers();
    telemetry->writeSessionMarker();
    EXPECT_FALSE(exists(DiagnosticsStore::kCrashSignalFileName));
    EXPECT_FALSE(exists(DiagnosticsStore::kSessionMarkerFileName));
    // Put back because beginSession removed the first one; a headless shutdown must leave a marker
    // alone, as it may belong to a normal run using the same folder.
    write(DiagnosticsStore::kSessionMarkerFileName, "running");
    telemetry->recordCleanShutdown();
    EXPECT_TRUE(exists(DiagnosticsStore::kSessionMarkerFileName));
    telemetry->recordSilenceIncident();
    telemetry->recordAutoRecovery();
    // Sessions and shutdowns go with the marker and stay at 0 when headless, while the two
    // incident counters still move.
    EXPECT_EQ(telemetry->metrics().sessionsStarted, 0);
    EXPECT_EQ(telemetry->metrics().cleanShutdowns, 0);
    EXPECT_EQ(telemetry->metrics().silenceIncidents, 1);
    EXPECT_EQ(telemetry->metrics().autoRecoveries, 1);
}

TEST_F(TelemetryTest, AssigningEqualMetricsNotifiesNobody) {
    auto telemetry = make(true, true);
    int notifications = 0;
    QObject::connect(telemetry.get(), &Telemetry::metricsChanged, [&] { ++notifications; });
    // The metrics start out at the default value, so this assignment changes nothing and must not
    // emit the signal.
    telemetry->setMetrics(ReliabilityMetrics::defaultValue());
    EXPECT_EQ(notifications, 0);
    ReliabilityMetrics changed;
    // Even an empty crash record differs from having none, so the first assignment notifies; the
    // second compares equal by content and doesn't.
    changed.lastCrash = CrashRecord{};
    telemetry->setMetrics(changed);
    telemetry->setMetrics(changed);
    EXPECT_EQ(notifications, 1);
}

TEST_F(TelemetryTest, SummaryListsCountersAndRoundsTheCrashFreeRate) {
    struct RateCase {
        std::int64_t sessions, unclean;
        const char* rate;
    };
    // The rate is the share of sessions without an unclean exit, rounded to a whole percent: 3
    // sessions with 1 unclean give 66.7, shown as 67, and 8 with 1 give 87.5, shown as 88. Without
    // sessions it is 100, and more unclean exits than sessions give 0 instead of a negative
    // number.
    for (const auto& c : {RateCase{3, 1, "67"}, RateCase{0, 0, "100"}, RateCase{2, 5, "0"},
                          RateCase{8, 1, "88"}, RateCase{200, 1, "100"}, RateCase{8, 5, "38"}}) {
        auto telemetry = make(true, true);
        ReliabilityMetrics m;
        m.sessionsStarted = c.sessions;
        m.uncleanExits = c.unclean;
        telemetry->setMetrics(m);
        EXPECT_TRUE(telemetry->metricsSummary().contains(
            QStringLiteral("Crash-free rate:    %1%\n").arg(QString::fromLatin1(c.rate))))
            << c.sessions << "/" << c.unclean;
    }
    auto telemetry = make(true, true);
    ReliabilityMetrics m;
    // With 4 sessions and 1 unclean exit the rate is 3 of 4, the 75% expected below; the clean
    // shutdowns don't enter into it.
    m.sessionsStarted = 4;
    m.cleanShutdowns = 2;
    m.uncleanExits = 1;
    m.silenceIncidents = 5;
    m.autoRecoveries = 6;
    m.crashes = 1;
    // The summary prints the kind, a colon and the detail, so the word "signal" appears twice in
    // its last line.
    m.lastCrash = CrashRecord{CrashRecord::Kind::signal, 1, QStringLiteral("signal SIGBUS")};
    telemetry->setMetrics(m);
    EXPECT_EQ(telemetry->metricsSummary(),
              QStringLiteral("Reliability metrics (local, anonymous)\n"
                             "Sessions started:   4\n"
                             "Clean shutdowns:    2\n"
                             "Unclean exits:      1\n"
                             "Crash-free rate:    75%\n"
                             "Silence incidents:  5\n"
                             "Auto-recoveries:    6\n"
                             "Crashes recorded:   1\n"
                             "Last incident:      signal: signal SIGBUS"));
}

TEST_F(TelemetryTest, WithdrawingConsentClearsTheStoreAndKeepsAFreshMarkerOpen) {
    auto telemetry = make(true, true);
    telemetry->writeSessionMarker();
    telemetry->installCrashHandlers();
    // The crash handler writes through this already open descriptor, as opening files by way of Qt
    // isn't allowed inside a signal handler.
    const int before = detail::crashMarkerDescriptor();
    ASSERT_GE(before, 0);
    struct stat info{};
    ASSERT_EQ(
        ::stat(QFile::encodeName(path(DiagnosticsStore::kCrashSignalFileName)).constData(), &info),
        0);
    // Only the owner may read or write the marker; the mask cuts off the file type bits.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    telemetry->withdrawDiagnosticsConsent();
    EXPECT_EQ(telemetry->metrics(), ReliabilityMetrics::defaultValue());
    EXPECT_FALSE(exists(DiagnosticsStore::kMetricsFileName));
    // The marker is there again because the handlers stay installed after consent is withdrawn and
    // still need a file to write to.
    EXPECT_TRUE(exists(DiagnosticsStore::kCrashSignalFileName));
    EXPECT_GE(detail::crashMarkerDescriptor(), 0);
    // The handler's descriptor writes into the new file.
    const unsigned char byte = 7;
    ASSERT_EQ(::write(detail::crashMarkerDescriptor(), &byte, 1), 1);
    // A descriptor left on the deleted file would accept the write as well, but the file at this
    // path would then stay at 0 bytes.
    EXPECT_EQ(QFileInfo(path(DiagnosticsStore::kCrashSignalFileName)).size(), 1);
}

TEST_F(TelemetryTest, CrashMarkerIsNeverOpenedThroughASymlink) {
    QTemporaryDir elsewhere;
    const QString victim = elsewhere.path() + QStringLiteral("/victim");
    {
        QFile file(victim);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("keep me");
    }
    // The link sits where the marker belongs, so an open that followed it would let the program
    // write into a file outside the store.
    ASSERT_TRUE(QFile::link(victim, path(DiagnosticsStore::kCrashSignalFileName)));
    // Has to exist before the handlers are installed, because it captures the messages logged from
    // then on.
    platform::log::CapturingSink sink;
    make(true, true)->installCrashHandlers();
    // -1 stands for no open marker; the failure is logged and doesn't stop the program.
    EXPECT_EQ(detail::crashMarkerDescriptor(), -1);
    EXPECT_EQ(sink.messages("telemetry").front().rfind("Could not open crash marker fd (errno ", 0),
              0u);
    QFile file(victim);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("keep me"));
}

// Markers are read like any file another program can place: a FIFO never blocks the
// start, a link is not followed, a folder is no marker.
TEST_F(TelemetryTest, MarkersThatAreNotSmallRegularFilesCountForNothing) {
    // A folder takes the place of the session marker, so a check for mere existence would wrongly
    // report an unclean end.
    ASSERT_TRUE(QDir().mkpath(path(DiagnosticsStore::kSessionMarkerFileName)));
    // Opening a FIFO for reading normally waits for a writer; as there is none here, a plain open
    // would hang the test.
    ASSERT_EQ(
        ::mkfifo(QFile::encodeName(path(DiagnosticsStore::kCrashSignalFileName)).constData(), 0600),
        0);
    QTemporaryDir elsewhere;
    const QString detailElsewhere = elsewhere.path() + QStringLiteral("/detail");
    {
        QFile file(detailElsewhere);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("someone else's text");
    }
    // The linked text would look like an exception detail if the link were followed, and the
    // session would count as crashed.
    ASSERT_TRUE(QFile::link(detailElsewhere, path(DiagnosticsStore::kCrashDetailFileName)));
    auto telemetry = make(true, true);
    EXPECT_FALSE(telemetry->previousSessionEndedUncleanly());
    EXPECT_FALSE(telemetry->beginSession());
    EXPECT_EQ(telemetry->metrics().uncleanExits, 0);

    // An oversized detail file is not read into memory, the signal alone still counts.
    QFile::remove(path(DiagnosticsStore::kCrashSignalFileName));
    // Removing a link deletes the link itself, not the file it points to, so ordinary files can
    // now take both names.
    QFile::remove(path(DiagnosticsStore::kCrashDetailFileName));
    write(DiagnosticsStore::kCrashSignalFileName, QByteArray(1, char(SIGSEGV)));
    write(DiagnosticsStore::kCrashDetailFileName, QByteArray(8 * 1024 * 1024, 'x'));
    // The same object is used again, which works because beginSession looks at the files when it
    // is called, not when the object is built.
    EXPECT_TRUE(telemetry->beginSession());
    EXPECT_EQ(telemetry->metrics().lastCrash->detail, QStringLiteral("signal SIGSEGV"));
}

TEST_F(TelemetryTest, CountersStopAtTheirLargestValue) {
    ReliabilityMetrics full = ReliabilityMetrics::defaultValue();
    // Four counters start at the limit, so one more step would overflow a signed integer, which is
    // undefined behaviour in C++; they have to stay where they are.
    full.uncleanExits = full.crashes = full.sessionsStarted = full.silenceIncidents =
        std::numeric_limits<std::int64_t>::max();
    // Saved before make, since the new Telemetry takes its starting counters from the store.
    store.save(full);
    auto telemetry = make(true, true);
    // This crash raises both uncleanExits and crashes; the two calls after beginSession raise the
    // session and silence counters.
    write(DiagnosticsStore::kCrashSignalFileName, QByteArray(1, char(SIGABRT)));
    EXPECT_TRUE(telemetry->beginSession());
    telemetry->writeSessionMarker();
    telemetry->recordSilenceIncident();
    const auto& m = telemetry->metrics();
    for (std::int64_t counter : {m.uncleanExits, m.crashes, m.sessionsStarted, m.silenceIncidents})
        EXPECT_EQ(counter, std::numeric_limits<std::int64_t>::max());
    // Reads the file again to show that the largest value also survives saving and loading.
    EXPECT_EQ(store.load().uncleanExits, std::numeric_limits<std::int64_t>::max());
}

// A real crash in a child process, read at the next start.
struct ChildCase {
    // Passed to the child as its second argument to choose how it ends; it also names the test
    // case.
    const char* mode;
    int signal; ///< 0: the child exits without a crash
    CrashRecord::Kind kind;
    const char* detail;
};

class CrashingChild : public TelemetryTest, public ::testing::WithParamInterface<ChildCase> {};

TEST_P(CrashingChild, LeavesMarkersTheNextStartReads) {
    const auto& c = GetParam();
    QProcess child;
    // The macro holds the child program as a string literal. The child gets this test's folder, so
    // its markers land where path() looks.
    child.start(QStringLiteral(TAVRIN_CRASH_CHILD), {dir.path(), QString::fromLatin1(c.mode)});
    ASSERT_TRUE(child.waitForFinished(60'000));
    if (c.signal) {
        // Shows that the child really died from a signal; its error output is printed if it
        // didn't, to tell why.
        EXPECT_EQ(child.exitStatus(), QProcess::CrashExit)
            << child.readAllStandardError().toStdString();
        QFile marker(path(DiagnosticsStore::kCrashSignalFileName));
        ASSERT_TRUE(marker.open(QIODevice::ReadOnly));
        // Just the first byte is compared, as that is the one a later start reads.
        EXPECT_EQ(marker.readAll().left(1), QByteArray(1, char(c.signal)));
    }
    // Built only after the child has ended, so it loads the metrics the child saved and finds the
    // final markers.
    auto telemetry = make(true, true);
    EXPECT_TRUE(telemetry->previousSessionEndedUncleanly());
    EXPECT_TRUE(telemetry->beginSession());
    ASSERT_TRUE(telemetry->metrics().lastCrash);
    EXPECT_EQ(telemetry->metrics().lastCrash->kind, c.kind);
    EXPECT_EQ(telemetry->metrics().lastCrash->detail, QString::fromLatin1(c.detail));
    EXPECT_EQ(telemetry->metrics().sessionsStarted, 1); // counted by the child
}

// The "unclean" child leaves no signal, so its session marker alone makes the record.
INSTANTIATE_TEST_SUITE_P(
    Cases, CrashingChild,
    ::testing::Values(ChildCase{"segv", SIGSEGV, CrashRecord::Kind::signal, "signal SIGSEGV"},
                      ChildCase{"abort", SIGABRT, CrashRecord::Kind::signal, "signal SIGABRT"},
                      ChildCase{"unclean", 0, CrashRecord::Kind::uncleanExit,
                                "unclean exit (no crash signal captured)"}),
    [](const auto& info) { return std::string(info.param.mode); });

TEST_F(TelemetryTest, UncaughtExceptionWritesARedactedDetailBeforeTheAbort) {
    QProcess child;
    child.start(QStringLiteral(TAVRIN_CRASH_CHILD), {dir.path(), QStringLiteral("exception")});
    ASSERT_TRUE(child.waitForFinished(60'000));
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
    QFile detail(path(DiagnosticsStore::kCrashDetailFileName));
    // Read straight from the file before any Telemetry opens the folder, so the "~" proves that
    // the child redacted the text before writing it.
    ASSERT_TRUE(detail.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(detail.readAll()),
              QStringLiteral("std::runtime_error: cannot open ~/Music/song.flac"));
    // The abort that follows also left its byte, and the signal wins.
    auto telemetry = make(true, true);
    EXPECT_TRUE(telemetry->beginSession());
    EXPECT_EQ(telemetry->metrics().lastCrash->detail, QStringLiteral("signal SIGABRT"));
}

} // namespace
} // namespace tavrin
