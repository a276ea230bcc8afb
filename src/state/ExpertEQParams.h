#pragma once

#include "engine/dsp/EQCurve.h"
#include "state/ParametricBand.h"

#include <cstddef>
#include <functional>
#include <vector>

namespace tavrin {

/// A parametric equalizer curve: at most 24 bands in display (and engine) order and a
/// preamp in dB. A plain value; equal when the band lists are equal element by element
/// and the preamps are equal. The response operations are pure: each section is
/// floored at -240 dB and a non-positive sample rate gives 0 dB. Any thread.
struct ExpertEQParams {
    static constexpr std::size_t maxBands = 24;
    static constexpr double minPreampDB = EQCurve::minPreampDB;
    static constexpr double maxPreampDB = EQCurve::maxPreampDB;

    std::vector<ParametricBand> bands;
    double preampDB = 0.0;

    bool operator==(const ExpertEQParams&) const = default;

    /// What an equalizer stage hears of the curve: every band, in order.
    EQCurve curve() const;

    /// The flat curve: no bands, preamp 0 dB.
    static const ExpertEQParams& flat();

    /// The first 24 bands with frequency, gain, quality and threshold clamped to the
    /// band limits (NaN takes the field's default, infinities the nearer bound).
    static std::vector<ParametricBand> clampedBands(std::vector<ParametricBand> bands);
    /// A preamp clamped to -24 ... +24 dB (NaN gives 0 dB).
    static double clampedPreampDB(double preampDB) noexcept;
    /// True when at least one band is both enabled and soloed.
    static bool hasSoloedBand(const std::vector<ParametricBand>& bands) noexcept;
    /// Whether `band` is heard in a list whose solo state is `soloActive`.
    static bool isAudible(const ParametricBand& band, bool soloActive) noexcept;
    /// The enabled bands, or only the enabled soloed ones while any is soloed; in order.
    static std::vector<ParametricBand> audibleBands(const std::vector<ParametricBand>& bands);

    /// offsetDB plus the audible bands' responses in dB at one frequency. Designs the
    /// sections on every call; meant for single points.
    static double magnitudeDB(const std::vector<ParametricBand>& bands, double frequency,
                              double sampleRate, double offsetDB);
    /// The same sum as a function of frequency; the sections are designed once.
    static std::function<double(double)> magnitudeResponse(const std::vector<ParametricBand>& bands,
                                                           double sampleRate, double offsetDB);
    /// Summed phase in radians (principal value per section, not unwrapped) of the
    /// audible bands; 0 without audible bands. Expects sampleRate > 0.
    static std::function<double(double)> phaseResponse(const std::vector<ParametricBand>& bands,
                                                       double sampleRate);
};

} // namespace tavrin
