#pragma once

#include "analysis/MeterTick.h"
#include "engine/dsp/BiquadCoefficients.h"
#include "engine/dsp/TruePeakFilterBank.h"

#include <array>
#include <cstdint>

namespace tavrin {

/// Streaming level analysis of interleaved stereo output: sample peaks, 300 ms RMS,
/// K-weighted momentary (400 ms) and short-term (3 s) loudness after ITU-R BS.1770
/// (ungated, both channels weighted 1), true peak by 4× interpolation and clip counts.
/// Windows are counted in complete 10 ms blocks; a window that has not filled yet
/// averages over the blocks there are. takeTick() condenses everything since the
/// previous tick.
///
/// Samples that are not finite are taken as 0, so one bad sample cannot poison the
/// filters and windows for good.
///
/// Threading: not thread-safe; the meter worker makes every call on its queue.
/// Allocation: none at all; every ring has its final size inside the object.
class MeterAnalysis {
public:
    static constexpr int kLoudnessBlocks = 300; ///< 3 s of 10 ms blocks
    static constexpr int kMomentaryBlocks = 40; ///< 400 ms
    static constexpr int kRmsBlocks = 30;       ///< 300 ms
    static constexpr double kFloorDB = -120.0;

    /// Rates below 8000 Hz (and non-finite rates) are taken as 8000.
    explicit MeterAnalysis(double sampleRate);

    /// Folds `frames` interleaved stereo frames (left first) into the state; a count of
    /// 0 or less does nothing.
    void process(const float* interleaved, std::int64_t frames) noexcept;
    /// The tick since the previous one; clears the peaks, the clip and frame counts.
    MeterTick takeTick() noexcept;

    double sampleRate() const { return sampleRate_; }
    int blockSize() const { return blockSize_; }
    /// The K-weighting pre-filter: the high shelf (stage 1) and the RLB high pass (stage 2).
    const BiquadCoefficients& shelfStage() const { return s1_; }
    const BiquadCoefficients& highPassStage() const { return s2_; }

    /// BS.1770's two K-weighting stages designed for `sampleRate` (a0 normalised to 1).
    static BiquadCoefficients kWeightingShelf(double sampleRate);
    static BiquadCoefficients kWeightingHighPass(double sampleRate);

private:
    double windowMean(const double* ring, int ringSize, int windowBlocks) const noexcept;

    double sampleRate_;
    int blockSize_;
    BiquadCoefficients s1_;
    BiquadCoefficients s2_;
    /// 0, 1 left stage 1; 2, 3 right stage 1; 4, 5 left stage 2; 6, 7 right stage 2.
    std::array<double, 8> kz_{};
    std::array<double, kLoudnessBlocks> kBlocks_{};
    std::array<double, kRmsBlocks> rmsBlocksL_{};
    std::array<double, kRmsBlocks> rmsBlocksR_{};
    std::int64_t blockPos_ = 0;
    int blocksFilled_ = 0;
    double partialK_ = 0.0;
    double partialL_ = 0.0;
    double partialR_ = 0.0;
    int partialCount_ = 0;
    double tickPeakL_ = 0.0;
    double tickPeakR_ = 0.0;
    double tickTruePeak_ = 0.0;
    std::int64_t tickClips_ = 0;
    std::int64_t tickFrames_ = 0;
    std::array<float, kTruePeakTaps * kTruePeakPhases> tpBank_;
    std::array<float, kTruePeakTaps> tpHistL_{};
    std::array<float, kTruePeakTaps> tpHistR_{};
    int tpHistPos_ = 0;
};

} // namespace tavrin
