/*
 * Maps between decibels, hertz and plot points, and turns bands into the response curve drawn on
 * the plot. For a curve, the contributing bands are chosen first, each becomes one filter section,
 * and the sections' levels are summed at every sampled x before yOf places the point. Pointer
 * input takes the opposite way through valuesAt. Nothing here keeps state: results depend on the
 * arguments and the geometry's three fields.
 */
#include "design/EQGraphGeometry.h"

#include "design/ValueStep.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tavrin::design {
namespace {

// Indexed by the enum's value in both conversions below, so the order must match EQGraphFilter; a
// swap would silently rename shapes.
constexpr std::array<const char*, 7> kRaw = {"bell",     "lowshelf", "highshelf", "lowpass",
                                             "highpass", "notch",    "bandpass"};

// Shapes whose gain matters; the others must not become identity just because their gain is 0.
bool usesGain(EQGraphFilter f) {
    return f == EQGraphFilter::bell || f == EQGraphFilter::lowshelf ||
           f == EQGraphFilter::highshelf;
}

} // namespace

std::optional<EQGraphFilter> eqGraphFilterFromRawValue(const QString& raw) {
    for (std::size_t i = 0; i < kRaw.size(); ++i)
        if (raw == QLatin1String(kRaw[i]))
            return EQGraphFilter(i);
    return std::nullopt;
}

QString eqGraphFilterRawValue(EQGraphFilter filter) {
    return QString::fromLatin1(kRaw[std::size_t(filter)]);
}

// Position is the share of the log span: on a plot 300 wide, 1000 Hz gives (3 - 1.301) / 3 * 300,
// about 170.
double EQGraphGeometry::xOf(double hz) const {
    return (std::log10(hz) - fLo) / (fHi - fLo) * width;
}

double EQGraphGeometry::yOf(double db) const {
    return height / 2 - db / range * (height / 2 - 10);
}

// Inverse of xOf; half the width gives about 632 Hz, the geometric middle of 20 and 20000. The
// floor of 1 avoids dividing by a zero width.
double EQGraphGeometry::frequencyAt(double x) const {
    return std::pow(10.0, x / std::max(width, 1.0) * (fHi - fLo) + fLo);
}

double EQGraphGeometry::levelAt(double y) const {
    return (height / 2 - y) / (height / 2 - 10) * range;
}

QPointF EQGraphGeometry::handleCentre(const EQGraphBand& band) const {
    const double x = xOf(band.freq);
    switch (band.type) {
    case EQGraphFilter::bell:
    case EQGraphFilter::lowshelf:
    case EQGraphFilter::highshelf:
        return {x, yOf(band.gain)};
    case EQGraphFilter::notch:
        // The same place as yOf(-0.55 * range): with height 220 that is y = 165.
        return {x, height / 2 + 0.55 * (height / 2 - 10)};
    default:
        return {x, height / 2};
    }
}

std::pair<double, double> EQGraphGeometry::valuesAt(QPointF point) const {
    const double x = std::clamp(point.x(), 0.0, std::max(width, 0.0));
    const double y = std::clamp(point.y(), 0.0, std::max(height, 0.0));
    const double frequency = std::pow(10.0, (fHi - fLo) * x / std::max(width, 1.0) + fLo);
    // The 10 pt margins lie beyond the range, so clamping the point is not enough: at height 220
    // and range 12, y = 0 reads 13.2 dB and becomes 12.
    const double gain = std::clamp(levelAt(y), -range, range);
    return {frequency, gain};
}

BiquadCoefficients eqGraphCoefficients(const EQGraphBand& band, double sampleRate) {
    // Written as a negated comparison so that a NaN rate also ends here; the gain test below does
    // the same.
    if (!(sampleRate > 0.0))
        return BiquadCoefficients::identity();
    if (usesGain(band.type) && !(std::abs(band.gain) >= 1e-9))
        return BiquadCoefficients::identity();
    // The upper limit is applied last and so wins over the floor of 1 Hz. At 48000 Hz, a band at
    // 30000 Hz is computed at 23999.
    const double f = std::min(std::max(band.freq, 1.0), sampleRate / 2.0 - 1.0);
    const double q = std::max(band.q, 0.0001);
    switch (band.type) {
    case EQGraphFilter::bell:
        return BiquadCoefficients::peaking(f, q, band.gain, sampleRate);
    case EQGraphFilter::lowshelf:
        return BiquadCoefficients::shelf(true, f, q, band.gain, sampleRate);
    case EQGraphFilter::highshelf:
        return BiquadCoefficients::shelf(false, f, q, band.gain, sampleRate);
    case EQGraphFilter::lowpass:
        return BiquadCoefficients::lowpass(f, q, sampleRate);
    case EQGraphFilter::highpass:
        return BiquadCoefficients::highpass(f, q, sampleRate);
    case EQGraphFilter::notch:
        return BiquadCoefficients::notch(f, q, sampleRate);
    case EQGraphFilter::bandpass:
        return BiquadCoefficients::bandpass(f, q, sampleRate);
    }
    return BiquadCoefficients::identity();
}

