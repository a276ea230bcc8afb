#include "features/pluginhost/TurtleProbe.h"

#include "Lv2TestPlugins.h"
#include "features/pluginhost/AUHost.h"
#include "features/pluginhost/AUHostEffect.h"
#include "features/pluginhost/AUPluginInstaller.h"
#include "features/pluginhost/Lv2DiscoveryGuard.h"
#include "features/pluginhost/Lv2World.h"
#include "features/pluginhost/detail/TurtleProbeProtocol.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/log/Log.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

using namespace tavrin;
using tavrin::test::testContext;
using tavrin::test::testPluginUri;

namespace {

// The long-string misread: serd leaves the string at the second """, TurtleCheck's old
// rule did not, and the collections after it overflow serd's stack.
QByteArray longStringBypass(char quote) {
    const QByteArray q3(3, quote);
    return "<urn:a> <urn:b> " + q3 + quote + "\\" + q3 + " , " + QByteArray(30000, '(') + " " + q3 +
           " .\n";
}

void putProbeFile(const QString& path, const QByteArray& bytes, bool executable = false) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();
    if (executable)
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
}

/// A bundle whose one plug-in is a plain effect description (no binary is opened).
void putProbeBundle(const QString& folder, const QByteArray& manifest) {
    putProbeFile(folder + "/manifest.ttl", manifest);
}

const QByteArray kPlainManifest =
    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
    "<urn:tavrin:probe-test#fx> a lv2:Plugin ; lv2:binary <fx.so> .\n";

/// Whether this release's serd dies reading `path` where the probe reads it (serd 0.30
/// overflows its stack on the long-string bypass, 0.32 reads it whole): the probe program
/// run alone on it.
bool readerDiesOn(const char* mode, const QString& path) {
    QProcess probe;
    probe.start(TurtleProbe::program(), {QString::fromLatin1(mode), path});
    EXPECT_TRUE(probe.waitForFinished(30000)) << "the probe did not end";
    return probe.exitStatus() == QProcess::CrashExit;
}

class TurtleProbeTest : public ::testing::Test {
protected:
    void TearDown() override { TurtleProbe::setForTests({}, 0); }

    /// A program in the probe's place, run as the probe is (no shell of ours around it).
    QString fakeProbe(const QByteArray& script) {
        const QString path = dir.path() + "/fake-probe";
        putProbeFile(path, "#!/bin/sh\n" + script + "\n", true);
        return path;
    }

    QTemporaryDir dir;
};

} // namespace

