/*
 * Measures interleaved stereo in one pass per frame: peaks and clips go into per-tick fields,
 * while squared samples are summed into blocks kept in rings. process() advances filters, rings
 * and counters; takeTick() reads window averages from the rings through windowMean(), converts
 * everything to dB and clears the per-tick fields alone. Loudness uses the filtered signal, RMS
 * the plain one.
 */
#include "analysis/MeterAnalysis.h"

#include <algorithm>
#include <cmath>

namespace tavrin {

namespace {

// BS.1770's pre-filter, as analogue prototypes mapped by the bilinear transform: a high
// shelf of about +4 dB near 1682 Hz and a second-order high pass near 38 Hz. The
// constants are π·f0, the quality values and the shelf's two gains; at 48 kHz they give
// the standard's tabulated coefficients.
constexpr double kShelfPiF0 = 5284.078578647624;
constexpr double kShelfQ = 0.7071752369554193;
constexpr double kShelfVh = 1.5848647011302448;
constexpr double kShelfVb = 1.2587209302323195;
constexpr double kHighPassPiF0 = 119.80611514566837;
constexpr double kHighPassQ = 0.5003270373253953;
// The standard's offset that makes a 997 Hz sine read its level in LUFS.
constexpr double kLoudnessOffsetDB = -0.691;

double clean(float sample) {
    return std::isfinite(sample) ? double(sample) : 0.0;
}

// For magnitudes, hence 20·log10: 0.5 gives about −6.02 dB. The threshold keeps zero away from the
// logarithm; 1e-7 would be −140 dB, already below the floor.
double amplitudeDB(double v) {
    return v > 1e-7 ? std::max(MeterAnalysis::kFloorDB, 20.0 * std::log10(v))
                    : MeterAnalysis::kFloorDB;
}

double powerDB(double v, double offset) {
    return v > 1e-12 ? std::max(MeterAnalysis::kFloorDB, 10.0 * std::log10(v) + offset)
                     : MeterAnalysis::kFloorDB;
}

// Transposed direct form II; z points at the channel's two state words.
double runStage(const BiquadCoefficients& c, double* z, double x) {
    const double y = c.b0 * x + z[0];
    // z[0] takes the old z[1], so it must be updated before z[1] is overwritten.
    z[0] = c.b1 * x - c.a1 * y + z[1];
    z[1] = c.b2 * x - c.a2 * y;
    return y;
}

} // namespace

BiquadCoefficients MeterAnalysis::kWeightingShelf(double sampleRate) {
    // The tangent prewarps the corner frequency so that the bilinear transform leaves it in place:
    // at 48 kHz k is about 0.1105.
    const double k = std::tan(kShelfPiF0 / sampleRate);
    const double a0 = 1.0 + k / kShelfQ + k * k;
    return {(kShelfVh + kShelfVb * k / kShelfQ + k * k) / a0, 2.0 * (k * k - kShelfVh) / a0,
            (kShelfVh - kShelfVb * k / kShelfQ + k * k) / a0, 2.0 * (k * k - 1.0) / a0,
            (1.0 - k / kShelfQ + k * k) / a0};
}

BiquadCoefficients MeterAnalysis::kWeightingHighPass(double sampleRate) {
    const double k = std::tan(kHighPassPiF0 / sampleRate);
    const double a0 = 1.0 + k / kHighPassQ + k * k;
    // The numerator stays unnormalised: BS.1770 tabulates it as 1, −2, 1.
    return {1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / kHighPassQ + k * k) / a0};
}

// The later initialisers read the corrected sampleRate_, which is declared first. A block is 10 ms
// rounded to whole frames: 480 at 48000 Hz, 441 at 44100 Hz.
MeterAnalysis::MeterAnalysis(double sampleRate)
    : sampleRate_(std::isfinite(sampleRate) ? std::max(8000.0, sampleRate) : 8000.0)
    , blockSize_(std::max(32, int(std::lround(sampleRate_ * 0.01))))
    , s1_(kWeightingShelf(sampleRate_))
    , s2_(kWeightingHighPass(sampleRate_))
    , tpBank_(makeTruePeakFilterBank()) {}

