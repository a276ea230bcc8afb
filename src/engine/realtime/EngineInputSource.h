#pragma once

#include "engine/realtime/FrameRing.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace tavrin {

/// A signal the output's render writes itself, inside its own call, just before it reads:
/// a leg whose whole signal is known ahead (a sweep, a tone) needs no thread of its own
/// between it and the output, so nothing a busy machine delays can leave the render a
/// hole. The render asks for as many frames as its read needs.
class RenderedInput {
public:
    /// [audio thread] Writes the next `frames` interleaved stereo frames into `ring`; no
    /// lock, no allocation, no system call, no log.
    virtual void renderInto(FrameRing* ring, std::uint32_t frames) noexcept = 0;

protected:
    ~RenderedInput() = default;
};

/// A capture leg: fills the engine's ring with interleaved stereo frames from its own
/// thread while the output render callback reads the other side.
///
/// Contract: startAsync() is called once, on the main thread, after the ring exists and
/// the output IO proc runs. It never blocks the main thread: a leg that must wait (a
/// handshake, a device settling) waits on main-queue timers and answers later. A leg
/// that answers false leaves nothing running and never touches the ring. stop() is
/// called on the main thread, before the ring is destroyed; once it returns the leg
/// writes nothing more. stop() while a start waits abandons it: the answer never comes.
/// The two properties are read on the main thread (watchdog, latency breakdown).
/// Implementations are reference objects (held by shared_ptr).
class EngineInputSource {
public:
    virtual ~EngineInputSource() = default;

    /// Whether the leg runs; called once, on the main thread.
    using Started = std::function<void(bool started)>;

    /// [main thread] Begins writing into `ring` (not owned) at the chain's rate and
    /// channel count; `done` answers within this call when no wait is needed, else later
    /// from the main queue.
    virtual void startAsync(FrameRing* ring, double sampleRate, std::int64_t channels,
                            Started done) = 0;
    /// [main thread] Stops writing and releases what start acquired.
    virtual void stop() = 0;
    /// True when the leg may legitimately go quiet while nothing plays.
    virtual bool mayIdleWhenSilent() const { return false; }
    /// Age of the audio when handed to the ring, in seconds; 0 when not measured.
    virtual double captureAgeSeconds() const { return 0; }
    /// True for a leg with no clock of its own that keeps the ring filled well ahead of
    /// the reader (a file, a synthetic tone): what waits in the ring is no drift, so the
    /// reader plays it at the nominal rate instead of trimming toward its fill target.
    virtual bool runsAhead() const { return false; }
    /// The clock domain of the device the leg reads, once it runs: a leg on its output's
    /// domain delivers in the output's own cycle. 0 when unknown or a clock of its own.
    virtual std::uint32_t clockDomain() const { return 0; }
    /// [main thread, once it runs] Whether what the leg writes in a cycle is read after it by
    /// `outputProc` on `outputDevice` in every cycle from now on, as the audio server has
    /// ordered their nodes (AudioServer::captureLeads()). A leg in the output's cycle is taken
    /// over only then. True for a leg with nothing to order.
    virtual bool leadsOutput(std::uint32_t /*outputDevice*/, std::uint64_t /*outputProc*/) const {
        return true;
    }
    /// A leg the render writes itself once it runs (see RenderedInput); it starts no
    /// thread and says runsAhead(). Null for a leg that writes the ring on its own.
    virtual RenderedInput* renderedInput() { return nullptr; }
    /// The taps of the leg that mute what they hear where it plays (their applications
    /// given back before the leg stops, so processing ends without a gap). [main thread]
    virtual std::vector<std::uint32_t> mutingTaps() const { return {}; }
    /// [main thread] Before startAsync(): the leg starts beside a running one that plays on
    /// until the render takes this one over. A leg made of several streams (one per
    /// application) then writes nothing until each stream that plays has delivered, so the
    /// render never takes a mix that misses some of them; the next start is an ordinary one.
    virtual void startBesideRunningLeg() {}
};

/// A leg that knows at once whether it runs: start() answers, startAsync() passes the
/// answer on before it returns.
class ImmediateInputSource : public EngineInputSource {
public:
    /// [main thread] True when the leg runs.
    virtual bool start(FrameRing* ring, double sampleRate, std::int64_t channels) = 0;
    void startAsync(FrameRing* ring, double sampleRate, std::int64_t channels, Started done) final {
        done(start(ring, sampleRate, channels));
    }
};

} // namespace tavrin
