#pragma once

#include <cstdint>
#include <optional>

namespace tavrin {

/// One loaded effect plug-in as the real-time stage drives it: set up for a rate and
/// a maximum block, then asked to process non-interleaved stereo in place. The LV2
/// host implements it; tests implement it with small fakes.
///
/// Threading: setUp(), tearDown() and latencySeconds() on the main thread, never while
/// render() runs; render() on the render thread only between a successful setUp() and
/// the next tearDown(). render() must not allocate, lock, log or block.
class PluginInstance {
public:
    virtual ~PluginInstance() = default;

    /// Prepares for stereo at `sampleRate` with blocks of at most `maxFrames` frames.
    /// Calling it again re-initialises at the new values. Returns 0 on success, else
    /// a non-zero status. [main thread]
    virtual std::int32_t setUp(double sampleRate, std::int32_t maxFrames) = 0;
    /// Undoes setUp(); harmless when not set up. [main thread]
    virtual void tearDown() = 0;
    /// Processes `frames` (≤ maxFrames) of left and right in place. Returns 0 on
    /// success; on failure the buffers' contents are unspecified. [audio thread]
    virtual std::int32_t render(float* left, float* right, std::int32_t frames) noexcept = 0;
    /// The plug-in's processing latency after setUp(), in seconds. [main thread]
    virtual double latencySeconds() const = 0;
    /// The rate the instance was made for when setUp() cannot change it (an LV2
    /// plug-in's rate is fixed at instantiation: another rate needs a new instance);
    /// none when setUp() re-initialises at any rate. [main thread]
    virtual std::optional<double> boundSampleRate() const { return std::nullopt; }
};

} // namespace tavrin
