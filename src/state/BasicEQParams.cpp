/*
 * Turns three tone gains into three biquad sections, sums their response in dB, and stores the
 * gains as JSON. Both response methods use the same design helper and the same sum, so they agree
 * for equal gains and rate. Neither limits the gains: decoding clamps them, while code that sets
 * the fields directly has to call clamped() itself.
 */
#include "state/BasicEQParams.h"

#include "engine/dsp/BiquadCoefficients.h"
#include "engine/dsp/Clamp.h"
#include "state/BasicEQParamsJson.h"
#include "state/json/JsonObjectReader.h"
#include "state/json/JsonObjectWriter.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tavrin {
namespace {

// A gain nearer to zero than this leaves its section as a value-initialized BiquadCoefficients,
// with no filter designed for it.
constexpr double kNegligibleDB = 1e-9;

std::array<BiquadCoefficients, 3> designBasicSections(double sampleRate, double bassDB,
                                                      double midsDB, double trebleDB) {
    std::array<BiquadCoefficients, 3> sections{};
    if (sampleRate <= 0)
        return sections;
    // Keeps every corner 1 Hz below half the sample rate. At 16000 Hz the limit is 7999, so the
    // treble corner moves from 10000 to 7999 while bass and mids stay put.
    const double highest = sampleRate / 2 - 1;
    if (std::fabs(bassDB) >= kNegligibleDB)
        sections[0] = BiquadCoefficients::shelf(
            true, std::min(BasicEQParams::bassCornerHz, highest), bassDB, sampleRate);
    if (std::fabs(midsDB) >= kNegligibleDB)
        sections[1] = BiquadCoefficients::peaking(std::min(BasicEQParams::midsCenterHz, highest),
                                                  BasicEQParams::midsQ, midsDB, sampleRate);
    if (std::fabs(trebleDB) >= kNegligibleDB)
        sections[2] = BiquadCoefficients::shelf(
            false, std::min(BasicEQParams::trebleCornerHz, highest), trebleDB, sampleRate);
    return sections;
}

double sum(const std::array<BiquadCoefficients, 3>& sections, double frequency, double sampleRate) {
    if (sampleRate <= 0)
        return 0.0;
    double total = 0.0;
    // The sections act in series, so their magnitudes multiply and their dB values add.
    for (const auto& section : sections)
        total += section.magnitudeDB(frequency, sampleRate);
    return total;
}

} // namespace

BasicEQParams BasicEQParams::clamped() const {
    return {clampOr(bassDB, minGainDB, maxGainDB, 0.0), clampOr(midsDB, minGainDB, maxGainDB, 0.0),
            clampOr(trebleDB, minGainDB, maxGainDB, 0.0)};
}

double BasicEQParams::magnitudeDB(double frequency, double sampleRate, double bassDB, double midsDB,
                                  double trebleDB) {
    return sum(designBasicSections(sampleRate, bassDB, midsDB, trebleDB), frequency, sampleRate);
}

std::function<double(double)> BasicEQParams::magnitudeResponse(double sampleRate) const {
    const auto sections = designBasicSections(sampleRate, bassDB, midsDB, trebleDB);
    // Captures by value, so the returned function outlives this object and does not follow later
    // changes to the gains.
    return [sections, sampleRate](double frequency) {
        return sum(sections, frequency, sampleRate);
    };
}

namespace json {

Json JsonValue<BasicEQParams>::encode(const BasicEQParams& value, const CodingOptions& options) {
    JsonObjectWriter w(options);
    w.write("bassDB", value.bassDB);
    w.write("midsDB", value.midsDB);
    w.write("trebleDB", value.trebleDB);
    return w.take();
}

std::optional<BasicEQParams> JsonValue<BasicEQParams>::decode(const Json& json,
                                                              const CodingOptions& options) {
    return decodeRecord<BasicEQParams>(json, options, [](const JsonObjectReader& r, auto& v) {
        r.read("bassDB", v.bassDB);
        r.read("midsDB", v.midsDB);
        r.read("trebleDB", v.trebleDB);
        // Has to follow the three reads, because it replaces the whole value: a stored 30 dB
        // becomes 24.
        v = v.clamped();
    });
}

} // namespace json
} // namespace tavrin
