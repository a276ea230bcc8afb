/*
 * Computes the magnitude and phase of a parametric band set and applies its limits and solo rules.
 * A response starts from the list's solo state, designs a biquad section for each audible band at
 * the given sample rate, and then sums the sections' contributions at a frequency. The response
 * functions take bands as they are and do not clamp them, so out-of-range values have to pass
 * through clampedBands() beforehand. The preamp counts only when the caller passes it as the
 * offset.
 */
#include "state/ExpertEQParams.h"

#include "engine/dsp/Clamp.h"

#include <cmath>
#include <numbers>

namespace tavrin {

namespace {

// The solo state is taken from the whole list before filtering, because a soloed band at the end
// also silences those before it. Inaudible bands leave no placeholder, so section indices need not
// match band indices.
std::vector<BiquadCoefficients> designAudible(const std::vector<ParametricBand>& bands,
                                              double sampleRate) {
    std::vector<BiquadCoefficients> sections;
    const bool solo = ExpertEQParams::hasSoloedBand(bands);
    for (const ParametricBand& band : bands) {
        if (ExpertEQParams::isAudible(band, solo)) {
            sections.push_back(band.biquadCoefficients(sampleRate));
        }
    }
    return sections;
}

// Sum of the sections' gains in dB at one frequency; each section floored at -240 dB.
double sumDB(const std::vector<BiquadCoefficients>& sections, double frequency, double sampleRate) {
    // The negated comparison also catches a NaN sample rate. With 0 returned here, the callers'
    // result is just their offset.
    if (!(sampleRate > 0.0) || sections.empty()) {
        return 0.0;
    }
    // Angle per sample in radians: 12 kHz at 48 kHz gives pi/2, so cw is 0, sw is 1, c2w is -1 and
    // s2w is 0.
    const double w = 2.0 * std::numbers::pi * frequency / sampleRate;
    const double cw = std::cos(w);
    const double sw = std::sin(w);
    const double c2w = std::cos(2.0 * w);
    const double s2w = std::sin(2.0 * w);
    double sum = 0.0;
    for (const BiquadCoefficients& c : sections) {
        // Numerator and denominator of the transfer function as real and imaginary parts. The
        // delays turn clockwise, hence the minus on the sine terms, and the leading 1.0 means the
        // coefficients are already divided by a0.
        const double nr = c.b0 + c.b1 * cw + c.b2 * c2w;
        const double ni = -(c.b1 * sw + c.b2 * s2w);
        const double dr = 1.0 + c.a1 * cw + c.a2 * c2w;
        const double di = -(c.a1 * sw + c.a2 * s2w);
        const double d2 = dr * dr + di * di;
        // The floor keeps log10 away from zero, as at the centre of a notch: 20 * log10(1e-12) is
        // -240. It also stands in when the denominator vanishes.
        double m = 1e-12;
        if (d2 > 0.0) {
            m = std::max(std::sqrt(nr * nr + ni * ni) / std::sqrt(d2), 1e-12);
        }
        // Sections run in series, so their magnitudes multiply and their dB values add.
        sum += 20.0 * std::log10(m);
    }
    return sum;
}

} // namespace

const ExpertEQParams& ExpertEQParams::flat() {
    // Built on first use and shared by all callers, who copy it to get a curve they can edit.
    static const ExpertEQParams instance{clampedBands({}), 0.0};
    return instance;
}

std::vector<ParametricBand> ExpertEQParams::clampedBands(std::vector<ParametricBand> bands) {
    // Cutting from the end keeps the first bands in their order. Only the four numeric fields
    // below are changed; the rest of each band passes through.
    if (bands.size() > maxBands) {
        bands.resize(maxBands);
    }
    for (ParametricBand& b : bands) {
        b.frequency = clampOr(b.frequency, ParametricBand::minFrequencyHz,
                              ParametricBand::maxFrequencyHz, ParametricBand::defaultFrequencyHz);
        b.gainDB = clampOr(b.gainDB, ParametricBand::minGainDB, ParametricBand::maxGainDB,
                           ParametricBand::defaultGainDB);
        b.q = clampOr(b.q, ParametricBand::minQ, ParametricBand::maxQ, ParametricBand::defaultQ);
        b.dynThresholdDB =
            clampOr(b.dynThresholdDB, ParametricBand::minThresholdDB,
                    ParametricBand::maxThresholdDB, ParametricBand::defaultThresholdDB);
    }
    return bands;
}

double ExpertEQParams::clampedPreampDB(double preampDB) noexcept {
    return EQCurve::clampedPreampDB(preampDB);
}

bool ExpertEQParams::hasSoloedBand(const std::vector<ParametricBand>& bands) noexcept {
    return EQCurve::hasSoloedBand(bands);
}

bool ExpertEQParams::isAudible(const ParametricBand& band, bool soloActive) noexcept {
    return EQCurve::isAudible(band, soloActive);
}

EQCurve ExpertEQParams::curve() const {
    // Disabled and unsoloed bands are included, so position i in the result is position i in
    // bands.
    EQCurve result{{}, preampDB};
    result.bands.reserve(bands.size());
    for (const ParametricBand& band : bands) {
        result.bands.push_back(band.design());
    }
    return result;
}

std::vector<ParametricBand> ExpertEQParams::audibleBands(const std::vector<ParametricBand>& bands) {
    std::vector<ParametricBand> heard;
    const bool solo = hasSoloedBand(bands);
    for (const ParametricBand& band : bands) {
        if (isAudible(band, solo)) {
            heard.push_back(band);
        }
    }
    return heard;
}

double ExpertEQParams::magnitudeDB(const std::vector<ParametricBand>& bands, double frequency,
                                   double sampleRate, double offsetDB) {
    return offsetDB + sumDB(designAudible(bands, sampleRate), frequency, sampleRate);
}

std::function<double(double)>
ExpertEQParams::magnitudeResponse(const std::vector<ParametricBand>& bands, double sampleRate,
                                  double offsetDB) {
    // The function owns its sections and can outlive the band list; later edits to the bands do
    // not reach it, so request a new one after a change.
    return [sections = designAudible(bands, sampleRate), sampleRate, offsetDB](double f) {
        return offsetDB + sumDB(sections, f, sampleRate);
    };
}

std::function<double(double)>
ExpertEQParams::phaseResponse(const std::vector<ParametricBand>& bands, double sampleRate) {
    return [sections = designAudible(bands, sampleRate), sampleRate](double f) {
        if (sections.empty()) {
            return 0.0;
        }
        const double w = 2.0 * std::numbers::pi * f / sampleRate;
        const double cw = std::cos(w);
        const double sw = std::sin(w);
        const double c2w = std::cos(2.0 * w);
        const double s2w = std::sin(2.0 * w);
        double phase = 0.0;
        for (const BiquadCoefficients& c : sections) {
            // Numerator angle minus denominator angle. Each atan2 lies within pi of zero, and
            // neither the difference nor the sum is wrapped again.
            phase += std::atan2(-(c.b1 * sw + c.b2 * s2w), c.b0 + c.b1 * cw + c.b2 * c2w) -
                     std::atan2(-(c.a1 * sw + c.a2 * s2w), 1.0 + c.a1 * cw + c.a2 * c2w);
        }
        return phase;
    };
}

} // namespace tavrin