std::vector<EQGraphBand> eqGraphContributingBands(const std::vector<EQGraphBand>& bands,
                                                  std::optional<int> soloID) {
    std::vector<EQGraphBand> kept;
    for (const EQGraphBand& b : bands)
        if ((!soloID || b.id == *soloID) && b.on)
            kept.push_back(b);
    // Solo is judged after disabled bands are gone, so a band that is soloed but switched off does
    // not silence the rest.
    if (std::any_of(kept.begin(), kept.end(), [](const EQGraphBand& b) { return b.solo; }))
        std::erase_if(kept, [](const EQGraphBand& b) { return !b.solo; });
    return kept;
}

std::vector<QPointF> eqGraphCurvePoints(const std::vector<EQGraphBand>& bands,
                                        std::optional<int> soloID, double offsetDB,
                                        const EQGraphGeometry& geometry, double sampleRate) {
    std::vector<BiquadCoefficients> sections;
    // Coefficients do not depend on x, so they are computed once, outside the sampling loop.
    for (const EQGraphBand& b : eqGraphContributingBands(bands, soloID))
        sections.push_back(eqGraphCoefficients(b, sampleRate));
    const double w = geometry.width;
    const double range = geometry.range;
    std::vector<QPointF> points;
    points.reserve(std::size_t(std::max(w, 0.0) / 3.0) + 2);
    double x = 0.0;
    while (true) {
        double level = offsetDB;
        // With no section the curve is a flat line at the clamped offset.
        if (!sections.empty() && sampleRate > 0.0) {
            const double f = std::pow(10.0, x / std::max(1.0, w) *
                                                    (EQGraphGeometry::fHi - EQGraphGeometry::fLo) +
                                                EQGraphGeometry::fLo);
            const double omega = 2.0 * std::numbers::pi * f / sampleRate;
            const double c1 = std::cos(omega), s1 = std::sin(omega);
            const double c2 = std::cos(2 * omega), s2 = std::sin(2 * omega);
            for (const BiquadCoefficients& s : sections) {
                // B(e^jw) and A(e^jw) with z^-1 = e^-jw.
                const double br = s.b0 + s.b1 * c1 + s.b2 * c2;
                const double bi = -(s.b1 * s1 + s.b2 * s2);
                const double ar = 1.0 + s.a1 * c1 + s.a2 * c2;
                const double ai = -(s.a1 * s1 + s.a2 * s2);
                const double a2 = ar * ar + ai * ai;
                double m = a2 > 0.0 ? std::sqrt((br * br + bi * bi) / a2) : 1e-12;
                // A notch can reach zero magnitude, whose logarithm is minus infinity; the floor
                // limits one section to -240 dB.
                m = std::max(m, 1e-12);
                // Sections run in series, so their magnitudes multiply and their decibels add.
                level += 20.0 * std::log10(m);
            }
        }
        // Only the sum is clamped, so large bands can still cancel: +20 and -15 dB draw as 5
        // within a range of 12.
        level = std::clamp(level, -range, range);
        points.emplace_back(x, geometry.yOf(level));
        if (x >= w)
            break;
        // The last step is shortened to land exactly on the right edge: width 10 gives x = 0, 3,
        // 6, 9, 10. A width of 0 or less yields the single point at x = 0.
        x = std::min(w, x + 3.0);
    }
    return points;
}

bool eqGraphHandleDimmed(const EQGraphBand& band, const std::vector<EQGraphBand>& set,
                         bool bypassed, std::optional<int> soloID) {
    if (bypassed || (soloID && *soloID != band.id))
        return true;
    // Only enabled bands count as soloed here, matching the choice made for the curve.
    const bool anySolo =
        std::any_of(set.begin(), set.end(), [](const EQGraphBand& b) { return b.on && b.solo; });
    return anySolo && !band.solo;
}

double eqGraphSteppedGain(double gain, bool up, double range) {
    return up ? stepUp(gain, 0.5, -range, range) : stepDown(gain, 0.5, -range, range);
}

} // namespace tavrin::design
