// Switching from Advanced to Expert converts the curve on the main thread, so the
// conversion of the hardest settings must stay well under 50 ms. Arg: which setting.
#include "state/EQState.h"

#include <benchmark/benchmark.h>
#include <vector>

namespace {

struct Setting {
    const char* name;
    std::vector<double> gains;
};

const std::vector<Setting>& settings() {
    static const std::vector<Setting> all = {
        {"in range", {6, 4, 0, -3, -5, -3, 0, 3, 5, 6}},
        {"one band over range", {0, 0, 0, 0, 8, 24, 8, 0, 0, 0}},
        {"two neighbours +24", {0, 0, 0, 24, 24, 0, 0, 0, 0, 0}},
        {"treble cut", {0, 0, 0, 0, 0, 0, -24, -24, -24, -24}},
        {"alternating pairs", {24, 24, -24, -24, 24, 24, -24, -24, 24, 24}},
        {"all +24", std::vector<double>(10, 24.0)},
        {"all -24", std::vector<double>(10, -24.0)},
    };
    return all;
}

void BM_ExpertFromAdvanced(benchmark::State& state) {
    const Setting& setting = settings()[std::size_t(state.range(0))];
    tavrin::EQState eq;
    eq.advanced.gainsDB = setting.gains;
    std::size_t bands = 0;
    for (auto _ : state) {
        auto seeded = eq.expertFromAdvanced();
        bands = seeded.params.bands.size();
        benchmark::DoNotOptimize(seeded);
    }
    state.SetLabel(std::string(setting.name) + ", " + std::to_string(bands) + " bands");
}
BENCHMARK(BM_ExpertFromAdvanced)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);

} // namespace
