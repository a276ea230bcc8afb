#pragma once

#include "engine/realtime/EngineInputSource.h"
#include "features/measurement/RoomMeasurement.h"

#include <atomic>
#include <cstdint>

namespace tavrin {

/// Plays the measurement sweep into the engine's input ring in place of the system
/// audio, so it reaches the speakers along the engine's ordinary path. Every sweep
/// sample goes to both channels of one frame; after the sweep it writes silence until
/// stopped (the session records for a fixed window).
///
/// The whole sweep is known before it plays, so no thread of its own feeds it: the
/// output's render writes it into the ring inside its own call (RenderedInput), just
/// before it reads, and a busy machine that keeps Tavrin's other threads off the cores
/// cannot leave a hole in it. The render keeps the ring at its floor, so the drift
/// control plays the sweep at the nominal ratio, sample for sample.
///
/// Threading: start and stop on the main thread; renderInto() on the output's render
/// thread only, between the engine's start and its stop (the engine detaches the render
/// before it stops the leg). The sweep is never changed after construction.
class SweepPlaybackSource final : public ImmediateInputSource, private RenderedInput {
public:
    explicit SweepPlaybackSource(RoomMeasurement::SweepSignal sweep);

    /// [main thread] Plays from the sweep's first sample once the render writes it.
    /// False for a missing ring or one that is not stereo (frames are written two samples
    /// wide). The rate is not used: the sweep was made at the chain's rate.
    bool start(FrameRing* ring, double sampleRate, std::int64_t channels) override;
    /// [main thread] Nothing runs of the leg's own: harmless at any time.
    void stop() override {}
    bool runsAhead() const override { return true; }
    RenderedInput* renderedInput() override { return this; }

    /// Index of the next sweep sample to write; counts on past the end while silence
    /// is written. Any thread.
    std::int64_t position() const { return position_.load(std::memory_order_relaxed); }
    const RoomMeasurement::SweepSignal& sweep() const { return sweep_; }

private:
    void renderInto(FrameRing* ring, std::uint32_t frames) noexcept override;

    const RoomMeasurement::SweepSignal sweep_;
    std::atomic<std::int64_t> position_{0};
};

} // namespace tavrin
