#pragma once

#include "engine/realtime/EngineInputSource.h"
#include "features/measurement/RoomMeasurement.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace tavrin {

/// Plays the measurement sweep into the engine's input ring in place of the system
/// audio, so it reaches the speakers along the engine's ordinary path. Every sweep
/// sample goes to both channels of one frame; after the sweep it writes silence until
/// stopped (the session records for a fixed window).
///
/// Pacing: each tick tops the ring up to a hold level, the fill the engine primed the
/// ring with before starting the leg (its render's fill target), or kMinHoldSeconds of
/// audio when nothing was primed. The render then sees its target met, its drift
/// control stays locked and the sweep plays sample for sample at the output's own
/// rate. Holding the ring far above the target instead (half of it, say) would make the
/// drift control speed playback up by its full trim for the whole sweep, shifting
/// every frequency of the measurement.
///
/// Threading: start and stop on the main thread; a feeder thread ("measure-sweep")
/// wakes every kTickSeconds and is the ring's only writer. stop() joins it, so nothing
/// touches the ring or the staging buffer once stop() returns. The staging buffer is
/// allocated once per start, never per tick.
class SweepPlaybackSource final : public ImmediateInputSource {
public:
    static constexpr double kTickSeconds = 0.005;
    static constexpr double kMinHoldSeconds = 0.02;

    explicit SweepPlaybackSource(RoomMeasurement::SweepSignal sweep);
    ~SweepPlaybackSource() override;
    SweepPlaybackSource(const SweepPlaybackSource&) = delete;
    SweepPlaybackSource& operator=(const SweepPlaybackSource&) = delete;

    /// [main thread] Plays from the sweep's first sample. False, with nothing running,
    /// for a missing ring or one that is not stereo (frames are written two samples wide).
    /// The rate is not used: the sweep was made at the chain's rate.
    bool start(FrameRing* ring, double sampleRate, std::int64_t channels) override;
    /// [main thread] Stops the feeder and releases the ring and the staging buffer.
    /// Harmless when not started.
    void stop() override;

    /// [main thread] Binds the ring like start() without a feeder thread, for a caller
    /// that drives refill() itself. False as start().
    bool attach(FrameRing* ring);
    /// [the feeder, or the caller of attach()] Tops the ring up to the hold level;
    /// returns the frames written.
    std::uint32_t refill();
    /// The fill the source holds the ring at, fixed when the ring is bound.
    std::uint32_t holdFrames() const { return holdFrames_; }

    /// Index of the next sweep sample to write; counts on past the end while silence
    /// is written. Any thread.
    std::int64_t position() const { return position_.load(std::memory_order_relaxed); }
    const RoomMeasurement::SweepSignal& sweep() const { return sweep_; }

private:
    void feed();

    RoomMeasurement::SweepSignal sweep_;
    FrameRing* ring_ = nullptr;
    std::uint32_t capacity_ = 0;
    std::uint32_t holdFrames_ = 0;
    std::atomic<std::int64_t> position_{0};
    std::vector<float> scratch_;
    std::thread feeder_;
    std::mutex wakeLock_;
    std::condition_variable wake_;
    bool stopRequested_ = false;
};

} // namespace tavrin