TEST(TurtleProbeLimit, GrowsWithTheTurtleReadAndStopsAtItsCeiling) {
    constexpr std::int64_t mib = 1024 * 1024;
    const struct {
        double base;
        std::int64_t bytes;
        double seconds;
    } cases[] = {
        {TurtleProbe::kTextTimeLimit, 0, 5.0},
        {TurtleProbe::kTextTimeLimit, mib, 7.0},
        {TurtleProbe::kBundleTimeLimit, 3 * mib, 26.0},
        {TurtleProbe::kBundleTimeLimit, mib / 2, 21.0},
        {TurtleProbe::kBundleTimeLimit, 100 * mib, 60.0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(TurtleProbe::limitFor(c.base, c.bytes), c.seconds) << c.bytes << " bytes";
}

TEST_F(TurtleProbeTest, TheProbeIsBuiltAndReadsWhatTheLibrariesSurvive) {
    ASSERT_FALSE(TurtleProbe::program().isEmpty());
    TurtleProbe::setForTests({}, 0);
    const QByteArray state = "<urn:tavrin:plugin-state> a pset:Preset ;\n"
                             "    lv2:appliesTo <urn:tavrin:test#state> .\n";
    EXPECT_EQ(TurtleProbe::problemInText(state, "s"), std::nullopt);
    // Not Turtle is for Tavrin's own checks to refuse: the probe survived it.
    EXPECT_EQ(TurtleProbe::problemInText("not turtle {", "s"), std::nullopt);
    putProbeBundle(dir.path() + "/plain.lv2", kPlainManifest);
    EXPECT_FALSE(TurtleProbe::problemInBundle(dir.path() + "/plain.lv2"));
    EXPECT_FALSE(TurtleProbe::problemInBundle(tavrin::test::testBundle()));
}

// The probe alone, without TurtleCheck: where serd overflows its stack on the text, that
// costs the probe, and the text is refused by name; where it reads it whole, the text
// is taken.
TEST_F(TurtleProbeTest, ATextThatCrashesTheReaderIsRefusedByName) {
    for (const char quote : {'"', '\''}) {
        SCOPED_TRACE(quote);
        const QString file = dir.path() + "/state-" + QString::number(int(quote)) + ".ttl";
        putProbeFile(file, longStringBypass(quote));
        const bool dies = readerDiesOn(detail::turtleprobe::kTextMode, file);
        const auto problem = TurtleProbe::problemInText(longStringBypass(quote), "The state");
        if (!dies) {
            EXPECT_EQ(problem, std::nullopt) << "this serd reads the text whole";
            continue;
        }
        ASSERT_TRUE(problem);
        EXPECT_TRUE(problem->startsWith("The state could not be read safely"))
            << problem->toStdString();
    }
    putProbeBundle(dir.path() + "/deep.lv2", longStringBypass('"'));
    const bool dies = readerDiesOn(detail::turtleprobe::kBundleMode, dir.path() + "/deep.lv2");
    const auto refused = TurtleProbe::problemInBundle(dir.path() + "/deep.lv2");
    if (!dies) {
        EXPECT_FALSE(refused && refused->message.contains("could not be read safely"))
            << refused->message.toStdString();
        return;
    }
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->file, "manifest.ttl");
    EXPECT_TRUE(refused->message.contains("manifest.ttl of the LV2 bundle"));
    EXPECT_TRUE(refused->message.contains("deep.lv2 could not be read safely"))
        << refused->message.toStdString();
}

// Whatever ends the probe but its answer refuses the text, wherever it comes from: a
// bundle at discovery and at install, a saved state at restore.
TEST_F(TurtleProbeTest, AProbeKilledBySignalOrTimeRefusesEveryPath) {
    struct Case {
        const char* what;
        QByteArray script;
        const char* reason;
        bool forTime;
    };
    const Case cases[] = {
        {"killed by a signal", "kill -SEGV $$", "crashed", false},
        {"past its time limit", "exec sleep 30", "took longer than", true},
        {"a wrong exit status", "echo done; exit 1", "failed", false},
        {"no answer", "exit 0", "incomplete", false},
    };
    putProbeBundle(dir.path() + "/plain.lv2", kPlainManifest);
    QTemporaryDir files;
    auto context = testContext(files.path());
    QString why;
    auto instance = Lv2PluginInstance::create(context, testPluginUri("state"), 48000, &why);
    ASSERT_TRUE(instance) << why.toStdString();
    const auto saved = instance->saveState();
    ASSERT_TRUE(saved);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The short limit for the case that runs it out alone: a busy machine's slow start
        // of the others must not pass for a time-out.
        TurtleProbe::setForTests(fakeProbe(c.script), c.forTime ? 0.5 : 0);
        // A time-out is said as such: the text may read at the next try.
        const char* verdict = c.forTime ? "took too long to read" : "could not be read safely";
        const auto discovery = Lv2World::unsafeBundleProblem(dir.path() + "/plain.lv2");
        ASSERT_TRUE(discovery);
        EXPECT_TRUE(discovery->contains(verdict)) << discovery->toStdString();
        EXPECT_TRUE(discovery->contains(c.reason)) << discovery->toStdString();

        try {
            AUPluginInstaller(dir.path() + "/installed").plan(dir.path() + "/plain.lv2");
            ADD_FAILURE() << "planned";
        } catch (const AUPluginInstaller::PlanError& e) {
            EXPECT_EQ(e.kind(), AUPluginInstaller::PlanError::Kind::unsafeDescription);
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(c.forTime ? "took too long"
                                                                       : "can’t read safely"))
                << e.what();
        }

        QString problem;
        EXPECT_FALSE(instance->restoreState(*saved, &problem));
        EXPECT_TRUE(problem.contains(verdict)) << problem.toStdString();
    }
    TurtleProbe::setForTests({}, 0);
    EXPECT_TRUE(instance->restoreState(*saved));
}

