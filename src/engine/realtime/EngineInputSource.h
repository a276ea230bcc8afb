#pragma once

#include "engine/realtime/FrameRing.h"

#include <cstdint>

namespace tavrin {

/// A capture leg: fills the engine's ring with interleaved stereo frames from its own
/// thread while the output render callback reads the other side.
///
/// Contract: start() is called once, on the main thread, after the ring exists and
/// the output IO proc runs; a leg that returns false leaves nothing running and never
/// touches the ring. stop() is called on the main thread only after a successful
/// start, before the ring is destroyed; once it returns the leg writes nothing more.
/// The two properties are read on the main thread (watchdog, latency breakdown).
/// Implementations are reference objects (held by shared_ptr).
class EngineInputSource {
public:
    virtual ~EngineInputSource() = default;

    /// [main thread] Begins writing into `ring` (not owned) at the chain's rate and
    /// channel count. True when the leg runs.
    virtual bool start(FrameRing* ring, double sampleRate, std::int64_t channels) = 0;
    /// [main thread] Stops writing and releases what start acquired.
    virtual void stop() = 0;
    /// True when the leg may legitimately go quiet while nothing plays.
    virtual bool mayIdleWhenSilent() const { return false; }
    /// Age of the audio when handed to the ring, in seconds; 0 when not measured.
    virtual double captureAgeSeconds() const { return 0; }
};

} // namespace tavrin
