// What reading outside Turtle first in the probe process costs: a plug-in state's restore
// and a discovery of every bundle under /usr/lib/lv2, each with the probe run afresh
// ("probed"), with its verdict kept from an earlier run ("kept": the probe's cost is then
// a hash or a few file identities, as good as without it) and the probe alone.
#include "features/pluginhost/Lv2PluginInstance.h"
#include "features/pluginhost/Lv2World.h"
#include "features/pluginhost/TurtleProbe.h"
#include "features/pluginhost/detail/Lv2UridMap.h"

#include <QDir>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

using namespace tavrin;

constexpr const char* kSystemFolder = "/usr/lib/lv2";

// Member order matters: context takes its path from files, so files has to be constructed first,
// and destruction in reverse order releases instance before the folder is removed.
struct Restoring {
    QTemporaryDir files;
    // absolutePath() gives the folder that holds the test bundle, not the bundle itself, since the
    // world is built from folders of bundles.
    Lv2PluginInstance::Context context{
        Lv2World::fromFolders({QFileInfo(TAVRIN_TEST_LV2_BUNDLE).absolutePath()}),
        std::make_shared<detail::Lv2UridMap>(), files.path()};
    std::unique_ptr<Lv2PluginInstance> instance;
    QByteArray saved;

    Restoring() {
        QString why;
        instance = Lv2PluginInstance::create(context, "urn:tavrin:test#state", 48000, &why);
        // A failed creation and a failed save both leave saved empty, which restore() tests before
        // it times anything.
        if (instance)
            saved = instance->saveState().value_or(QByteArray());
    }
};

void restore(benchmark::State& state, bool probedAfresh) {
    Restoring r;
    if (!r.instance || r.saved.isEmpty()) {
        state.SkipWithError("the test plug-in cannot be made");
        return;
    }
    // Drops verdicts left by an earlier benchmark in this process. With probedAfresh false this is
    // the only reset, so the first iteration still pays for a probe and later ones reuse its
    // verdict.
    TurtleProbe::setForTests({}, 0);
    for (auto _ : state) {
        if (probedAfresh) {
            // The reset is kept off the clock; the probe it brings about is timed.
            state.PauseTiming();
            TurtleProbe::setForTests({}, 0);
            state.ResumeTiming();
        }
        if (!r.instance->restoreState(r.saved))
            state.SkipWithError("the state was refused");
    }
    state.counters["state bytes"] = double(r.saved.size());
}

void BM_RestoreProbed(benchmark::State& state) {
    restore(state, true);
}
void BM_RestoreKept(benchmark::State& state) {
    restore(state, false);
}

void BM_ProbeStateAlone(benchmark::State& state) {
    Restoring r;
    for (auto _ : state) {
        state.PauseTiming();
        TurtleProbe::setForTests({}, 0);
        state.ResumeTiming();
        benchmark::DoNotOptimize(TurtleProbe::problemInText(r.saved, "state"));
    }
}

void discover(benchmark::State& state, bool probedAfresh) {
    if (!QDir(kSystemFolder).exists()) {
        state.SkipWithError("no /usr/lib/lv2");
        return;
    }
    TurtleProbe::setForTests({}, 0);
    std::size_t plugins = 0;
    for (auto _ : state) {
        if (probedAfresh) {
            state.PauseTiming();
            TurtleProbe::setForTests({}, 0);
            state.ResumeTiming();
        }
        const auto world = Lv2World::fromFolders({kSystemFolder});
        // As discovery does: every plug-in's facts, which load its data files.
        plugins = 0;
        // The macro pastes its first argument into lilv_plugins_begin and its siblings; it is not
        // the counter of the same name, which is increased in the body.
        LILV_FOREACH(plugins, i, world->plugins()) {
            benchmark::DoNotOptimize(world->facts(lilv_plugins_get(world->plugins(), i)));
            ++plugins;
        }
    }
    state.counters["plug-ins"] = double(plugins);
}

void BM_DiscoverProbed(benchmark::State& state) {
    discover(state, true);
}
void BM_DiscoverKept(benchmark::State& state) {
    discover(state, false);
}

void BM_ProbeBundlesAlone(benchmark::State& state) {
    // Listed once, before the clock starts, so the directory scan is not in the figure; a missing
    // folder gives an empty list and a count of 0.
    const auto bundles = QDir(kSystemFolder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (auto _ : state) {
        state.PauseTiming();
        TurtleProbe::setForTests({}, 0);
        state.ResumeTiming();
        for (const QFileInfo& bundle : bundles)
            benchmark::DoNotOptimize(TurtleProbe::problemInBundle(bundle.canonicalFilePath()));
    }
    state.counters["bundles"] = double(bundles.size());
}

} // namespace

BENCHMARK(BM_RestoreProbed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RestoreKept)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProbeStateAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiscoverProbed)->Unit(benchmark::kMillisecond)->Iterations(3);
// Of the three iterations the first fills the kept verdicts, so the mean carries a third of the
// probe's cost.
BENCHMARK(BM_DiscoverKept)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ProbeBundlesAlone)->Unit(benchmark::kMillisecond)->Iterations(3);