// A bundle's verdict stands while its files do: discovery does not start a probe for
// every bundle on every pass, and a file changed is read again.
TEST_F(TurtleProbeTest, ABundlesVerdictIsKeptWhileItsFilesStayTheSame) {
    const QString count = dir.path() + "/count";
    TurtleProbe::setForTests(fakeProbe("echo x >> '" + QFile::encodeName(count) + "'\nexec '" +
                                       QFile::encodeName(TurtleProbe::program()) + "' \"$@\""),
                             0);
    const QString bundle = dir.path() + "/plain.lv2";
    putProbeBundle(bundle, kPlainManifest + "<urn:tavrin:probe-test#fx> "
                                            "<http://www.w3.org/2000/01/rdf-schema#seeAlso> "
                                            "<extra.ttl> .\n");
    putProbeFile(bundle + "/extra.ttl",
                 "<urn:tavrin:probe-test#fx> <http://www.w3.org/2000/01/rdf-schema#seeAlso> "
                 "<more.ttl> .\n");
    putProbeFile(bundle + "/more.ttl", "<urn:a> <urn:b> 1 .\n");
    const auto probes = [&] {
        QFile file(count);
        return file.open(QIODevice::ReadOnly) ? file.readAll().count('x') : 0;
    };
    EXPECT_FALSE(TurtleProbe::problemInBundle(bundle));
    EXPECT_FALSE(TurtleProbe::problemInBundle(bundle));
    EXPECT_EQ(probes(), 1);
    // A file the walk reached, changed: read again.
    putProbeFile(bundle + "/more.ttl", "<urn:a> <urn:b> 2 .\n");
    EXPECT_FALSE(TurtleProbe::problemInBundle(bundle));
    EXPECT_EQ(probes(), 2);
}

// The bypass in a bundle on the plug-in path costs that bundle, not the start: the other
// bundles are found.
TEST_F(TurtleProbeTest, ABundleHoldingTheBypassOnThePluginPathIsLeftOut) {
    for (const char quote : {'"', '\''})
        putProbeBundle(dir.path() + "/plugins/bypass-" + QString(QChar(quote == '"' ? 'd' : 's')) +
                           ".lv2",
                       longStringBypass(quote));
    putProbeBundle(dir.path() + "/plugins/plain.lv2", kPlainManifest);
    const auto world = Lv2World::fromFolders({dir.path() + "/plugins"});
    EXPECT_NE(world->plugin("urn:tavrin:probe-test#fx"), nullptr);
    EXPECT_EQ(lilv_plugins_size(world->plugins()), 1u);
}

namespace {

/// A program in the probe's place that counts its starts in `count` and stalls at the
/// first `stalls` of them, then is the real probe.
QByteArray stallingProbe(const QString& count, int stalls) {
    static const QString real = [] {
        TurtleProbe::setForTests({}, 0);
        return TurtleProbe::program();
    }();
    const QByteArray file = QFile::encodeName(count);
    return "n=$(( $(cat '" + file + "' 2>/dev/null || echo 0) + 1 ))\necho $n > '" + file +
           "'\nif [ $n -le " + QByteArray::number(stalls) + " ]; then exec sleep 30; fi\nexec '" +
           QFile::encodeName(real) + "' \"$@\"";
}

int startsIn(const QString& count) {
    QFile file(count);
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toInt() : 0;
}

} // namespace

