/*
 * Works out how much bass and treble shelf gain makes up for the ear's changed balance when music
 * is turned down. rowLevel() evaluates an equal-loudness contour at one table frequency, and
 * weights() gives each shelf's shape for 1 dB of gain. equalLoudnessCompensation() fits those
 * shapes to the difference between the contour at the listening level and the one at 80 phon.
 * iso226SPL() reads the same contours at arbitrary frequencies.
 */
#include "engine/dsp/LoudnessCompensation.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tavrin {

namespace {

// The four tables below are parallel: row i of each belongs to the same frequency.
constexpr int kRows = 29;

// ISO 226:2003, table 1: preferred frequencies, exponent of loudness perception αf,
// magnitude of the linear transfer function normalised at 1 kHz Lu, threshold Tf.
constexpr std::array<double, kRows> kFrequency = {
    20,  25,  31.5, 40,   50,   63,   80,   100,  125,  160,  200,  250,  315,   400,  500,
    630, 800, 1000, 1250, 1600, 2000, 2500, 3150, 4000, 5000, 6300, 8000, 10000, 12500};
constexpr std::array<double, kRows> kAlpha = {
    0.532, 0.506, 0.480, 0.455, 0.432, 0.409, 0.387, 0.367, 0.349, 0.330,
    0.315, 0.301, 0.288, 0.276, 0.267, 0.259, 0.253, 0.250, 0.246, 0.244,
    0.243, 0.243, 0.243, 0.242, 0.242, 0.245, 0.254, 0.271, 0.301};
constexpr std::array<double, kRows> kLu = {-31.6, -27.2, -23.0, -19.1, -15.9, -13.0, -10.3, -8.1,
                                           -6.2,  -4.5,  -3.1,  -2.0,  -1.1,  -0.4,  0.0,   0.3,
                                           0.5,   0.0,   -2.7,  -4.1,  -1.0,  1.7,   2.5,   1.2,
                                           -2.1,  -7.1,  -11.2, -10.7, -3.1};
constexpr std::array<double, kRows> kTf = {
    78.5, 68.7, 59.5, 51.1, 44.0, 37.5, 31.5, 26.5, 22.1, 17.9, 14.4, 11.4, 8.6,  6.2, 4.4,
    3.0,  2.2,  2.4,  3.5,  1.7,  -1.3, -4.2, -6.0, -5.4, -1.5, 6.0,  12.6, 13.9, 12.3};

// Row of 1000 Hz in kFrequency, where the bass and treble fits meet; it must move if rows are
// added before it.
constexpr int kOneKilohertz = 17;

// Sound pressure level in dB at which row i sounds as loud as a 1 kHz tone of the given phon,
// which is held within 20 to 90.
double rowLevel(int i, double phon) {
    const double ln = std::clamp(phon, 20.0, 90.0);
    const double t = 0.00447 * (std::pow(10.0, 0.025 * ln) - 1.15);
    const double af =
        std::pow(0.4 * std::pow(10.0, (kTf[std::size_t(i)] + kLu[std::size_t(i)]) / 10.0 - 9.0),
                 kAlpha[std::size_t(i)]) +
        t;
    return (10.0 / kAlpha[std::size_t(i)]) * std::log10(af) - kLu[std::size_t(i)] + 94.0;
}

struct Weights {
    std::array<double, kRows> bass{};
    std::array<double, kRows> treble{};
};

// The level in dB of each shelf shape with 1 dB of gain, at the 29 frequencies.
const Weights& weights() {
    // Computed on the first call and then shared; initialisation of a local static is thread-safe.
    static const Weights w = [] {
        Weights out;
        // Amplitude root for 1 dB: a squared is the mid-shelf gain and a to the fourth the full
        // shelf's power ratio. At 120 Hz x is 1, the two brackets are equal, and the bass shelf
        // gives 0.5 dB.
        const double a = std::pow(10.0, 1.0 / 40.0);
        const double q = 0.7071067811865476;
        for (int i = 0; i < kRows; ++i) {
            const double f = kFrequency[std::size_t(i)];
            const double x = (f / 120.0) * (f / 120.0);
            out.bass[std::size_t(i)] =
                10.0 * std::log10(a * a * ((a - x) * (a - x) + 4.0 * a * x) /
                                  ((1.0 - a * x) * (1.0 - a * x) + 4.0 * a * x));
            const double c = f / 12000.0;
            const double d = a * c * c;
            const double s = d / (q * q);
            out.treble[std::size_t(i)] = 10.0 * std::log10(a * a * (s + (1.0 - d) * (1.0 - d)) /
                                                           (s + (a - c * c) * (a - c * c)));
        }
        return out;
    }();
    return w;
}

} // namespace

double iso226SPL(double phon, double hz) {
    // Frequencies beyond the table take its end row, and NaN takes the first. The check against
    // the last row also guarantees that the search below stops inside the table.
    if (!(hz > kFrequency.front()))
        return rowLevel(0, phon);
    if (hz >= kFrequency.back())
        return rowLevel(kRows - 1, phon);
    int hi = 1;
    while (kFrequency[std::size_t(hi)] < hz)
        ++hi;
    const int lo = hi - 1;
    // Interpolates along the logarithm of frequency; at exactly 1000 Hz, hi is row 17 and t is 1,
    // which returns that row's level.
    const double t =
        (std::log(hz) - std::log(kFrequency[std::size_t(lo)])) /
        (std::log(kFrequency[std::size_t(hi)]) - std::log(kFrequency[std::size_t(lo)]));
    return (1.0 - t) * rowLevel(lo, phon) + t * rowLevel(hi, phon);
}

LoudnessCompensation equalLoudnessCompensation(double attenuationDB, double strength) {
    // Written so that not-a-number inputs also give no boost.
    if (!(attenuationDB > 0.0) || !(strength > 0.0))
        return {};
    const double a = std::min(attenuationDB, 40.0);
    const double s = std::min(strength, 1.0);
    const double listening = 80.0 - a;
    const Weights& w = weights();

    double bassNum = 0.0, bassDen = 0.0, trebleNum = 0.0, trebleDen = 0.0;
    for (int i = 0; i < kRows; ++i) {
        // Subtracting each contour's own phon value leaves only its shape, so d is the extra level
        // this frequency needs beyond the plain volume change.
        const double d = (rowLevel(i, listening) - listening) - (rowLevel(i, 80.0) - 80.0);
        if (i <= kOneKilohertz) {
            bassNum += d * w.bass[std::size_t(i)];
            bassDen += w.bass[std::size_t(i)] * w.bass[std::size_t(i)];
        }
        if (i >= kOneKilohertz) {
            trebleNum += d * w.treble[std::size_t(i)];
            trebleDen += w.treble[std::size_t(i)] * w.treble[std::size_t(i)];
        }
    }
    // Least-squares gain: the sum of d times w over the sum of w squared minimises the squared
    // error, taking a shelf's dB response as proportional to its gain.
    const double bass = bassDen > 0.0 ? bassNum / bassDen : 0.0;
    const double treble = trebleDen > 0.0 ? trebleNum / trebleDen : 0.0;
    // The limits apply before the strength: a bass fit of 15 dB at strength 0.5 gives 6 dB, not
    // 7.5. Negative fits become 0, so neither shelf ever cuts.
    return {std::min(std::max(bass, 0.0), 12.0) * s, std::min(std::max(treble, 0.0), 6.0) * s};
}

} // namespace tavrin
