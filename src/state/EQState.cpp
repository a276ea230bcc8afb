/*
 * Turns the basic and advanced settings into expert curves, samples the basic curve at a list of
 * frequencies, and codes the whole record as JSON. Both conversions build their bands with
 * convertedBand(), pass them through clampedBands() and take the preamp from the advanced
 * settings; the advanced one then also runs the range fit. They are const, so the settings of the
 * source mode stay as they were. Encoding and decoding must keep using the same keys, or a saved
 * field is not found again.
 */
#include "state/EQState.h"

#include "engine/dsp/Clamp.h"
#include "state/EQStateJson.h"
#include "state/ParametricRangeFit.h"
#include "state/json/JsonObjectReader.h"
#include "state/json/JsonObjectWriter.h"

#include <QCoreApplication>
#include <algorithm>
#include <cmath>

namespace tavrin {
namespace {

// Holds the gain to the basic range, also for bands that come from the advanced sliders, with NaN
// becoming 0 dB. Frequency and q are stored as given, so callers still run the result through
// clampedBands().
ParametricBand convertedBand(FilterType type, double frequency, double gainDB, double q) {
    ParametricBand band; // fresh id, enabled, unit q, no solo, not dynamic, no colour
    band.type = type;
    band.frequency = frequency;
    band.gainDB = clampOr(gainDB, BasicEQParams::minGainDB, BasicEQParams::maxGainDB, 0.0);
    band.q = q;
    return band;
}

} // namespace

QString eqModeDisplayName(EQMode mode) {
    switch (mode) {
    case EQMode::basic:
        return QCoreApplication::translate("EQMode", "Basic");
    case EQMode::advanced:
        return QCoreApplication::translate("EQMode", "Advanced");
    case EQMode::expert:
        return QCoreApplication::translate("EQMode", "Expert");
    }
    return {};
}

std::vector<double> EQState::basicMagnitudesDB(const std::vector<double>& frequencies,
                                               double sampleRate) const {
    // The response is obtained once for the sample rate and then called per frequency; an empty
    // list gives an empty result.
    const auto response = basic.magnitudeResponse(sampleRate);
    std::vector<double> result;
    result.reserve(frequencies.size());
    for (const double frequency : frequencies)
        result.push_back(response(frequency));
    return result;
}

ExpertEQParams EQState::expertParamsFromBasic() const {
    constexpr double shelfQ = 0.707;
    ExpertEQParams params;
    params.bands = ExpertEQParams::clampedBands({
        convertedBand(FilterType::lowShelf, BasicEQParams::bassCornerHz, basic.bassDB, shelfQ),
        convertedBand(FilterType::peaking, BasicEQParams::midsCenterHz, basic.midsDB,
                      BasicEQParams::midsQ),
        convertedBand(FilterType::highShelf, BasicEQParams::trebleCornerHz, basic.trebleDB, shelfQ),
    });
    params.preampDB = ExpertEQParams::clampedPreampDB(advanced.preampDB);
    return params;
}

EQState::ExpertFromAdvanced EQState::expertFromAdvanced() const {
    // Normalising first gives one gain per band centre, so gains[i] below stays in range whatever
    // the length of the stored list.
    const std::vector<double> gains = AdvancedEQParams::normalizedGains(advanced.gainsDB);
    std::vector<ParametricBand> bands;
    bands.reserve(AdvancedEQParams::bandCount);
    for (std::size_t i = 0; i < AdvancedEQParams::bandCount; ++i) {
        const double center =
            std::clamp(AdvancedEQParams::centerFrequencies[i], ParametricBand::minFrequencyHz,
                       ParametricBand::maxFrequencyHz);
        bands.push_back(
            convertedBand(FilterType::peaking, center, gains[i], AdvancedEQParams::bandQ));
    }
    // Each band can be within its own limits while overlapping neighbours add up beyond the range,
    // so the fit judges the summed curve and needs the bands already clamped.
    ParametricRangeFit fit =
        fitWithinParametricRange(ExpertEQParams::clampedBands(std::move(bands)));
    // Only the band list is moved out of fit; its two quality values are still intact when read.
    // expertParamsFromAdvanced() drops them, so use this method where a changed curve must be
    // noticed.
    return {{std::move(fit.bands), ExpertEQParams::clampedPreampDB(advanced.preampDB)},
            fit.keepsCurve,
            fit.deviationDB};
}

namespace json {

Json JsonValue<EQState>::encode(const EQState& value, const CodingOptions& options) {
    JsonObjectWriter w(options);
    w.write("schemaVersion", value.schemaVersion);
    w.write("mode", value.mode);
    w.write("isBypassed", value.isBypassed);
    w.write("basic", value.basic);
    w.write("advanced", value.advanced);
    w.write("expert", value.expert);
    w.write("matchLoudness", value.matchLoudness);
    w.write("headroomGuard", value.headroomGuard);
    // Written as it stands, so a record keeps the flag through encoding and decoding.
    w.write("loudnessCompensation", value.loudnessCompensation);
    w.write("tiltBassDB", value.tiltBassDB);
    w.write("tiltTrebleDB", value.tiltTrebleDB);
    w.write("phaseMode", value.phaseMode);
    return w.take();
}

std::optional<EQState> JsonValue<EQState>::decode(const Json& json, const CodingOptions& options) {
    return decodeRecord<EQState>(json, options, [](const JsonObjectReader& r, auto& v) {
        r.readSchemaVersion(v.schemaVersion);
        r.read("mode", v.mode);
        r.read("isBypassed", v.isBypassed);
        r.read("basic", v.basic);
        r.read("advanced", v.advanced);
        r.read("expert", v.expert);
        r.read("matchLoudness", v.matchLoudness);
        r.read("headroomGuard", v.headroomGuard);
        r.read("loudnessCompensation", v.loudnessCompensation);
        r.read("tiltBassDB", v.tiltBassDB);
        r.read("tiltTrebleDB", v.tiltTrebleDB);
        r.read("phaseMode", v.phaseMode);
        // Must follow the reads, which would overwrite it. A stored tilt of 9 becomes 6, -9
        // becomes -6, and NaN becomes 0.
        v.tiltBassDB = clampOr(v.tiltBassDB, EQState::minTiltDB, EQState::maxTiltDB, 0.0);
        v.tiltTrebleDB = clampOr(v.tiltTrebleDB, EQState::minTiltDB, EQState::maxTiltDB, 0.0);
    });
}

} // namespace json
} // namespace tavrin