// Only the reader's own crash is a bundle's verdict across starts: a time-out, a reader
// ended from outside or one that refused the file says nothing of the next start.
TEST_F(TurtleProbeTest, OnlyACrashOfTheReaderLeavesABundleOutAtTheNextStart) {
    const struct {
        const char* what;
        QByteArray script;
        bool keptOff;
    } cases[] = {
        {"crashed", "kill -SEGV $$", true},
        {"a sanitizer's report", "exit 1", true},
        {"past its time limit", "exec sleep 30", false},
        {"ended from outside", "kill -KILL $$", false},
        {"refused the file", "exit 3", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString folder = dir.path() + "/plugins-" + QString::number(++n);
        putProbeBundle(folder + "/plain.lv2", kPlainManifest);
        const QString bundle = QFileInfo(folder + "/plain.lv2").canonicalFilePath();
        TurtleProbe::setForTests(fakeProbe(c.script), c.script.contains("sleep") ? 0.5 : 0);
        EXPECT_EQ(Lv2World::fromFolders({folder})->plugin("urn:tavrin:probe-test#fx"), nullptr);
        Lv2DiscoveryGuard nextStart(Lv2DiscoveryGuard::shared().folder());
        EXPECT_EQ(nextStart.keptOff(bundle).has_value(), c.keptOff);
        if (c.keptOff) {
            EXPECT_TRUE(nextStart.keptOff(bundle)->contains("could not be read safely"));
        }
    }
}

// A bundle the reader crashed on costs no start a probe again until it changes: it is
// left out unread, at this start and the next ones; a new version of it is read again.
TEST_F(TurtleProbeTest, ABundleTheReaderCrashedOnIsLeftOutUnreadUntilItChanges) {
    const QString folder = dir.path() + "/plugins";
    putProbeBundle(folder + "/plain.lv2", kPlainManifest);
    const QString bundle = QFileInfo(folder + "/plain.lv2").canonicalFilePath();
    ASSERT_FALSE(Lv2DiscoveryGuard::shared().folder().isEmpty());
    platform::log::CapturingSink log;
    TurtleProbe::setForTests(fakeProbe("kill -SEGV $$"), 0);
    EXPECT_EQ(Lv2World::fromFolders({folder})->plugin("urn:tavrin:probe-test#fx"), nullptr);

    // The real reader from now on, counted: it would read the bundle whole.
    const QString count = dir.path() + "/count";
    TurtleProbe::setForTests(fakeProbe(stallingProbe(count, 0)), 0);
    EXPECT_EQ(Lv2World::fromFolders({folder})->plugin("urn:tavrin:probe-test#fx"), nullptr);
    // Named once, with why, however many passes leave it out.
    int told = 0;
    for (const std::string& line : log.messages("au-discovery"))
        if (line.find((folder + "/plain.lv2").toStdString()) != std::string::npos) {
            ++told;
            EXPECT_NE(line.find("crashed on it"), std::string::npos) << line;
            EXPECT_NE(line.find("left out until it changes"), std::string::npos) << line;
        }
    EXPECT_EQ(told, 1);
    Lv2DiscoveryGuard nextStart(Lv2DiscoveryGuard::shared().folder());
    EXPECT_TRUE(nextStart.keptOff(bundle));
    EXPECT_EQ(startsIn(count), 0) << "a bundle kept off was read again";
    // Same size, same time, other bytes: the digest tells.
    {
        const QByteArray manifest = QFile::encodeName(folder + "/plain.lv2/manifest.ttl");
        struct stat was{};
        ASSERT_EQ(::stat(manifest.constData(), &was), 0);
        QByteArray text = kPlainManifest;
        text[text.size() - 2] = ' ';
        putProbeFile(folder + "/plain.lv2/manifest.ttl", text);
        const timespec times[2] = {was.st_atim, was.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, manifest.constData(), times, 0), 0);
    }
    Lv2DiscoveryGuard changed(Lv2DiscoveryGuard::shared().folder());
    EXPECT_FALSE(changed.keptOff(bundle)) << "another version is read again";
    putProbeBundle(folder + "/plain.lv2", kPlainManifest + "# fixed\n");
    EXPECT_NE(Lv2World::fromFolders({folder})->plugin("urn:tavrin:probe-test#fx"), nullptr);
    EXPECT_EQ(startsIn(count), 1);
    EXPECT_FALSE(Lv2DiscoveryGuard(Lv2DiscoveryGuard::shared().folder()).keptOff(bundle));
}

// Earlier versions took a run that ended while a bundle was read (a quit, a kill, a power
// cut) for the bundle's crash: their marks and the bundles they kept off are dropped.
TEST_F(TurtleProbeTest, WhatARunEndedDuringDiscoveryLeftBehindKeepsNoBundleOut) {
    QTemporaryDir guardFolder;
    putProbeBundle(dir.path() + "/plain.lv2", kPlainManifest);
    const QString bundle = QFileInfo(dir.path() + "/plain.lv2").canonicalFilePath();
    putProbeFile(guardFolder.path() + "/reading-999999-1", bundle.toUtf8());
    putProbeFile(guardFolder.path() + "/kept-off", bundle.toUtf8() + "\tidentity\n");
    Lv2DiscoveryGuard guard(guardFolder.path());
    EXPECT_FALSE(guard.keptOff(bundle));
    EXPECT_FALSE(QFile::exists(guardFolder.path() + "/reading-999999-1"));
    EXPECT_FALSE(QFile::exists(guardFolder.path() + "/kept-off"));
}

