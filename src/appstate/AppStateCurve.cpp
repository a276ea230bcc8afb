/*
 * Works out how much the equalizer and the correction layer raise or lower the signal, and derives
 * the output trim for the EQ stage from it. combinedResponse adds the two curves in dB;
 * matchLoudnessTrimDB averages the sum as power, and peakGainDB looks for its highest point with
 * the system tone added. equalizerOutputTrimDB merges both results and applyEQOutputTrim hands
 * them to the stage. The trim is computed from the state at the time of the call, so it has to be
 * applied again after a change.
 */
#include "appstate/AppState.h"
#include "audioengine/AudioEngine.h"
#include "engine/effects/EQStage.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace tavrin {

namespace {
constexpr double kLowestHz = 20.0;
constexpr double kDecades = 3.0; // 20 Hz … 20 kHz
constexpr int kMatchPoints = 61;
constexpr int kPeakPoints = 129;

// Frequencies evenly spaced by ratio. With 61 points, index 0 gives 20 Hz, 20 gives 200 Hz and 60
// gives 20 kHz. `count` must be at least 2, as the divisor is count - 1.
double logSpaced(int i, int count) {
    return std::pow(10.0, std::log10(kLowestHz) + kDecades * i / (count - 1));
}
} // namespace

std::function<double(double)> AppState::eqModeResponse(double sampleRate) const {
    return modeResponse(eq_, sampleRate);
}

std::function<double(double)> AppState::combinedResponse(double sampleRate) const {
    std::function<double(double)> correction;
    if (correction_.isEnabled)
        correction = ExpertEQParams::magnitudeResponse(correction_.params.bands, sampleRate,
                                                       correction_.params.preampDB);
    std::function<double(double)> equalizer;
    if (!eq_.isBypassed)
        equalizer = eqModeResponse(sampleRate);
    // An empty function stands for a stage that is switched off and adds 0 dB. Gains in series
    // multiply, so their dB values add.
    return [correction = std::move(correction), equalizer = std::move(equalizer)](double f) {
        return (correction ? correction(f) : 0.0) + (equalizer ? equalizer(f) : 0.0);
    };
}

double AppState::correctionResponseDB(double frequency, double sampleRate) const {
    if (!correction_.isEnabled)
        return 0.0;
    return ExpertEQParams::magnitudeDB(correction_.params.bands, frequency, sampleRate,
                                       correction_.params.preampDB);
}

double AppState::matchLoudnessTrimDB() const {
    if (!eq_.matchLoudness)
        return 0.0;
    const auto response = combinedResponse(engine_->format().sampleRate);
    double sum = 0.0;
    for (int i = 0; i < kMatchPoints; ++i)
        sum += std::pow(10.0, response(logSpaced(i, kMatchPoints)) / 10.0);
    const double mean = sum / kMatchPoints;
    // A flat +6 dB curve has a mean power of about 3.98 and gives a trim of -6 dB; a flat +20 dB
    // is held at -12. The floor of 1e-12 keeps the logarithm finite.
    const double trim = -10.0 * std::log10(std::max(mean, 1e-12));
    return std::clamp(trim, -12.0, 12.0);
}

double AppState::peakGainDB() const {
    const double fs = engine_->format().sampleRate;
    const auto response = combinedResponse(fs);
    const auto tone = EQStage::systemToneResponse(fs, eq_.tiltBassDB, eq_.tiltTrebleDB);
    const auto heard = [&](double f) {
        return response(f) + tone(f);
    };

    // Points off the grid where a peak may sit: the tilt corners, just under Nyquist,
    // and every band centre.
    std::vector<double> candidates{EQStage::kBassCornerHz, EQStage::kTrebleCornerHz, 0.499 * fs};
    // Bands of a disabled correction layer are included too. They only add sampling points, since
    // `response` already leaves that layer out.
    for (const ParametricBand& band : correction_.params.bands)
        candidates.push_back(band.frequency);
    switch (eq_.mode) {
    case EQMode::basic:
        candidates.insert(candidates.end(),
                          {BasicEQParams::bassCornerHz, BasicEQParams::midsCenterHz,
                           BasicEQParams::trebleCornerHz});
        break;
    case EQMode::advanced:
        candidates.insert(candidates.end(), AdvancedEQParams::centerFrequencies.begin(),
                          AdvancedEQParams::centerFrequencies.end());
        break;
    case EQMode::expert:
        for (const ParametricBand& band : eq_.expert.bands)
            candidates.push_back(band.frequency);
        break;
    }

    // Starting below every value allows a negative result, for a curve that stays under 0 dB
    // throughout.
    double peak = -std::numeric_limits<double>::infinity();
    for (int i = 0; i < kPeakPoints; ++i)
        peak = std::max(peak, heard(logSpaced(i, kPeakPoints)));
    for (const double f : candidates) {
        if (f > 0.0)
            peak = std::max(peak, heard(f));
    }
    return std::isfinite(peak) ? peak : 0.0;
}

double AppState::equalizerOutputTrimDB() const {
    const double trim = matchLoudnessTrimDB();
    if (!eq_.headroomGuard)
        return trim;
    // The guard can only lower the trim. A trim of -2 with a peak of +5 gives -5; a trim of 0 with
    // a peak of -3 stays 0.
    return std::clamp(std::min(trim, -peakGainDB()), -24.0, 12.0);
}

void AppState::applyEQOutputTrim() {
    EQStage& stage = *engine_->eqStage();
    // applyMatchTrim takes no argument, so the value has to be in the stage before the call.
    stage.matchTrimDB = equalizerOutputTrimDB();
    stage.applyMatchTrim();
}

} // namespace tavrin
