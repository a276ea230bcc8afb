// The plug-in stage hosting three LV2 plug-ins, against the same three plug-ins run by
// a bare lilv loop on planar buffers: the difference is the hosting overhead
// (de-interleaving, dry copies, the non-finite scan, the render budget clock).
#include "BenchSupport.h"
#include "features/pluginhost/AUHost.h"
#include "features/pluginhost/AUHostEffect.h"
#include "features/pluginhost/Lv2PluginInstance.h"
#include "features/pluginhost/Lv2World.h"
#include "features/pluginhost/detail/Lv2UridMap.h"

#include <QDir>
#include <QFileInfo>
#include <chrono>
#include <lv2/urid/urid.h>
#include <vector>

namespace {

using namespace tavrin;
constexpr std::int64_t kFrames = 512;
constexpr int kPlugins = 3;
// Filter cascades cost about what real effects cost; the gains cost next to nothing
// and show the stage's fixed cost per node.
const char* const kUris[kPlugins] = {"urn:tavrin:test#filter", "urn:tavrin:test#mono",
                                     "urn:tavrin:test#filter"};

// Gives the folder that holds the test bundle, not the bundle itself. Both Hosted and Bare build
// their world from it, so they find the same plug-ins.
QStringList folders() {
    return {QFileInfo(QString::fromUtf8(TAVRIN_TEST_LV2_BUNDLE)).absolutePath()};
}

// The stage under test, filled with one instance per entry of kUris; the URI listed twice gives
// two separate instances. All of this happens in the constructor, before any timing.
struct Hosted {
    Hosted()
        : stage(nullptr, [](const std::string&) {}) {
        stage.prepare(2, bench::kBenchRate, kFrames);
        const Lv2PluginInstance::Context context{Lv2World::fromFolders(folders()),
                                                 std::make_shared<detail::Lv2UridMap>(),
                                                 QDir::tempPath()};
        std::vector<AUHostEntry> entries;
        for (const char* uri : kUris) {
            auto instance = std::shared_ptr<Lv2PluginInstance>(
                Lv2PluginInstance::create(context, uri, bench::kBenchRate, nullptr));
            entries.push_back({QUuid::createUuid(), AURenderSource::unit(instance), false});
        }
        stage.load(entries, true);
        stage.snapMixesToTargets();
    }
    // Works in place on interleaved stereo, so `block` must hold 2 * kFrames samples, and the
    // output of one call is the input of the next.
    void run(std::vector<float>& block) { stage.process(block.data(), kFrames, 2); }
    AUHostEffect stage;
};

// The baseline: the same URIs in the same order, without the stage. All instances share two planar
// buffers and run in place, so each one reads what the one before it wrote.
struct Bare {
    Bare()
        : world(Lv2World::fromFolders(folders())) {
        // lilv expects a list of pointers ending in null. The entries point at members of this
        // object, so a Bare must stay where it was built.
        features = {&mapFeature, &unmapFeature, nullptr};
        for (auto& b : buffers)
            b.assign(std::size_t(kFrames), 0.1f);
        for (const char* uri : kUris) {
            const LilvPlugin* plugin = world->plugin(uri);
            const std::uint32_t ports = lilv_plugin_get_num_ports(plugin);
            // The port count alone decides the layout: three ports mean one audio input, one audio
            // output and a gain. Such a plug-in is instantiated twice, once per channel, to cover
            // stereo as the others do with one instance.
            const bool mono = ports == 3;
            for (int c = 0; c < (mono ? 2 : 1); ++c) {
                LilvInstance* instance =
                    lilv_plugin_instantiate(plugin, bench::kBenchRate, features.data());
                if (mono) {
                    lilv_instance_connect_port(instance, 0, buffers[std::size_t(c)].data());
                    lilv_instance_connect_port(instance, 1, buffers[std::size_t(c)].data());
                    lilv_instance_connect_port(instance, 2, &gain);
                } else {
                    // Ports 0 and 1 are the inputs, 2 and 3 the outputs; p % 2 sends 0 and 2 to
                    // the left buffer, 1 and 3 to the right, which makes the processing in place.
                    for (std::uint32_t p = 0; p < 4; ++p)
                        lilv_instance_connect_port(instance, p, buffers[p % 2].data());
                    if (ports > 4)
                        lilv_instance_connect_port(instance, 4, &gain);
                }
                lilv_instance_activate(instance);
                instances.push_back(instance);
            }
        }
    }
    // Runs before the members are destroyed, so the world and the URID map still exist while the
    // instances are freed.
    ~Bare() {
        for (LilvInstance* i : instances) {
            lilv_instance_deactivate(i);
            lilv_instance_free(i);
        }
    }
    void run() {
        for (LilvInstance* i : instances)
            lilv_instance_run(i, kFrames);
    }
    std::shared_ptr<Lv2World> world;
    // Declared ahead of the two features, whose initialisers call into it; members are initialised
    // in declaration order.
    detail::Lv2UridMap urids;
    LV2_Feature mapFeature{LV2_URID__map, urids.mapFeature()};
    LV2_Feature unmapFeature{LV2_URID__unmap, urids.unmapFeature()};
    std::vector<const LV2_Feature*> features;
    std::vector<float> buffers[2];
    float gain = 1.0f;
    std::vector<LilvInstance*> instances;
};

void BM_PluginStageThreePlugins(benchmark::State& state) {
    Hosted hosted;
    std::vector<float> block(2 * kFrames, 0.1f);
    for (auto _ : state) {
        hosted.run(block);
        benchmark::DoNotOptimize(block.data());
    }
    bench::reportRealTimeFactor(state, kFrames);
}
BENCHMARK(BM_PluginStageThreePlugins);

void BM_BareLilvThreePlugins(benchmark::State& state) {
    Bare bare;
    for (auto _ : state) {
        bare.run();
        benchmark::DoNotOptimize(bare.buffers[0].data());
    }
    bench::reportRealTimeFactor(state, kFrames);
}
BENCHMARK(BM_BareLilvThreePlugins);

// Both in one run, interleaved, so that machine load hits them alike; "overhead_pct" is
// the stage's extra time over the bare loop.
void BM_PluginHostingOverhead(benchmark::State& state) {
    Hosted hosted;
    Bare bare;
    std::vector<float> block(2 * kFrames, 0.1f);
    using Clock = std::chrono::steady_clock;
    // The braces start both sums at zero; a duration left without them would hold an indeterminate
    // value.
    Clock::duration hostedTime{}, bareTime{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        hosted.run(block);
        // One reading ends the hosted part and starts the bare part, so no time falls between the
        // two. The benchmark's own time covers both parts, which leaves the counter as the figure
        // to read.
        const auto t1 = Clock::now();
        bare.run();
        const auto t2 = Clock::now();
        hostedTime += t1 - t0;
        bareTime += t2 - t1;
        benchmark::DoNotOptimize(block.data());
    }
    // With 1.2 s hosted and 1.0 s bare the counter reads 20. It goes negative if the stage was
    // quicker, and is 0 when no bare time was measured.
    const double b = std::chrono::duration<double>(bareTime).count();
    state.counters["overhead_pct"] =
        b > 0 ? 100.0 * (std::chrono::duration<double>(hostedTime).count() - b) / b : 0.0;
}
BENCHMARK(BM_PluginHostingOverhead);

} // namespace
