#include "state/EQState.h"

#include "engine/dsp/Clamp.h"
#include "state/EQStateJson.h"
#include "state/json/JsonObjectReader.h"
#include "state/json/JsonObjectWriter.h"

#include <QCoreApplication>
#include <algorithm>
#include <cmath>

namespace tavrin {
namespace {

ParametricBand convertedBand(FilterType type, double frequency, double gainDB, double q) {
    ParametricBand band; // fresh id, enabled, unit q, no solo, not dynamic, no colour
    band.type = type;
    band.frequency = frequency;
    band.gainDB = clampOr(gainDB, BasicEQParams::minGainDB, BasicEQParams::maxGainDB, 0.0);
    band.q = q;
    return band;
}

// The converted curve is checked on this grid (a 48th of an octave from 20 Hz to
// 20 kHz) at the rate modes are seeded at.
constexpr double kCheckSampleRate = 48000.0;
constexpr int kCheckPointsPerOctave = 48;

std::vector<double> checkGrid() {
    std::vector<double> grid;
    for (double f = ParametricBand::minFrequencyHz; f <= ParametricBand::maxFrequencyHz;
         f *= std::exp2(1.0 / kCheckPointsPerOctave))
        grid.push_back(f);
    return grid;
}

std::vector<double> curveOn(const std::vector<ParametricBand>& bands,
                            const std::vector<double>& grid) {
    const auto response = ExpertEQParams::magnitudeResponse(bands, kCheckSampleRate, 0.0);
    std::vector<double> curve;
    curve.reserve(grid.size());
    for (const double f : grid)
        curve.push_back(response(f));
    return curve;
}

/// Bands whose curve stays within the parametric range. Neighbouring Q 1.41 bands
/// overlap by about half their gain at each other's centre, so two +24 dB neighbours
/// reach about +30 dB between them although each is in range. The ten bands stay as
/// they are, so the curve is the advanced one wherever no point is beyond the range and
/// near it away from an excess; each stretch beyond the range gets a band of the
/// opposite sign at its worst point, as wide as the stretch, deepened until the
/// stretch is back in range.
std::vector<ParametricBand> withinParametricRange(std::vector<ParametricBand> bands) {
    constexpr double limit = ParametricBand::maxGainDB;
    constexpr double margin = 1e-3;
    const std::vector<double> grid = checkGrid();
    const std::size_t first = bands.size();
    for (int pass = 0; pass < 24; ++pass) {
        const std::vector<double> curve = curveOn(bands, grid);
        bool beyond = false;
        for (std::size_t k = 0; k < grid.size();) {
            if (std::fabs(curve[k]) <= limit + margin) {
                ++k;
                continue;
            }
            beyond = true;
            const double sign = curve[k] > 0 ? 1.0 : -1.0;
            std::size_t end = k;
            std::size_t worst = k;
            while (end < grid.size() && sign * curve[end] > limit) {
                if (sign * curve[end] > sign * curve[worst])
                    worst = end;
                ++end;
            }
            const double excess = sign * curve[worst] - (limit - margin);
            // A cut already inside this stretch goes deeper; else a new one, as wide.
            auto cut = std::find_if(bands.begin() + std::ptrdiff_t(first), bands.end(),
                                    [&](const ParametricBand& b) {
                                        return b.frequency >= grid[k] &&
                                               b.frequency <= grid[end - 1] && b.gainDB * sign < 0;
                                    });
            if (cut != bands.end()) {
                cut->gainDB = std::clamp(cut->gainDB - sign * excess, -limit, limit);
            } else if (bands.size() < ExpertEQParams::maxBands) {
                const double octaves =
                    std::max(std::log2(grid[end - 1] / grid[k]), 1.0 / kCheckPointsPerOctave);
                const double q = std::clamp(1.0 / (2.0 * std::sinh(std::log(2.0) * octaves / 2.0)),
                                            ParametricBand::minQ, ParametricBand::maxQ);
                bands.push_back(convertedBand(FilterType::peaking, grid[worst], -sign * excess, q));
            }
            k = end;
        }
        if (!beyond)
            return bands;
    }
    // Out of bands or passes: the ten gains scaled down until the curve is in range.
    const auto peakAt = [&](double scale) {
        std::vector<ParametricBand> scaled(bands.begin(), bands.begin() + std::ptrdiff_t(first));
        for (auto& b : scaled)
            b.gainDB *= scale;
        double peak = 0;
        for (const double v : curveOn(scaled, grid))
            peak = std::max(peak, std::fabs(v));
        return peak;
    };
    double low = 0.0;
    double high = 1.0;
    for (int step = 0; step < 30; ++step) {
        const double mid = (low + high) / 2;
        (peakAt(mid) > limit - margin ? high : low) = mid;
    }
    bands.resize(first);
    for (auto& b : bands)
        b.gainDB *= low;
    return bands;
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

ExpertEQParams EQState::expertParamsFromAdvanced() const {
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
    return {withinParametricRange(ExpertEQParams::clampedBands(std::move(bands))),
            ExpertEQParams::clampedPreampDB(advanced.preampDB)};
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
        v.tiltBassDB = clampOr(v.tiltBassDB, EQState::minTiltDB, EQState::maxTiltDB, 0.0);
        v.tiltTrebleDB = clampOr(v.tiltTrebleDB, EQState::minTiltDB, EQState::maxTiltDB, 0.0);
    });
}

} // namespace json
} // namespace tavrin
