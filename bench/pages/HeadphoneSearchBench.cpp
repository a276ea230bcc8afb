// Headphone page: one keystroke in the search field over a 10,000-entry catalogue, as
// the page pays for it on the main thread: the catalogue's ranking, the copy of the
// listed entries and the result rows' reset. The answer must stay under 5 ms.
//   QT_QPA_PLATFORM=offscreen taskset -c 0 tavrin_pages_headphone_bench
#include "../SyntheticCatalog.h"
#include "pages/presets/HeadphonePresetsViewModel.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

namespace {

using namespace tavrin;
using pages::presets::HeadphonePresetsControl;
using pages::presets::HeadphonePresetsViewModel;

std::shared_ptr<const AutoEQCatalog> syntheticCatalog() {
    return std::make_shared<AutoEQCatalog>(1, "", "", "", tavrin::bench::syntheticHeadphones(11));
}

class BenchControl final : public HeadphonePresetsControl {
public:
    CatalogLoader catalogLoader() const override {
        return [catalog = catalog_] {
            return catalog;
        };
    }
    std::optional<QString> licenseText() const override { return std::nullopt; }
    std::optional<QString> correctionSourceID() const override { return std::nullopt; }
    std::optional<QString> appliedHeadphoneID() const override { return std::nullopt; }
    QString storedDestination() const override { return {}; }
    void setDestination(Destination) override {}
    void applyHeadphoneCorrection(const HeadphoneEntry&, Destination) override {}
    bool isEqualizerBypassed() const override { return false; }
    double tiltBassDB() const override { return 0; }
    double tiltTrebleDB() const override { return 0; }
    void setPreferenceTilt(double, double) override {}
    bool isEngineRunning() const override { return true; }
    void openEQImport() override {}
    void showSoundCorrection() override {}

private:
    std::shared_ptr<const AutoEQCatalog> catalog_ = syntheticCatalog();
};

// The user types "sennheiser hd 6", then "sony wireless", then clears the field: every
// prefix is one keystroke, from the empty field (which lists the first entries) to a
// word that narrows to a few.
QStringList keystrokes() {
    QStringList queries;
    for (const QString& typed : {QStringLiteral("sennheiser b1 pro"),
                                 QStringLiteral("sony wireless"), QStringLiteral("over-ear x")}) {
        for (qsizetype n = 1; n <= typed.size(); ++n)
            queries.append(typed.left(n));
        queries.append(QString());
    }
    return queries;
}

void HeadphoneSearchKeystroke(benchmark::State& state) {
    static int argc = 1;
    static char name[] = "tavrin_bench";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
    BenchControl control;
    HeadphonePresetsViewModel model(control);
    while (model.phase() == HeadphonePresetsViewModel::Phase::Loading)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    if (model.phase() != HeadphonePresetsViewModel::Phase::Ready) {
        state.SkipWithError("the catalogue did not load");
        return;
    }
    const QStringList queries = keystrokes();
    qsizetype n = 0;
    for (auto _ : state) {
        model.setQuery(queries[n++ % queries.size()]);
        benchmark::DoNotOptimize(model.resultCount());
    }
}
BENCHMARK(HeadphoneSearchKeystroke)->Unit(benchmark::kMillisecond);

// The dearest keystrokes: one or two common letters, which nearly every entry matches,
// so the whole catalogue is ranked and the full result list copied each time.
void HeadphoneSearchBroadKeystroke(benchmark::State& state) {
    BenchControl control;
    HeadphonePresetsViewModel model(control);
    while (model.phase() == HeadphonePresetsViewModel::Phase::Loading)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const QString queries[] = {QStringLiteral("e"), QStringLiteral("er")};
    std::size_t n = 0;
    for (auto _ : state) {
        model.setQuery(queries[n++ % 2]);
        benchmark::DoNotOptimize(model.resultCount());
    }
}
BENCHMARK(HeadphoneSearchBroadKeystroke)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
