// Main-thread cost of one display frame while a node of a 24-band expert curve is
// dragged with the live spectrum on: the model takes the pointer, the frame's store
// reaches the equalizer (engine push, undo, save scheduling) and the graph redraws
// (grid, spectrum, band areas, summed curve, nodes). Run offscreen on one core:
//   QT_QPA_PLATFORM=offscreen taskset -c 0 tavrin_pages_bench
#include "appstate/EqualizerController.h"
#include "pages/equalizer/ExpertEQViewModel.h"
#include "pages/equalizer/ExpertGraph.h"
#include "support/ui/PageHarness.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>
#include <cmath>

namespace {

using namespace tavrin;
using pages::equalizer::ExpertEQViewModel;
using pages::equalizer::ExpertGraph;

void ExpertNodeDragFrame(benchmark::State& state) {
    test::PageHarness harness;
    std::vector<ParametricBand> bands;
    const FilterType shapes[] = {FilterType::peaking, FilterType::lowShelf, FilterType::highShelf,
                                 FilterType::notch};
    for (int i = 0; i < 24; ++i) {
        ParametricBand band;
        band.type = shapes[i % 4];
        band.frequency = 20.0 * std::pow(1000.0, (i + 0.5) / 24.0);
        band.gainDB = 6.0 * std::sin(i * 1.3);
        band.q = 0.7 + 0.1 * (i % 5);
        bands.push_back(band);
    }
    harness.state().equalizer().setExpertBands(bands);
    if (!harness.load("ExpertEQ", QSize(1400, 900))) {
        const QString why = harness.errors().join(QLatin1Char('\n'));
        state.SkipWithError(("the page did not load: " + why.toStdString()).c_str());
        return;
    }
    auto* model = qobject_cast<ExpertEQViewModel*>(harness.viewModel());
    auto* graph = harness.item<ExpertGraph>("responseGraph");
    // The analyser's levels, as the hub would publish them, changing every frame.
    QList<float> pre, post;
    for (int i = 0; i < 56; ++i) {
        pre.push_back(float(0.7 - i / 110.0));
        post.push_back(float(0.6 - i / 120.0));
    }
    model->spectrum()->setRunning(true);
    const QUuid id = harness.state().equalizer().eq().expert.bands[11].id;
    model->beginDrag(id);
    QImage image(graph->size().toSize(), QImage::Format_ARGB32_Premultiplied);
    double now = 0;
    int frame = 0;
    for (auto _ : state) {
        ++frame;
        now += 1.0 / 60;
        pre[frame % 56] = float(0.3 + 0.3 * std::sin(frame * 0.1));
        model->spectrum()->setLevels(pre);
        model->spectrum()->setPostLevels(post);
        const double t = 0.5 + 0.3 * std::sin(frame * 0.05);
        model->moveBand(id, t, 1.0 - t);
        if (state.range(0) & 1)
            model->flushDrag();
        if (state.range(0) & 2) {
            image.fill(Qt::transparent);
            QPainter painter(&image);
            // As the item paints: a smooth item's painter antialiases.
            painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing |
                                       QPainter::SmoothPixmapTransform,
                                   graph->antialiasing());
            graph->paintGraph(painter, graph->size(), now);
        }
    }
    model->endDrag();
    state.counters["ms_per_frame"] = benchmark::Counter(
        double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// 3: the whole frame; 2: the pointer and the redraw only; 1: the pointer and the store.
BENCHMARK(ExpertNodeDragFrame)->Arg(3)->Arg(2)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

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
