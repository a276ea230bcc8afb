// Headphone catalogue: one search over a synthetic 10,000-entry catalogue (the shipped
// one is smaller) must answer within 5 ms; loading the shipped resource within 50 ms.
#include "SyntheticCatalog.h"
#include "state/autoeq/AutoEQCatalog.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

namespace {

using tavrin::AutoEQCatalog;
using tavrin::HeadphoneEntry;

const AutoEQCatalog& syntheticCatalog() {
    static const AutoEQCatalog catalog(1, "", "", "", tavrin::bench::syntheticHeadphones(7));
    return catalog;
}

void BM_CatalogSearch(benchmark::State& state) {
    const AutoEQCatalog& catalog = syntheticCatalog();
    const QString queries[] = {QStringLiteral("sennheiser"), QStringLiteral("sony 1 pro"),
                               QStringLiteral("over-ear studio"), QStringLiteral("zzxqw"),
                               QStringLiteral("a")};
    std::size_t n = 0;
    for (auto _ : state) {
        auto result = catalog.search(queries[n++ % std::size(queries)], 200);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_CatalogSearch)->Unit(benchmark::kMillisecond);

void BM_CatalogLoadShipped(benchmark::State& state) {
    // QCoreApplication keeps references to these for its whole life.
    static int argc = 1;
    static char name[] = "tavrin_bench";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
    const QString folder = AutoEQCatalog::applicationResourceDirectory();
    for (auto _ : state) {
        auto catalog = AutoEQCatalog::load(folder);
        if (!catalog) {
            state.SkipWithError("the shipped catalogue did not load");
            break;
        }
        benchmark::DoNotOptimize(catalog);
    }
}
BENCHMARK(BM_CatalogLoadShipped)->Unit(benchmark::kMillisecond);

} // namespace