void MeterAnalysis::process(const float* interleaved, std::int64_t frames) noexcept {
    if (frames <= 0 || interleaved == nullptr)
        return;
    for (std::int64_t i = 0; i < frames; ++i) {
        const double left = clean(interleaved[2 * i]);
        const double right = clean(interleaved[2 * i + 1]);
        const double absL = std::abs(left);
        const double absR = std::abs(right);

        tickPeakL_ = std::max(tickPeakL_, absL);
        tickPeakR_ = std::max(tickPeakR_, absR);
        // Exactly 1.0 is not a clip, and a frame with both channels above it counts as two.
        tickClips_ += (absL > 1.0 ? 1 : 0) + (absR > 1.0 ? 1 : 0);

        // True peak: the three in-between positions of the 12-sample history, both
        // channels in one pass.
        tpHistL_[std::size_t(tpHistPos_)] = float(left);
        tpHistR_[std::size_t(tpHistPos_)] = float(right);
        // Starting from the sample peak keeps the true peak from reading lower than the samples
        // themselves when the interpolated positions are smaller.
        float candidate = float(std::max(absL, absR));
        for (int p = 0; p < kTruePeakPhases; ++p) {
            const float* h = tpBank_.data() + kTruePeakTaps * p;
            float sumL = 0.0f;
            float sumR = 0.0f;
            for (int j = 0; j < kTruePeakTaps; ++j) {
                // Tap 0 meets the newest sample and higher taps go back in time. Adding the ring
                // length keeps the index from going negative: position 0 with j = 1 gives slot 11
                // of 12.
                const int slot = (tpHistPos_ - j + kTruePeakTaps) % kTruePeakTaps;
                sumL += h[j] * tpHistL_[std::size_t(slot)];
                sumR += h[j] * tpHistR_[std::size_t(slot)];
            }
            candidate = std::max(candidate, std::max(std::abs(sumL), std::abs(sumR)));
        }
        tickTruePeak_ = std::max(tickTruePeak_, double(candidate));
        tpHistPos_ = (tpHistPos_ + 1) % kTruePeakTaps;

        // The two stages run in series, and each channel has its own state words for each stage,
        // so the channels never mix before their squares are added.
        const double kL = runStage(s2_, &kz_[4], runStage(s1_, &kz_[0], left));
        const double kR = runStage(s2_, &kz_[6], runStage(s1_, &kz_[2], right));
        partialK_ += kL * kL + kR * kR;
        partialL_ += left * left;
        partialR_ += right * right;
        // A full block is stored as a plain sum; windowMean() does the division. blockPos_ keeps
        // counting and is wrapped separately for each ring length, while blocksFilled_ stops at
        // 300.
        if (++partialCount_ == blockSize_) {
            kBlocks_[std::size_t(blockPos_ % kLoudnessBlocks)] = partialK_;
            rmsBlocksL_[std::size_t(blockPos_ % kRmsBlocks)] = partialL_;
            rmsBlocksR_[std::size_t(blockPos_ % kRmsBlocks)] = partialR_;
            ++blockPos_;
            blocksFilled_ = std::min(blocksFilled_ + 1, kLoudnessBlocks);
            partialK_ = partialL_ = partialR_ = 0.0;
            partialCount_ = 0;
        }
    }
    tickFrames_ += frames;
}

// Averages the newest complete blocks, walking back from the last one written; the block still
// being filled is left out. With 10 blocks of 480 frames filled and a 40-block window, the sum is
// divided by 4800, so a young window is not diluted by empty slots. windowBlocks must not exceed
// ringSize, or blocks would be counted twice.
double MeterAnalysis::windowMean(const double* ring, int ringSize,
                                 int windowBlocks) const noexcept {
    const int n = std::min(blocksFilled_, windowBlocks);
    if (n == 0)
        return 0.0;
    double sum = 0.0;
    for (int i = 1; i <= n; ++i)
        sum += ring[std::size_t(((blockPos_ - i) % ringSize + ringSize) % ringSize)];
    return sum / (double(n) * double(blockSize_));
}

MeterTick MeterAnalysis::takeTick() noexcept {
    MeterTick tick;
    tick.peakLDB = amplitudeDB(tickPeakL_);
    tick.peakRDB = amplitudeDB(tickPeakR_);
    tick.truePeakDB = amplitudeDB(tickTruePeak_);
    tick.rmsLDB = powerDB(windowMean(rmsBlocksL_.data(), kRmsBlocks, kRmsBlocks), 0.0);
    tick.rmsRDB = powerDB(windowMean(rmsBlocksR_.data(), kRmsBlocks, kRmsBlocks), 0.0);
    tick.lufsMomentary =
        powerDB(windowMean(kBlocks_.data(), kLoudnessBlocks, kMomentaryBlocks), kLoudnessOffsetDB);
    tick.lufsShortTerm =
        powerDB(windowMean(kBlocks_.data(), kLoudnessBlocks, kLoudnessBlocks), kLoudnessOffsetDB);
    tick.clips = tickClips_;
    tick.frames = tickFrames_;
    // Only the per-tick fields restart. Filter states, block rings and the true-peak history run
    // on, so windows span ticks and a peak across the boundary is still interpolated.
    tickPeakL_ = tickPeakR_ = tickTruePeak_ = 0.0;
    tickClips_ = 0;
    tickFrames_ = 0;
    return tick;
}

} // namespace tavrin
