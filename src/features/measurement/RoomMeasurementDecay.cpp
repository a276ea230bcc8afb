/*
 * Turns one impulse response into a stack of grid curves, each taken from a later start, so that
 * the fall of the sound shows per frequency. decayMap cuts, windows and transforms the segments,
 * crops the curves to the wanted band and shifts them against the first one. It then hands the
 * finished stack to decayHeadroom, which judges the late slices. The preset functions supply slice
 * count, step and band as plain values. No state outlives a call.
 */
#include "features/measurement/RoomMeasurement.h"
#include "platform/dsp/RealFFT.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <numbers>

namespace tavrin::RoomMeasurement {

namespace detail {
// Asked for separately from the curve so that decayMap can look up a transform of that size before
// passing it on below.
std::size_t magnitudeFFTSize(std::size_t count);
std::vector<double> magnitudeDB(platform::dsp::RealFFT& fft, const std::vector<float>& impulse,
                                double sampleRate);
} // namespace detail

namespace {

// Doubles as the result for unusable input and as the blank that decayMap fills; it keeps the
// requested smoothing, while the band stays at 20 to 20000 Hz.
DecayMap emptyMap(std::optional<double> smoothing) {
    DecayMap map;
    map.smoothingFractionOfOctave = smoothing;
    return map;
}

} // namespace

std::string_view rawValue(DecayPreset preset) {
    return preset == DecayPreset::detail ? "detail" : "modes";
}

int sliceCount(DecayPreset preset) {
    return preset == DecayPreset::detail ? 80 : 100;
}

// With the slice counts above, the last start lies at 79 × 0.5 ms = 39.5 ms for detail and at 99 ×
// 4 ms = 396 ms for modes, if the impulse is long enough.
double stepSeconds(DecayPreset preset) {
    return preset == DecayPreset::detail ? 0.0005 : 0.004;
}

double minHz(DecayPreset) {
    return 20;
}

double maxHz(DecayPreset preset) {
    return preset == DecayPreset::detail ? 20000 : 200;
}

DecayMap decayMap(const std::vector<float>& impulse, int slices, std::optional<double> smoothing,
                  double sampleRate, double step, double minHz, double maxHz) {
    if (impulse.empty() || slices < 1 || !(sampleRate > 0))
        return emptyMap(smoothing);
    // A NaN product becomes 0 here and an infinite one on the next line, so the cast is never
    // given either; the hop then ends up as 1 sample.
    const double hopWanted = std::max(0.0, step * sampleRate);
    auto hop = static_cast<std::size_t>(std::isfinite(hopWanted) ? hopWanted : 0.0);
    if (hop < 2)
        hop = 1;
    // The fade-in lasts 1 ms, 48 samples at 48 kHz, and at least 4 samples.
    auto rise = static_cast<std::size_t>(0.001 * sampleRate);
    if (rise < 5)
        rise = 4;

    const std::size_t count = impulse.size();
    DecayMap map = emptyMap(smoothing);
    std::size_t shortest = 0;
    // Segments shrink slice by slice; one FFT per size serves every slice of that size.
    std::map<std::size_t, std::unique_ptr<platform::dsp::RealFFT>> ffts;
    for (int i = 0; i < slices; ++i) {
        const std::size_t start = hop * std::size_t(i);
        if (start >= count)
            break;
        const std::size_t remaining = count - start;
        // Keeps the fade-in clear of the fade-out over the last quarter. At 48 kHz a segment needs
        // more than 192 samples; later ones are shorter still, so the loop ends.
        if (4 * rise >= remaining)
            break;
        std::vector<float> segment(impulse.begin() + std::ptrdiff_t(start), impulse.end());
        const std::size_t ramp = std::min(remaining, rise);
        // Starts the segment at zero, since a hard cut into a ringing response would spread energy
        // over the whole spectrum.
        for (std::size_t j = 0; j < ramp; ++j)
            segment[j] *= static_cast<float>(
                0.5 - 0.5 * std::cos(double(j) * std::numbers::pi / double(rise)));
        segment = fadeOut(segment, 0.25);
        const std::size_t size = detail::magnitudeFFTSize(segment.size());
        // A size not met before inserts a null pointer, which is the sign to build its transform.
        auto& fft = ffts[size];
        if (!fft)
            fft = std::make_unique<platform::dsp::RealFFT>(size);
        std::vector<double> curve = detail::magnitudeDB(*fft, segment, sampleRate);
        // Smoothed before the crop: smooth() accepts only full-length curves, and points at the
        // band's edge still average with neighbours outside it.
        if (smoothing)
            curve = smooth(curve, *smoothing);
        map.slices.push_back(std::move(curve));
        map.sliceOffsets.push_back(double(start) / sampleRate);
        shortest = segment.size();
    }

    const auto& grid = frequencies();
    std::size_t lo = 0;
    bool foundLo = false;
    for (std::size_t j = 0; j < gridSize && !foundLo; ++j)
        if (grid[j] >= minHz) {
            lo = j;
            foundLo = true;
        }
    std::size_t hi = gridSize - 1;
    for (std::size_t j = gridSize; j-- > 0;)
        if (grid[j] <= maxHz) {
            hi = j;
            break;
        }
    // A band needs at least two grid points. For 20 to 200 Hz, points 0 to 79 remain, and the map
    // reports the last one, about 196.2 Hz, as its upper limit.
    if (lo >= hi || map.slices.empty())
        return emptyMap(smoothing);
    if (lo != 0 || hi != gridSize - 1)
        for (auto& slice : map.slices)
            slice = std::vector<double>(slice.begin() + std::ptrdiff_t(lo),
                                        slice.begin() + std::ptrdiff_t(hi) + 1);

    // Copied before the shift, which changes the first slice too, and taken after the crop, so 0
    // dB is the loudest point inside the band.
    const double reference =
        *std::max_element(map.slices.front().begin(), map.slices.front().end());
    for (auto& slice : map.slices)
        for (double& v : slice)
            v -= reference;
    map.minHz = grid[lo];
    map.maxHz = grid[hi];
    map.headroom = decayHeadroom(map.slices, map.sliceOffsets);

    // Three periods must fit the last, shortest segment: 10 ms gives 300 Hz, while 0.3 s gives 10
    // Hz, which is raised to 20.
    const double seconds = double(shortest) / sampleRate;
    double reliable = seconds <= 1e-6 ? 3000000.0 : std::max(20.0, 3.0 / seconds);
    map.reliableAboveHz = std::min(reliable, 20000.0);
    return map;
}

std::optional<DecayHeadroom> decayHeadroom(const std::vector<std::vector<double>>& slices,
                                           const std::vector<double>& sliceOffsets) {
    // The detail preset ends at 39.5 ms and so gets no headroom; a full modes map reaches 0.396 s.
    if (slices.size() < 8 || sliceOffsets.empty() || sliceOffsets.back() < 0.2)
        return std::nullopt;
    std::vector<double> medians;
    medians.reserve(slices.size());
    for (const auto& slice : slices) {
        if (slice.empty())
            return std::nullopt;
        std::vector<double> sorted(slice);
        std::sort(sorted.begin(), sorted.end());
        // The median keeps a few ringing frequencies from lifting the slice's level; an even count
        // takes the upper of the two middle values.
        medians.push_back(sorted[sorted.size() / 2]);
    }
    // The last quarter stands for the late decay: slices 75 to 99 of 100.
    const std::size_t from = (3 * medians.size()) / 4;
    if (from >= medians.size())
        return std::nullopt;
    double sum = 0;
    for (std::size_t i = from; i < medians.size(); ++i)
        sum += medians[i];
    DecayHeadroom headroom;
    headroom.noiseFloorDB = sum / double(medians.size() - from);
    // Compares only the two ends of that quarter; a drop of exactly 10 dB does not count.
    headroom.stillFalling = (medians[from] - medians.back()) > 10.0;
    return headroom;
}

} // namespace tavrin::RoomMeasurement
