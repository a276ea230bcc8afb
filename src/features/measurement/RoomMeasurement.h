#pragma once

#include "features/measurement/MicCalibration.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

/// The signal maths of room measurement: the room grid every curve is expressed on,
/// the exponential sine sweep and its inverse filter, linear convolution, deconvolution
/// of a recording into an impulse response, the tail fade, the magnitude response on
/// the grid, fractional-octave smoothing, level normalisation, averaging, microphone
/// calibration and the cumulative spectral decay maps.
///
/// Every function is pure and never throws: degenerate input gives an empty array,
/// 240 zeros or the input unchanged, as each function says. A curve is exactly
/// gridSize doubles in dB, index-aligned with frequencies(); functions taking a curve
/// return any other length unchanged.
///
/// Threading: any thread, concurrently. The grid is built once, on first use, by a
/// thread-safe static initialisation.
namespace tavrin::RoomMeasurement {

inline constexpr std::size_t gridSize = 240;
/// Grid points per octave: 239 / log2(1000).
inline constexpr double gridPointsPerOctave = 23.982056321230502;

/// The room grid: f(j) = 20 × 1000^(j/239) Hz, from exactly 20 to exactly 20000 Hz.
const std::vector<double>& frequencies();

/// A sweep ready to play, and the filter that turns its recording into an impulse
/// response.
struct SweepSignal {
    std::vector<float> samples; ///< as played, already scaled by `amplitude`
    std::vector<float> inverse; ///< same length as `samples`
    double sampleRate = 0;      ///< the rate used: the requested one, at least 8000
    double startHz = 0;         ///< at least 1
    double endHz = 0;           ///< above the start's octave, below Nyquist − 1
    float amplitude = 0;        ///< linear peak, 10^(levelDB/20)

    bool operator==(const SweepSignal&) const = default;
};

/// An exponential sine sweep of at least 128 samples with raised-cosine fades of up to
/// 20 ms at both ends, and its inverse filter normalised so that convolving the sweep
/// with it peaks at the amplitude.
SweepSignal makeSweep(double sampleRate, double duration, double startHz, double endHz,
                      double levelDB);

/// Twice the linear convolution (a.size() + b.size() − 1 samples) through one
/// zero-padded FFT; empty when that length is not positive or the FFT cannot be set up.
/// The factor two is this subsystem's convention: it cancels in every curve.
std::vector<float> convolve(const std::vector<float>& a, const std::vector<float>& b);

/// The recording deconvolved with the inverse filter, cut from `preRoll` seconds
/// before its first largest peak to `length` seconds (at least 256 samples) later, or
/// to the end of the convolution. Empty for an empty recording.
std::vector<float> impulseResponse(const std::vector<float>& recorded,
                                   const std::vector<float>& inverse, double sampleRate,
                                   double length, double preRoll);

/// The last `fraction` of the samples faded by a half cosine that starts at full level
/// and never quite reaches zero. Eight or fewer samples are returned unchanged.
std::vector<float> fadeOut(const std::vector<float>& samples, double fraction);

/// The magnitude in dB at each grid frequency, interpolated between the bins of an FFT
/// of at least 16384 points and four times the length: a unit impulse reads 0 dB,
/// silence and frequencies at or above the top bin −120 dB, an empty input 0 dB.
std::vector<double> magnitudeDB(const std::vector<float>& impulse, double sampleRate);

/// The measurement's own response: the sweep deconvolved with its own inverse, cut and
/// faded as a take's impulse response is, on the grid. The sweep's band edges ring on
/// both sides of the peak and the short pre-roll cuts part of that away, so a take
/// read alone lies 1 to 2 dB low between 30 and 80 Hz; subtracting this removes it.
std::vector<double> sweepResponseDB(const SweepSignal& sweep, double length, double preRoll,
                                    double fadeFraction);

/// The curve minus the sweep's own response, at the grid points from `lowHz` to `highHz`
/// (the band the sweep covers) where that response is above the floor. Elsewhere the
/// curve is kept: outside its band the sweep carried nothing, and dividing its own
/// near-silence out would turn the missing data into a flat 0 dB. Wrong lengths: the
/// curve unchanged.
std::vector<double> withoutSweepResponse(const std::vector<double>& curve,
                                         const std::vector<double>& sweepResponse, double lowHz,
                                         double highHz);

/// A centred moving average over 1/N octave (half-width round(23.98 / N / 2) points,
/// cut short at the grid's ends). N ≤ 0, a half-width of 0 or a wrong length: unchanged.
std::vector<double> smooth(const std::vector<double>& curve, double octaveFraction);

/// The curve shifted so its mean over the grid points within lowHz … highHz is 0 dB;
/// unchanged when no grid point lies in the band.
std::vector<double> normalized(const std::vector<double>& curve, double lowHz, double highHz);

/// The point-wise mean of the curves of exactly 240 values; 240 zeros when there are none.
std::vector<double> average(const std::vector<std::vector<double>>& curves);

/// A response given at some frequencies (ascending) on the room grid: linear in log
/// frequency between points, held at the end values beyond the first and last, the
/// first of two points at one frequency below it. 240 zeros without points.
std::vector<double> interpolatedOnGrid(const std::vector<MicCalibration::Point>& points);

/// The curve minus the calibration interpolated on the grid (linear in log frequency,
/// held at the end values beyond the first and last points). Unchanged without a
/// calibration, without points, or for a wrong length.
std::vector<double> applyCalibration(const std::vector<double>& curve,
                                     const std::optional<MicCalibration>& calibration);

// --- Cumulative spectral decay ------------------------------------------------------

/// How a decay map is cut in time and frequency.
enum class DecayPreset { detail, modes };

inline constexpr std::array<DecayPreset, 2> allDecayPresets = {DecayPreset::detail,
                                                               DecayPreset::modes};

std::string_view rawValue(DecayPreset preset);
int sliceCount(DecayPreset preset);
double stepSeconds(DecayPreset preset);
double minHz(DecayPreset preset);
double maxHz(DecayPreset preset);

/// How far a long decay got: the level the late slices sit at, and whether they were
/// still falling.
struct DecayHeadroom {
    double noiseFloorDB = 0;
    bool stillFalling = false;

    bool operator==(const DecayHeadroom&) const = default;
};

/// A stack of magnitude curves, each from the impulse response started one step later,
/// in dB relative to the loudest point of the first one.
struct DecayMap {
    std::vector<std::vector<double>> slices;
    std::vector<double> sliceOffsets; ///< seconds from the first sample, increasing
    double reliableAboveHz = 20000;   ///< where the shortest window still holds 3 periods
    std::optional<double> smoothingFractionOfOctave;
    double minHz = 20;
    double maxHz = 20000;
    std::optional<DecayHeadroom> headroom;

    bool operator==(const DecayMap&) const = default;
};

DecayMap decayMap(const std::vector<float>& impulse, int slices, std::optional<double> smoothing,
                  double sampleRate, double step, double minHz, double maxHz);

/// Nothing for fewer than 8 slices, no offsets, or a last offset below 0.2 s.
std::optional<DecayHeadroom> decayHeadroom(const std::vector<std::vector<double>>& slices,
                                           const std::vector<double>& sliceOffsets);

} // namespace tavrin::RoomMeasurement
