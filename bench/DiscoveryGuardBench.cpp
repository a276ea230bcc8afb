// What bundles the Turtle reader crashed on cost a start: 200 such bundles on the plug-in
// path, each probed afresh as before they were remembered ("probed": a reader started and
// crashed for each), and left out by a guard that remembers them, read from its list as
// at a start ("kept off": the list read, each bundle's Turtle measured and hashed once).
// The target: at most 0.1 s for 200.
#include "features/pluginhost/Lv2DiscoveryGuard.h"
#include "features/pluginhost/TurtleProbe.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

using namespace tavrin;

/// Bundles whose manifest overflows this serd's stack in the reader (the long-string
/// misread), each with a plug-in description beside it.
struct CrashingBundles {
    QTemporaryDir dir;
    QStringList bundles;

    explicit CrashingBundles(int count) {
        const QByteArray q3(3, '"');
        const QByteArray crash = "<urn:a> <urn:b> " + q3 + '"' + "\\" + q3 + " , " +
                                 QByteArray(30000, '(') + " " + q3 + " .\n";
        for (int i = 0; i < count; ++i) {
            const QString folder = dir.path() + "/plugins/crash-" + QString::number(i) + ".lv2";
            QDir().mkpath(folder);
            QFile manifest(folder + "/manifest.ttl");
            if (manifest.open(QIODevice::WriteOnly))
                manifest.write(crash);
            QFile plugin(folder + "/plugin.ttl");
            if (plugin.open(QIODevice::WriteOnly))
                plugin.write("<urn:tavrin:bench#fx> a <http://lv2plug.in/ns/lv2core#Plugin> .\n");
            bundles << QFileInfo(folder).canonicalFilePath();
        }
    }
};

void BM_CrashedOnBundlesProbed(benchmark::State& state) {
    CrashingBundles made(int(state.range(0)));
    int refused = 0;
    for (auto _ : state) {
        state.PauseTiming();
        TurtleProbe::setForTests({}, 0); // as at a start: no verdict kept
        state.ResumeTiming();
        refused = 0;
        for (const QString& bundle : made.bundles)
            if (const auto problem = TurtleProbe::problemInBundle(bundle))
                refused += problem->failure == TurtleProbe::Failure::crashed ? 1 : 0;
    }
    if (refused != int(made.bundles.size()))
        state.SkipWithError("this serd reads the bundles whole: nothing to measure");
}

void BM_CrashedOnBundlesKeptOff(benchmark::State& state) {
    CrashingBundles made(int(state.range(0)));
    const QString folder = made.dir.path() + "/guard";
    {
        Lv2DiscoveryGuard earlier(folder);
        for (const QString& bundle : made.bundles)
            earlier.remember(bundle, QStringLiteral("the reader crashed on it"));
    }
    int keptOff = 0;
    for (auto _ : state) {
        Lv2DiscoveryGuard start(folder);
        keptOff = 0;
        for (const QString& bundle : made.bundles)
            keptOff += start.keptOff(bundle) ? 1 : 0;
    }
    if (keptOff != int(made.bundles.size()))
        state.SkipWithError("a remembered bundle was not kept off");
}

} // namespace

BENCHMARK(BM_CrashedOnBundlesProbed)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CrashedOnBundlesKeptOff)->Arg(200)->Unit(benchmark::kMillisecond);
