// Reading plug-in state text (presets, state.json): the time grows with the text, however
// many properties or ports it holds and however often it shares a node. Each case reports
// its fit over text sizes up to the bound on a state's text ("BigO" should read N).
#include "features/pluginhost/Lv2StateReader.h"
#include "features/pluginhost/TurtleCheck.h"
#include "features/pluginhost/detail/Lv2UridMap.h"

#include <QByteArray>
#include <benchmark/benchmark.h>
#include <variant>

namespace {

using namespace tavrin;

QByteArray stateWith(const QByteArray& body, const QByteArray& after = {}) {
    return "@prefix k: <urn:k#> .\n@prefix xsd: <http://www.w3.org/2001/XMLSchema#> .\n"
           "<urn:s> a pset:Preset ; lv2:appliesTo <urn:p> ;\n    state:state [ " +
           body + " ] .\n" + after;
}

QByteArray properties(std::int64_t count) {
    QByteArray body;
    for (std::int64_t i = 0; i < count; ++i)
        body += "k:x" + QByteArray::number(i) + " 1 ;\n";
    return stateWith(body);
}

QByteArray ports(std::int64_t count) {
    QByteArray text = stateWith("") + "<urn:s> lv2:port";
    for (std::int64_t i = 0; i < count; ++i)
        text += QByteArray(i > 0 ? " ," : "") + " [ lv2:symbol \"p" + QByteArray::number(i) +
                "\" ; pset:value 1.0 ]\n";
    return text + " .\n";
}

// Keys sharing one node of 64 bytes: each copy counts against the state's one bound.
QByteArray shared(std::int64_t count) {
    QByteArray body;
    for (std::int64_t i = 0; i < count; ++i)
        body += "k:x" + QByteArray::number(i) + " _:b ;\n";
    return stateWith(body, "_:b a <urn:t> ; rdf:value \"" + QByteArray(64, 'x').toBase64() +
                               "\"^^xsd:base64Binary .\n");
}

void read(benchmark::State& state, QByteArray (*make)(std::int64_t)) {
    const QByteArray text = make(state.range(0));
    if (text.size() > TurtleCheck::kMaxFileBytes) {
        state.SkipWithError("the text is over the bound on a state's text");
        return;
    }
    detail::Lv2UridMap urids;
    for (auto _ : state) {
        auto result = Lv2StateReader::read(text, *urids.mapFeature());
        benchmark::DoNotOptimize(result);
    }
    state.SetComplexityN(text.size());
    state.SetBytesProcessed(state.iterations() * text.size());
}

void BM_StateReadProperties(benchmark::State& state) {
    read(state, properties);
}
BENCHMARK(BM_StateReadProperties)
    ->RangeMultiplier(4)
    ->Range(1 << 12, 1 << 18)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

void BM_StateReadPorts(benchmark::State& state) {
    read(state, ports);
}
BENCHMARK(BM_StateReadPorts)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 16)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

void BM_StateReadSharedNode(benchmark::State& state) {
    read(state, shared);
}
BENCHMARK(BM_StateReadSharedNode)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 16)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

} // namespace
