#pragma once

#include "engine/dsp/BlockPeakHold.h"
#include "engine/dsp/TruePeakFilterBank.h"
#include "engine/realtime/AudioEffect.h"
#include "engine/realtime/FrameRing.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace tavrin {

/// The last stage of the chain: software volume and left/right balance with a 5 ms
/// ramp, overload protection, and the output taps (meters, recorder, scope and four
/// virtual-device outputs) that see the finished signal.
///
/// Overload protection is either the zero-latency safety limiter (envelope above 0.93
/// pulls the gain down; soft clipper from 0.98 to full scale), which runs only when
/// the gain can exceed unity, while it releases, or when a sample is over (or not
/// finite), or the true-peak limiter: a lookahead of max(round(2 ms), 14) frames, a
/// 3-phase interpolator whose peak is held over the lookahead, and a ceiling of 0.891
/// (−1 dBTP), then the same soft clipper.
/// Switching between them crossfades over the volume ramp. Nothing that is not a
/// finite number ever leaves this stage: such samples become 0 and no detector state
/// takes them in, so the stage recovers on the first finite block.
///
/// Threading: setters, prepare() and reset() on the main thread; process() on the
/// render thread. Volume, balance and the true-peak switch reach the render thread as
/// atomic targets read once per block. Tap switches are atomic flags, read once per
/// block; each tap is a single-producer (this stage) single-consumer ring. The rings
/// and scratch buffers are allocated at construction; prepare() allocates the two
/// lookahead delay lines. Consumers must stop reading before the stage is destroyed.
class VolumeEffect final : public AudioEffect {
public:
    static constexpr std::uint32_t kMeterCapacity = 16384;
    static constexpr std::uint32_t kRecordCapacity = 65536;
    static constexpr std::uint32_t kScopeCapacity = 8192;
    static constexpr std::uint32_t kVirtualCapacity = 16384;
    static constexpr int kVirtualTapCount = 4;
    static constexpr float kTruePeakCeiling = 0.891f;
    static constexpr float kLimiterThreshold = 0.93f;

    /// Volume clamped to 0 … 8 and balance to −1 … 1 (not-a-number gives the lower
    /// bound). [main thread]
    explicit VolumeEffect(float volume = 1.0f, float balance = 0.0f);
    ~VolumeEffect() override;
    VolumeEffect(const VolumeEffect&) = delete;
    VolumeEffect& operator=(const VolumeEffect&) = delete;

    /// [main thread]
    void setVolume(float volume);
    void setBalance(float balance);
    float volume() const { return volume_; }
    float balance() const { return balance_; }
    /// Left and right gain targets from the linear balance law. Any thread.
    float targetLeft() const { return targetLeft_.load(std::memory_order_relaxed); }
    float targetRight() const { return targetRight_.load(std::memory_order_relaxed); }

    /// The user's true-peak setting; the limiter follows it with a 5 ms crossfade.
    /// [main thread]
    void setTruePeakMode(bool on);
    bool truePeakMode() const { return truePeakMode_.load(std::memory_order_relaxed); }
    /// Lookahead (and added latency) in frames, 0 before the first prepare. [main thread]
    std::int64_t truePeakLookaheadFrames() const { return tpLookaheadFrames_; }

    /// Bit `index` of the virtual-tap mask; indices outside 0 … 3 are ignored. Any thread.
    void setVirtualTapEnabled(bool enabled, int index);
    std::uint8_t virtualTapMask() const { return virtualTapMask_.load(std::memory_order_relaxed); }
    /// Set by a tap's consumer while it reads, cleared when it stops. Any thread.
    void setMeterTapEnabled(bool on) { meterTapEnabled_.store(on, std::memory_order_relaxed); }
    void setRecordTapEnabled(bool on) { recordTapEnabled_.store(on, std::memory_order_relaxed); }
    void setScopeTapEnabled(bool on) { scopeTapEnabled_.store(on, std::memory_order_relaxed); }