// A host that goes (Tavrin quits) while the reader is stalled on a bundle ends the reader
// rather than waiting for it, leaves no reader behind, and the bundle is read at the
// next start.
TEST_F(TurtleProbeTest, AQuitDuringDiscoveryEndsTheReaderAndLeavesEveryBundleIn) {
    const QString folder = dir.path() + "/plugins";
    putProbeBundle(folder + "/plain.lv2", kPlainManifest);
    const QString bundle = QFileInfo(folder + "/plain.lv2").canonicalFilePath();
    const QString pidFile = dir.path() + "/probe-pid";
    TurtleProbe::setForTests(
        fakeProbe("echo $$ > '" + QFile::encodeName(pidFile) + "'\nexec sleep 120"), 45);
    const auto started = std::chrono::steady_clock::now();
    {
        platform::dispatch::VirtualTimeScheduler scheduler;
        auto stage = std::make_shared<AUHostEffect>(&scheduler, [](const std::string&) {});
        AUHost host(stage,
                    {{folder}, dir.path() + "/files", &scheduler, dir.path() + "/restoring"});
        host.refreshAvailable();
        for (int i = 0; i < 1000 && !QFile::exists(pidFile); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(QFile::exists(pidFile)) << "the reader never started";
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60))
        << "the host waited for the reader";
    QFile file(pidFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const pid_t pid = pid_t(file.readAll().trimmed().toInt());
    ASSERT_GT(pid, 0);
    EXPECT_NE(::kill(pid, 0), 0) << "the reader outlived the host";
    EXPECT_FALSE(Lv2DiscoveryGuard(Lv2DiscoveryGuard::shared().folder()).keptOff(bundle));
    TurtleProbe::setForTests({}, 0);
    EXPECT_NE(Lv2World::fromFolders({folder})->plugin("urn:tavrin:probe-test#fx"), nullptr);
}

// A stalled reader is the machine's, not the text's: a state or a bundle it ran out of
// time on is tried again at once, and at its next use when every try ran out.
TEST_F(TurtleProbeTest, AStalledReaderRefusesNoLaterUse) {
    QTemporaryDir files;
    auto context = testContext(files.path());
    QString why;
    auto instance = Lv2PluginInstance::create(context, testPluginUri("state"), 48000, &why);
    ASSERT_TRUE(instance) << why.toStdString();
    const auto saved = instance->saveState();
    ASSERT_TRUE(saved);
    // Once: its second try reads it.
    TurtleProbe::setForTests(fakeProbe(stallingProbe(dir.path() + "/once", 1)), 0.5);
    EXPECT_TRUE(instance->restoreState(*saved, &why)) << why.toStdString();
    // At every try of one apply: that apply is refused for time, the next one reads it.
    TurtleProbe::setForTests(fakeProbe(stallingProbe(dir.path() + "/every", TurtleProbe::kTries)),
                             0.5);
    EXPECT_FALSE(instance->restoreState(*saved, &why));
    EXPECT_TRUE(why.contains("took too long to read")) << why.toStdString();
    EXPECT_TRUE(instance->restoreState(*saved, &why)) << why.toStdString();

    // A bundle alike: left out of one discovery, found by the next.
    const QString folder = dir.path() + "/plugins";
    putProbeBundle(folder + "/plain.lv2", kPlainManifest);
    TurtleProbe::setForTests(fakeProbe(stallingProbe(dir.path() + "/bundle", TurtleProbe::kTries)),
                             0.5);
    EXPECT_EQ(Lv2World::fromFolders({folder})->plugin("urn:tavrin:probe-test#fx"), nullptr);
    EXPECT_NE(Lv2World::fromFolders({folder})->plugin("urn:tavrin:probe-test#fx"), nullptr);
    EXPECT_FALSE(Lv2DiscoveryGuard(Lv2DiscoveryGuard::shared().folder())
                     .keptOff(QFileInfo(folder + "/plain.lv2").canonicalFilePath()));
}
