/*
 * Evaluates a filter curve at one frequency by turning each filter's text token into a peaking or
 * shelf biquad, designing it anew on each call and adding up the responses in dB.
 */
#include "state/ParametricEQCurve.h"

#include "engine/dsp/BiquadCoefficients.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace tavrin {

namespace {

enum class Kind { peaking, lowShelf, highShelf };

// Case is ignored, so "lsq" gives lowShelf; any unlisted token, even an empty one, counts as
// peaking.
Kind kindOf(const std::string& token) {
    std::string upper = token;
    for (char& ch : upper) {
        // The unsigned char cast matters: std::toupper is undefined for negative values other than
        // EOF.
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    }
    if (upper == "LSC" || upper == "LS" || upper == "LSQ") {
        return Kind::lowShelf;
    }
    if (upper == "HSC" || upper == "HS" || upper == "HSQ") {
        return Kind::highShelf;
    }
    return Kind::peaking;
}

} // namespace

double ParametricEQCurve::magnitudeDB(double at, double sampleRate, bool includingPreamp) const {
    double sum = includingPreamp ? preampDB : 0.0;
    for (const AutoEQFilter& filter : filters) {
        // The negated comparisons also skip a NaN gain or sample rate.
        if (!(std::abs(filter.gainDB) >= 1e-9) || !(sampleRate > 0.0)) {
            continue;
        }
        // At 48000 Hz, a 30000 Hz filter is designed at 23999 Hz. With the constant as first
        // argument, std::max turns a NaN frequency into 1.0.
        const double fc = std::min(sampleRate / 2.0 - 1.0, std::max(1.0, filter.frequency));
        const double q = std::max(0.0001, filter.q);
        BiquadCoefficients c;
        switch (kindOf(filter.typeToken)) {
        case Kind::peaking:
            c = BiquadCoefficients::peaking(fc, q, filter.gainDB, sampleRate);
            break;
        case Kind::lowShelf:
            c = BiquadCoefficients::shelf(true, fc, q, filter.gainDB, sampleRate);
            break;
        case Kind::highShelf:
            c = BiquadCoefficients::shelf(false, fc, q, filter.gainDB, sampleRate);
            break;
        }
        // Cascaded gains multiply, so their dB values add: +6 and -2 give +4.
        sum += c.magnitudeDB(at, sampleRate);
    }
    return sum;
}

} // namespace tavrin
