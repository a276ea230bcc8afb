// Headphone catalogue: one search over a synthetic 10,000-entry catalogue (the shipped
// one is smaller) must answer within 5 ms; loading the shipped resource within 50 ms.
#include "state/autoeq/AutoEQCatalog.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>
#include <random>

namespace {

using tavrin::AutoEQCatalog;
using tavrin::HeadphoneEntry;

const AutoEQCatalog& syntheticCatalog() {
    static const AutoEQCatalog catalog = [] {
        const char* brands[] = {"Sennheiser", "AKG",   "Beyerdynamic", "Sony",  "Audio-Technica",
                                "HiFiMAN",    "Focal", "Moondrop",     "Shure", "Audeze",
                                "Koss",       "Bose",  "Philips",      "Grado", "Fostex"};
        const char* sources[] = {"oratory1990", "Rtings", "crinacle", "Innerfidelity"};
        const char* forms[] = {"over-ear", "in-ear", "earbud", "on-ear"};
        const char* words[] = {"Pro",     "Studio", "Wireless", "MK2",
                               "Edition", "Open",   "Closed",   "X"};
        std::mt19937 random(7);
        std::vector<HeadphoneEntry> entries;
        for (int i = 0; i < 10000; ++i) {
            HeadphoneEntry e;
            e.brand = brands[random() % std::size(brands)];
            e.model = e.brand + " " + std::string(1, char('A' + random() % 26)) +
                      std::to_string(random() % 2000) + " " + words[random() % std::size(words)];
            e.source = sources[random() % std::size(sources)];
            e.form = forms[random() % std::size(forms)];
            e.id = e.source + "|" + e.form + "|" + e.model + "|" + std::to_string(i);
            e.filters.resize(10);
            entries.push_back(std::move(e));
        }
        return AutoEQCatalog(1, "", "", "", std::move(entries));
    }();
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