    /// The tap rings (null when creation failed). Their consumers read them.
    FrameRing* meterRing() const { return meterRing_; }
    FrameRing* recordRing() const { return recordRing_; }
    FrameRing* scopeRing() const { return scopeRing_; }
    FrameRing* virtualRing(int index) const;

    /// Lowest limiter gain of the last block (1.0 = none). Any thread.
    float lastGainReductionLinear() const {
        return lastGainReduction_.load(std::memory_order_relaxed);
    }
    /// Unity gains, limiter envelope at rest and true-peak path off. Any thread.
    bool isNeutral() const;

    void prepare(std::int64_t channels, double sampleRate, std::int64_t maxBlockFrames) override;
    void reset() override;
    void process(float* buffer, std::int64_t frames, std::int64_t channels) noexcept override;

private:
    void updateTargets();
    void clearTruePeakState() noexcept;
    void processGain(float* buffer, std::int64_t frames, std::int64_t channels) noexcept;
    void rampGain(float* buffer, std::int64_t frames, std::int64_t channels) noexcept;
    void safetyLimiter(float* buffer, std::int64_t frames, std::int64_t channels) noexcept;
    void truePeakLimiter(float* buffer, std::int64_t frames, std::int64_t channels) noexcept;
    void writeTap(FrameRing* ring, float* scratch, std::uint32_t capacity, const float* buffer,
                  std::int64_t frames, std::int64_t channels) noexcept;
    static std::uint32_t fillScratch(float* scratch, std::uint32_t capacity, const float* buffer,
                                     std::int64_t frames, std::int64_t channels) noexcept;

    // Main-thread settings.
    float volume_ = 1.0f;
    float balance_ = 0.0f;

    std::atomic<float> targetLeft_{1.0f};
    std::atomic<float> targetRight_{1.0f};
    std::atomic<float> currentLeft_{1.0f};  ///< render thread (reset on main)
    std::atomic<float> currentRight_{1.0f}; ///< render thread (reset on main)
    float rampCoeff_ = 0.0f;
    double sampleRate_ = 48000.0;
    float attackCoeff_ = 0.0f;
    float releaseCoeff_ = 0.0f;
    std::atomic<float> limiterEnv_{0.0f}; ///< render thread

    std::atomic<bool> truePeakMode_{false};
    std::atomic<float> tpMixTarget_{0.0f};
    std::atomic<float> tpMix_{0.0f}; ///< render thread
    std::vector<float> tpRingL_;
    std::vector<float> tpRingR_;
    std::int64_t tpPos_ = 0;
    std::int64_t tpLookaheadFrames_ = 0;
    std::array<float, kTruePeakTaps * kTruePeakPhases> tpInterp_{};
    bool tpInterpReady_ = false;
    static constexpr std::int64_t kTruePeakChunk = 256;
    /// The samples before the chunk, then the chunk, one channel each; and the chunk's
    /// detected peaks.
    float tpPlanarL_[kTruePeakTaps - 1 + kTruePeakChunk] = {};
    float tpPlanarR_[kTruePeakTaps - 1 + kTruePeakChunk] = {};
    float tpPeaks_[kTruePeakChunk] = {};
    float tpGain_ = 1.0f;
    BlockPeakHold tpPeakHold_;
    float tpAttackCoeff_ = 0.0f;
    bool tpStateCleared_ = true;
    std::atomic<float> lastGainReduction_{1.0f};

    FrameRing* meterRing_ = nullptr;
    std::unique_ptr<float[]> meterScratch_;
    std::atomic<bool> meterTapEnabled_{false};
    FrameRing* recordRing_ = nullptr;
    std::unique_ptr<float[]> recordScratch_;
    std::atomic<bool> recordTapEnabled_{false};
    FrameRing* scopeRing_ = nullptr;
    std::unique_ptr<float[]> scopeScratch_;
    std::atomic<bool> scopeTapEnabled_{false};
    std::array<FrameRing*, kVirtualTapCount> virtualRings_{};
    std::unique_ptr<float[]> virtualScratch_;
    std::atomic<std::uint8_t> virtualTapMask_{0};
};

} // namespace tavrin
