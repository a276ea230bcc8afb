#include "features/pluginhost/TurtleProbe.h"

#include "Lv2TestPlugins.h"
#include "features/pluginhost/AUPluginInstaller.h"
#include "features/pluginhost/Lv2DiscoveryGuard.h"
#include "features/pluginhost/Lv2World.h"
#include "features/pluginhost/detail/TurtleProbeProtocol.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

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
    };
    const Case cases[] = {
        {"killed by a signal", "kill -SEGV $$", "crashed"},
        {"past its time limit", "exec sleep 30", "took longer than"},
        {"a wrong exit status", "echo done; exit 1", "failed"},
        {"no answer", "exit 0", "incomplete"},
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
        TurtleProbe::setForTests(fakeProbe(c.script), 0.5);
        const auto discovery = Lv2World::unsafeBundleProblem(dir.path() + "/plain.lv2");
        ASSERT_TRUE(discovery);
        EXPECT_TRUE(discovery->contains("could not be read safely")) << discovery->toStdString();
        EXPECT_TRUE(discovery->contains(c.reason)) << discovery->toStdString();

        try {
            AUPluginInstaller(dir.path() + "/installed").plan(dir.path() + "/plain.lv2");
            ADD_FAILURE() << "planned";
        } catch (const AUPluginInstaller::PlanError& e) {
            EXPECT_EQ(e.kind(), AUPluginInstaller::PlanError::Kind::unsafeDescription);
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains("can’t read safely")) << e.what();
        }

        QString problem;
        EXPECT_FALSE(instance->restoreState(*saved, &problem));
        EXPECT_TRUE(problem.contains("could not be read safely")) << problem.toStdString();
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

// A run that died while the libraries read a bundle names it at the next start, and
// discovery leaves it out until the bundle changes.
TEST_F(TurtleProbeTest, ABundleWhoseReadingTookARunDownIsNamedAndLeftOut) {
    const QString folder = dir.path() + "/plugins";
    putProbeBundle(folder + "/plain.lv2", kPlainManifest);
    const QString bundle = QFileInfo(folder + "/plain.lv2").canonicalFilePath();
    Lv2DiscoveryGuard& guard = Lv2DiscoveryGuard::shared();
    ASSERT_FALSE(guard.folder().isEmpty());
    guard.takeInterrupted(); // nothing of an earlier test
    EXPECT_DEATH(
        {
            const auto reading = guard.mark(bundle);
            std::abort();
        },
        "");
    EXPECT_EQ(guard.takeInterrupted(), QStringList{bundle});
    EXPECT_TRUE(guard.takeInterrupted().isEmpty()); // told once
    EXPECT_TRUE(guard.isKeptOff(bundle));
    EXPECT_EQ(Lv2World::fromFolders({folder})->plugin("urn:tavrin:probe-test#fx"), nullptr);
    // A new version of it is read again.
    putProbeBundle(folder + "/plain.lv2", kPlainManifest + "# fixed\n");
    EXPECT_FALSE(guard.isKeptOff(bundle));
    EXPECT_NE(Lv2World::fromFolders({folder})->plugin("urn:tavrin:probe-test#fx"), nullptr);
    // A run that ends in order leaves no mark.
    {
        const auto reading = guard.mark(bundle);
    }
    EXPECT_TRUE(guard.takeInterrupted().isEmpty());
}
