// What ten different plug-in states of about 4 MB (the most a state's text may be), each naming
// URIs of its own, cost in memory when they are restored one after another into one hosted
// instance, as a preset apply does: the process's resident size after the first and after each,
// and whether the last is within 50 MB of the first. With the argument 1, malloc_trim(0) is
// called after each restore and the resident size read again ("trimmed"), which tells memory
// the allocator keeps for reuse from memory still held; with 0 only after the last, so that the
// sequence is the program's own. One iteration each: the figures are printed, not timed.
//
// Four cases: states restored (a few thousand keys and a large value each); states refused
// because they name more URIs than the table holds; states refused because they are another
// plug-in's (their URIs were all mapped before they were refused); and states restored that
// fill the table, after which the rest are refused.
#include "features/pluginhost/Lv2PluginInstance.h"
#include "features/pluginhost/Lv2World.h"
#include "features/pluginhost/TurtleCheck.h"
#include "features/pluginhost/detail/Lv2UridMap.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <malloc.h>
#include <unistd.h>

namespace {

using namespace tavrin;

constexpr int kStates = 10;
constexpr double kAllowedGrowthMB = 50.0;
// A little under the bound on a state's text, so that every state is read.
constexpr qsizetype kTextBytes = TurtleCheck::kMaxFileBytes - 4096;

double residentMB() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

QByteArray header(const char* plugin) {
    return "@prefix k: <urn:tavrin:rss#> .\n<urn:tavrin:plugin-state> a pset:Preset ;\n"
           "    lv2:appliesTo <" +
           QByteArray(plugin) + "> ;\n    state:state [\n";
}

// Keys of this state alone (`index` is in each name), filled up to about kTextBytes with as
// many keys as that takes, or `keys` of them and a string value making up the rest.
QByteArray stateText(const char* plugin, int index, int keys) {
    QByteArray text = header(plugin);
    text.reserve(kTextBytes + 256);
    const QByteArray prefix = "        k:s" + QByteArray::number(index) + "-";
    for (int i = 0; keys < 0 ? text.size() < kTextBytes - 64 : i < keys; ++i)
        text += prefix + QByteArray::number(i) + " 1 ;\n";
    if (keys >= 0 && text.size() < kTextBytes - 64)
        text += "        k:value \"" + QByteArray(kTextBytes - 64 - text.size(), 'v') + "\" ;\n";
    return text + "    ] .\n";
}

struct Case {
    const char* name;
    const char* plugin;
    int keys; ///< -1: as many as fill the text
};

void restoreTen(benchmark::State& state, Case c) {
    QTemporaryDir files;
    Lv2PluginInstance::Context context{
        Lv2World::fromFolders({QFileInfo(TAVRIN_TEST_LV2_BUNDLE).absolutePath()}),
        std::make_shared<detail::Lv2UridMap>(), files.path()};
    QString why;
    auto instance = Lv2PluginInstance::create(context, "urn:tavrin:test#state", 48000, &why);
    if (!instance || instance->setUp(48000, 1024) != 0) {
        state.SkipWithError("the test plug-in cannot be made");
        return;
    }
    double first = 0, last = 0, lastTrimmed = 0, peak = 0;
    int restored = 0;
    std::size_t leftByRefused = 0;
    const bool trimEach = state.range(0) != 0;
    malloc_trim(0);
    const double before = residentMB();
    for (auto _ : state) {
        std::printf("%s%s\n  before the first: %.1f MB\n"
                    "  state  bytes    URIs    table   kept  RSS MB  trimmed MB\n",
                    c.name, trimEach ? ", trimmed after each" : "", before);
        for (int i = 0; i < kStates; ++i) {
            std::size_t uris = 0;
            qsizetype bytes = 0;
            bool kept = false;
            const std::size_t tableWas = context.urids->size();
            {
                // Made, restored and dropped as a preset apply does: only the table outlives it.
                const QByteArray text = stateText(c.plugin, i, c.keys);
                bytes = text.size();
                uris = std::size_t(text.count(" 1 ;\n")) + (c.keys >= 0 ? 1 : 0);
                kept = instance->restoreState(text, &why);
            }
            restored += kept ? 1 : 0;
            if (!kept)
                leftByRefused += context.urids->size() - tableWas;
            last = residentMB();
            peak = std::max(peak, last);
            if (trimEach || i == kStates - 1)
                malloc_trim(0);
            lastTrimmed = trimEach || i == kStates - 1 ? residentMB() : 0.0;
            if (i == 0)
                first = last;
            char trimmed[16] = "-";
            if (lastTrimmed > 0)
                std::snprintf(trimmed, sizeof trimmed, "%.1f", lastTrimmed);
            std::printf("  %5d %6.2fM %7zu %8zu %6s %7.1f %11s\n", i + 1,
                        double(bytes) / (1024.0 * 1024.0), uris, context.urids->size(),
                        kept ? "yes" : "no", last, trimmed);
        }
        std::printf("  URIs the refused states left in the table: %zu\n", leftByRefused);
        std::printf("  last - first: %.1f MB (%s 50 MB)%s%s\n", last - first,
                    last - first <= kAllowedGrowthMB ? "within" : "NOT within",
                    restored < kStates ? "; last refusal: " : "",
                    restored < kStates ? qPrintable(why) : "");
        std::fflush(stdout);
    }
    state.counters["before MB"] = before;
    state.counters["first MB"] = first;
    state.counters["last MB"] = last;
    state.counters["last trimmed MB"] = lastTrimmed;
    state.counters["peak MB"] = peak;
    state.counters["growth MB"] = last - first;
    state.counters["within 50 MB"] = last - first <= kAllowedGrowthMB ? 1 : 0;
    state.counters["restored"] = restored;
    state.counters["URIs left by refused"] = double(leftByRefused);
    state.counters["table URIs"] = double(context.urids->size());
}

void BM_StateMemoryRestored(benchmark::State& state) {
    restoreTen(state, {"restored: 2000 keys of its own and a large value each",
                       "urn:tavrin:test#state", 2000});
}
void BM_StateMemoryRefusedOverTheBound(benchmark::State& state) {
    restoreTen(state, {"refused: more keys of its own than the URID table holds",
                       "urn:tavrin:test#state", -1});
}
void BM_StateMemoryRefusedAnotherPlugin(benchmark::State& state) {
    restoreTen(state, {"refused: another plug-in's, 100,000 keys of its own each",
                       "urn:tavrin:test#gain", 100000});
}
void BM_StateMemoryFillingTheTable(benchmark::State& state) {
    restoreTen(state, {"restored until the table is full: 100,000 keys of its own each",
                       "urn:tavrin:test#state", 100000});
}
BENCHMARK(BM_StateMemoryRestored)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_StateMemoryRefusedOverTheBound)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_StateMemoryRefusedAnotherPlugin)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_StateMemoryFillingTheTable)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
