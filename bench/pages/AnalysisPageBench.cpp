// Main-thread cost of one display frame of the analysis page with the spectrogram map
// and the stereo image showing, and of the output meters' bars: a new spectrogram
// column read out of the history and the map repainted, the goniometer's cloud and the
// two level bars painted. Run offscreen on one core:
//   QT_QPA_PLATFORM=offscreen taskset -c 0 tavrin_pages_bench
// A frame at 60 Hz leaves 16.7 ms; the page should take under 4 ms of it.
#include "analysis/SpectrogramHistory.h"
#include "analysis/StereoScope.h"
#include "design/DesignTheme.h"
#include "design/WaterfallCanvas.h"
#include "pages/analysis/AnalysisItems.h"
#include "pages/output/MeterItems.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>
#include <cmath>
#include <random>

namespace {

using namespace tavrin;

std::vector<float> column(int n, std::mt19937& random) {
    std::uniform_real_distribution<float> level(0.0f, 1.0f);
    std::vector<float> values(SpectrogramHistory::kBins);
    for (int i = 0; i < SpectrogramHistory::kBins; ++i)
        values[std::size_t(i)] = 0.5f + 0.3f * std::sin(float(i + n) * 0.05f) * level(random);
    return values;
}

void AnalysisPageFrame(benchmark::State& state) {
    std::mt19937 random(7);
    SpectrogramHistory history;
    for (int n = 0; n < SpectrogramHistory::kColumns; ++n)
        history.push(column(n, random));
    StereoScope scope;
    ScopeFrame frame;
    std::normal_distribution<float> spread(0.0f, 0.3f);
    for (int i = 0; i < 2048; ++i)
        frame.points.push_back({spread(random) * 0.4f, spread(random)});
    frame.hasSignal = true;
    scope.apply(frame);
    pages::analysis::GoniometerItem goniometer;
    goniometer.setScope(&scope);
    goniometer.setSize(QSizeF(220, 220));
    pages::output::OutputLevelBar bar;
    bar.setSize(QSizeF(700, 12));
    QImage map(QSize(760, 300), QImage::Format_ARGB32_Premultiplied);
    QImage gonio(QSize(220, 220), QImage::Format_ARGB32_Premultiplied);
    QImage bars(QSize(700, 12), QImage::Format_ARGB32_Premultiplied);
    const auto& theme = design::DesignTheme::instance();
    int n = 0;
    for (auto _ : state) {
        history.push(column(n++, random));
        const auto values = history.recent(SpectrogramHistory::kColumns);
        design::WaterfallCanvas::Input input;
        input.values = QList<float>(values.begin(), values.end());
        input.binCount = SpectrogramHistory::kBins;
        input.capacity = SpectrogramHistory::kColumns;
        input.timeSpan = 16.896;
        if (state.range(0)) {
            QPainter p(&map);
            design::WaterfallCanvas::paintCanvas(p, map.size(), input, false, theme.primary(),
                                                 theme.secondary());
        }
        {
            QPainter p(&gonio);
            goniometer.paint(&p);
        }
        for (int channel = 0; channel < 2; ++channel) {
            bar.setRmsDB(-20.0 - n % 7);
            bar.setPeakDB(-6.0 - n % 5);
            QPainter p(&bars);
            bar.paint(&p);
        }
        benchmark::DoNotOptimize(map.constBits());
    }
}
// Argument 1: with the spectrogram map repainted; 0: the goniometer and bars alone.
BENCHMARK(AnalysisPageFrame)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
