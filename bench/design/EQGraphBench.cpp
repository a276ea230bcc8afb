// Redraw cost of the EQ graph: 24 bands, a secondary set and a live spectrum, painted
// into an image the size of the per-channel page's graph. Run offscreen on one core:
//   QT_QPA_PLATFORM=offscreen taskset -c 0 tavrin_design_bench
#include "design/DesignFonts.h"
#include "design/DesignTheme.h"
#include "design/EQGraphView.h"
#include "design/WaterfallCanvas.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QThreadPool>
#include <benchmark/benchmark.h>
#include <cmath>

namespace {

using namespace tavrin::design;

std::vector<EQGraphBand> bands(int count, double gainScale) {
    std::vector<EQGraphBand> list;
    const std::array<EQGraphFilter, 4> shapes = {EQGraphFilter::bell, EQGraphFilter::lowshelf,
                                                 EQGraphFilter::highshelf, EQGraphFilter::notch};
    for (int i = 0; i < count; ++i) {
        EQGraphBand b;
        b.id = i + 1;
        b.type = shapes[std::size_t(i % 4)];
        // Even steps on a logarithmic scale from 20 Hz to 20 kHz, taken at mid-step so no band
        // sits on an edge: with 24 bands the first lands near 23.1 Hz and the last near 17.3 kHz.
        b.freq = 20.0 * std::pow(1000.0, (i + 0.5) / count);
        b.gain = gainScale * std::sin(i * 1.3);
        b.q = 0.7 + 0.1 * (i % 5);
        b.color = DesignTheme::instance().bandColor(i);
        list.push_back(b);
    }
    return list;
}

void EQGraphRedraw(benchmark::State& state) {
    const int bandCount = int(state.range(0));
    EQGraphView view;
    view.setBands(bands(bandCount, 6));
    // The negative scale flips the sign of the gains, so a band raised in the main set is lowered
    // in this one.
    view.setSecondary(bands(bandCount, -4));
    // Ids start at 1, so this selects the band at index 2, a high shelf.
    view.setSelectedID(3);
    view.setRange(15);
    view.setGlow(state.range(1) & 1);
    SpectrumFeed feed;
    QList<float> pre, post;
    for (int i = 0; i < 56; ++i) {
        pre.push_back(float(0.7 - i / 110.0));
        post.push_back(float(0.6 - i / 120.0));
    }
    feed.setLevels(pre);
    feed.setPostLevels(post);
    feed.setRunning(true);
    if (state.range(1) & 2)
        view.setSpectrum(&feed);
    view.setSpectrumTap(0);
    const QSize size(860, 236);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    double now = 0;
    const bool bandsMove = state.range(1) & 4;
    double offset = 0;
    for (auto _ : state) {
        // Alternates 0.1, 0, 0.1, so the value is never the one passed the frame before.
        if (bandsMove)
            view.setOffsetDB(offset = offset > 0 ? 0 : 0.1); // a drag: everything redrawn
        // The image is reused; without clearing, translucent strokes would pile up from frame to
        // frame.
        image.fill(Qt::transparent);
        QPainter p(&image);
        // Time advances by a fixed 1/60 s per painted frame, however long the painting takes.
        view.paintGraph(p, QSizeF(size), now += 1.0 / 60);
        p.end();
        benchmark::DoNotOptimize(image.constBits());
    }
}
// Arguments: band count; flags 1 glow, 2 live spectrum, 4 inputs change every frame (a
// drag: grid, curves and handles drawn anew) instead of only the spectrum moving.
BENCHMARK(EQGraphRedraw)
    ->Args({24, 3})
    ->Args({24, 7})
    ->Args({24, 6})
    ->Unit(benchmark::kMillisecond);

void WaterfallRedraw(benchmark::State& state) {
    WaterfallCanvas::Input in;
    in.binCount = 240;
    in.capacity = 512;
    in.timeSpan = 16.896;
    // Filled column by column, 512 * 240 = 122880 values to match capacity and binCount; bin i of
    // column c is at c * 240 + i.
    for (int c = 0; c < 512; ++c)
        for (int i = 0; i < 240; ++i)
            in.values.push_back(float(0.5 + 0.4 * std::sin(i * 0.05 + c * 0.1)));
    const QSize size(860, 300);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter p(&image);
        WaterfallCanvas::paintCanvas(p, QSizeF(size), in, false, Qt::black, Qt::darkGray);
        p.end();
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(WaterfallRedraw)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // Must come before the QGuiApplication, whose constructor picks the platform plugin; it
    // replaces a value set by the caller.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    DesignFonts::load();
    // Being set is enough, whatever the value: BENCH_ONE_THREAD=0 limits the pool too. The limit
    // covers the global pool's workers, not the main thread.
    if (qEnvironmentVariableIsSet("BENCH_ONE_THREAD"))
        QThreadPool::globalInstance()->setMaxThreadCount(1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
