#include "state/AdvancedEQParams.h"

#include "engine/dsp/BiquadCoefficients.h"
#include "engine/dsp/Clamp.h"
#include "state/AdvancedEQParamsJson.h"
#include "state/BasicEQParams.h"
#include "state/GraphicEQFit.h"
#include "state/json/JsonObjectReader.h"
#include "state/json/JsonObjectWriter.h"

#include <algorithm>
#include <cmath>

namespace tavrin {
namespace {

/// Sections of the bands whose gain is not exactly 0 (identity where negligible).
std::vector<BiquadCoefficients> designAdvancedSections(const std::vector<double>& gains,
                                                       double sampleRate) {
    std::vector<BiquadCoefficients> sections;
    const std::size_t count = std::min(gains.size(), AdvancedEQParams::bandCount);
    for (std::size_t i = 0; i < count; ++i) {
        const double gain = gains[i];
        if (gain == 0.0)
            continue;
        if (sampleRate <= 0 || std::fabs(gain) < 1e-9) {
            sections.push_back(BiquadCoefficients::identity());
            continue;
        }
        const double center =
            std::min(std::max(AdvancedEQParams::centerFrequencies[i], 1.0), sampleRate / 2 - 1);
        sections.push_back(
            BiquadCoefficients::peaking(center, AdvancedEQParams::bandQ, gain, sampleRate));
    }
    return sections;
}

double sum(const std::vector<BiquadCoefficients>& sections, double frequency, double sampleRate,
           double preampDB) {
    double total = preampDB;
    if (sampleRate <= 0)
        return total;
    for (const auto& section : sections)
        total += section.magnitudeDB(frequency, sampleRate);
    return total;
}

} // namespace

std::vector<double> AdvancedEQParams::normalizedGains(const std::vector<double>& gains) {
    std::vector<double> result(bandCount, 0.0);
    for (std::size_t i = 0; i < bandCount && i < gains.size(); ++i)
        result[i] = clampOr(gains[i], minGainDB, maxGainDB, 0.0);
    return result;
}

double AdvancedEQParams::clampedPreampDB(double preampDB) noexcept {
    return clampOr(preampDB, minPreampDB, maxPreampDB, 0.0);
}

double AdvancedEQParams::magnitudeDB(const std::vector<double>& gains, double frequency,
                                     double sampleRate, double preampDB) {
    return sum(designAdvancedSections(gains, sampleRate), frequency, sampleRate, preampDB);
}

std::function<double(double)> AdvancedEQParams::magnitudeResponse(double sampleRate) const {
    auto sections = designAdvancedSections(gainsDB, sampleRate);
    return [sections = std::move(sections), sampleRate, preamp = preampDB](double frequency) {
        return sum(sections, frequency, sampleRate, preamp);
    };
}

AdvancedEQParams AdvancedEQParams::seededFromExpert(const ExpertEQParams& expert,
                                                    double sampleRate) {
    const auto response = ExpertEQParams::magnitudeResponse(expert.bands, sampleRate, 0.0);
    std::vector<double> gains;
    gains.reserve(bandCount);
    for (const double center : centerFrequencies)
        gains.push_back(response(center));
    return {normalizedGains(gains), clampedPreampDB(expert.preampDB)};
}

AdvancedEQParams AdvancedEQParams::seededFromBasic(double bass, double mid, double treble) {
    if (bass == 0.0 && mid == 0.0 && treble == 0.0)
        return {};
    constexpr double sampleRate = 48000.0;
    bass = clampOr(bass, minGainDB, maxGainDB, 0.0);
    mid = clampOr(mid, minGainDB, maxGainDB, 0.0);
    treble = clampOr(treble, minGainDB, maxGainDB, 0.0);
    std::vector<double> target;
    target.reserve(bandCount);
    for (const double center : centerFrequencies)
        target.push_back(BasicEQParams::magnitudeDB(center, sampleRate, bass, mid, treble));
    const GraphicEQFit fit = fitGraphicEQ(target, 0.0, sampleRate);
    return {normalizedGains({fit.gainsDB.begin(), fit.gainsDB.end()}),
            clampedPreampDB(fit.preampDB)};
}

namespace json {

Json JsonValue<AdvancedEQParams>::encode(const AdvancedEQParams& value,
                                         const CodingOptions& options) {
    JsonObjectWriter w(options);
    w.write("gainsDB", value.gainsDB);
    w.write("preampDB", value.preampDB);
    return w.take();
}

std::optional<AdvancedEQParams> JsonValue<AdvancedEQParams>::decode(const Json& json,
                                                                    const CodingOptions& options) {
    return decodeRecord<AdvancedEQParams>(json, options, [](const JsonObjectReader& r, auto& v) {
        std::vector<double> gains;
        r.read("gainsDB", gains);
        v.gainsDB = AdvancedEQParams::normalizedGains(gains);
        r.read("preampDB", v.preampDB);
        v.preampDB = AdvancedEQParams::clampedPreampDB(v.preampDB);
    });
}

} // namespace json
} // namespace tavrin
