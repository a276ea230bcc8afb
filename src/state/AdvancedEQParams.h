#pragma once

#include "engine/dsp/AdvancedBandCenters.h"
#include "state/ExpertEQParams.h"

#include <array>
#include <cstddef>
#include <functional>
#include <vector>

namespace tavrin {

/// The advanced ten-band graphic equalizer (also each application's equalizer in the
/// app mixer): peaking bands of Q 1.41 at fixed centres, each -24 ... +24 dB, and a
/// preamp of -12 ... +12 dB. Every value made by this code holds exactly ten gains.
/// A plain value; any thread.
struct AdvancedEQParams {
    static constexpr std::size_t bandCount = 10;
    /// Band centres in Hz (62, not 63).
    static constexpr std::array<double, bandCount> centerFrequencies = advancedBandCentersHz;
    static constexpr double bandQ = advancedBandQ;
    static constexpr double minGainDB = -24.0;
    static constexpr double maxGainDB = 24.0;
    static constexpr double minPreampDB = -12.0;
    static constexpr double maxPreampDB = 12.0;

    std::vector<double> gainsDB = std::vector<double>(bandCount, 0.0);
    double preampDB = 0.0;

    bool operator==(const AdvancedEQParams&) const = default;

    /// Exactly ten gains: the first ten of `gains` clamped to -24 ... +24 dB (NaN gives
    /// 0), zeros for the missing ones.
    static std::vector<double> normalizedGains(const std::vector<double>& gains);
    /// Preamp clamped to -12 ... +12 dB (NaN gives 0).
    static double clampedPreampDB(double preampDB) noexcept;

    /// The advanced curve in dB at one frequency: preampDB plus the first ten gains'
    /// peaking sections (missing gains count as 0 dB); sections floored at -240 dB.
    static double magnitudeDB(const std::vector<double>& gains, double frequency, double sampleRate,
                              double preampDB);
    /// This curve, preamp included, as a function of frequency; sections designed once.
    std::function<double(double)> magnitudeResponse(double sampleRate) const;

    /// Gains sampled from an expert curve's audible bands at the ten centres (not a fit),
    /// and its preamp clamped to -12 ... +12 dB.
    static AdvancedEQParams seededFromExpert(const ExpertEQParams& expert, double sampleRate);
    /// Ten bands fitted to the basic tone control with these gains (clamped to ±24 dB)
    /// at 48 kHz, preamp 0; exactly the flat curve when all three are 0. Turns the tone
    /// gains of an older per-application layout into a ten-band curve.
    static AdvancedEQParams seededFromBasic(double bass, double mid, double treble);
};

} // namespace tavrin
