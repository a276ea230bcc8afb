#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace tavrin {

/// One level-dependent peaking band of the expert equalizer, in parallel form: a
/// constant-peak band-pass extracts the band, and the output is the input plus the
/// band-pass signal times (gain - 1), the gain read from a 512-entry table indexed by
/// a smoothed level of that same band-pass signal (one linked detector for L and R).
/// Below the threshold the band does nothing; 12 dB above it the full gain applies,
/// with a smoothstep between. Only the first two channels of a buffer are processed.
///
/// Threading: design() runs on the main thread; it writes the coefficient set and table
/// that the render thread is not using, then publishes them by flipping `activeTable`
/// (one release store; the render thread takes it up once per block with an acquire
/// load). Coefficients and table entries are relaxed atomics, so even a second design
/// within one block is a torn design for that block, never a data race. `tgtWet` is
/// written by the owner at any time; `curWet` is written by the render thread and read
/// by the owner to tell whether the band is neutral. prepare() and clearState() run
/// while the render thread is not processing the band. Construction allocates the two
/// tables; nothing else allocates.
class DynamicEQBand {
public:
    static constexpr int kTableSize = 512;

    DynamicEQBand();
    DynamicEQBand(const DynamicEQBand&) = delete;
    DynamicEQBand& operator=(const DynamicEQBand&) = delete;

    /// Whether the owner currently uses the band; process() does not read it.
    bool isEnabled = false;
    /// Wet gain target: 1 while in use, 0 when not.
    std::atomic<float> tgtWet{0.0f};
    /// Current wet gain, smoothed towards the target on the render thread.
    std::atomic<float> curWet{0.0f};
    /// One-pole coefficient of the wet gain.
    float smoothing = 0.0f;
    float attackCoeff = 0.0f;
    float releaseCoeff = 0.0f;
    /// Rate used by design().
    double sampleRate = 48000.0;

    /// [main thread] Rate and the expert equalizer's time constants: wet and attack
    /// 5 ms, release 80 ms. Does not redesign.
    void prepare(double rate) noexcept;
    /// [main thread, not while processing] Zeroes the filter state and the envelope,
    /// snaps the wet gain to its target.
    void clearState() noexcept;

    /// [main thread] Designs the band-pass (frequency kept within 1 Hz ... rate/2 - 1,
    /// quality at least 1e-4) and the gain table into the inactive set, then publishes.
    void design(double frequency, double q, double gainDB, double thresholdDB) noexcept;

    /// [audio thread] In place on the first two channels of an interleaved buffer.
    void process(float* buffer, std::int64_t frames, std::int64_t channels) noexcept;

    /// Any thread: which set the render thread uses (0 = A, else B).
    std::int32_t activeTable() const noexcept {
        return activeTable_.load(std::memory_order_acquire);
    }
    /// Any thread: entry k of the published table, (gain - 1) at level 2k/511.
    float tableEntry(int k) const noexcept;
    /// [main thread, not while processing] The smoothed detector level.
    float envelope() const noexcept { return env_; }
    bool stateCleared() const noexcept { return stateCleared_; }

private:
    struct Bandpass {
        std::atomic<double> b0{0.0}, b1{0.0}, b2{0.0}, a1{0.0}, a2{0.0};
    };

    Bandpass coefA_;
    Bandpass coefB_;
    double z1L_ = 0.0;
    double z1R_ = 0.0;
    double z2L_ = 0.0;
    double z2R_ = 0.0;
    float env_ = 0.0f;
    std::unique_ptr<std::atomic<float>[]> tableA_;
    std::unique_ptr<std::atomic<float>[]> tableB_;
    std::atomic<std::int32_t> activeTable_{0};
    bool stateCleared_ = true;
};

} // namespace tavrin
