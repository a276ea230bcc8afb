#pragma once

#include "engine/realtime/FrameRing.h"
#include "platform/audio/AudioBuffers.h"
#include "routing/RoutingMixer.h"

#include <array>
#include <atomic>
#include <memory>
#include <utility>
#include <vector>

namespace tavrin {

/// Feeds a routing unit's monitors: per bridge cycle it mixes the bus (the slot
/// device's input, one interleaved buffer of `busChannels`) down to a stereo feed per
/// monitor, with that monitor's wiring and gain, and writes it into the monitor's ring.
/// Monitors are silent until their gain is set.
///
/// Threading: configure() and reset() run on the main thread while the bridge callback
/// is not running (the unit configures before it starts the bridge and resets after
/// stopping it); `monitorCount` is set last on configure and first on reset. split()
/// runs on the bridge's audio thread: no lock, no allocation. configure() allocates
/// the scratch block; reset() frees it.
class RoutingMonitorSplitter {
public:
    static constexpr int kMaxMonitors = 8;
    static constexpr std::int64_t kMaxFrames = 8192;

    /// One monitor: its stereo ring (owned by the unit) and its stored routing (row j:
    /// the bus channels mixed into output channel j).
    using Monitor = std::pair<FrameRing*, ChannelMatrix>;

    RoutingMonitorSplitter();
    RoutingMonitorSplitter(const RoutingMonitorSplitter&) = delete;
    RoutingMonitorSplitter& operator=(const RoutingMonitorSplitter&) = delete;

    /// [main thread] Reset, then feed the first min(size, 8) monitors at `busChannels`
    /// (clamped to 1...64) with a 5 ms gain glide at `sampleRate`.
    void configure(int busChannels, const std::vector<Monitor>& monitors, double sampleRate);
    /// [main thread] Feeds nothing afterwards and releases the scratch.
    void reset();
    /// [audio thread]
    void split(const platform::audio::AudioBufferList* input) noexcept;

    /// Per output channel to per bus channel: row c lists, ascending and once each,
    /// every output j whose row contains c; exactly busChannels rows (none for <= 0).
    static ChannelMatrix invertRouting(const ChannelMatrix& routing, int busChannels);

    RoutingMixer& mixer(int monitor) { return *mixers_[std::size_t(monitor)]; }
    int monitorCount() const { return monitorCount_.load(std::memory_order_acquire); }
    int busChannels() const { return busChannels_; }
    bool holdsBuffers() const { return !scratch_.empty(); }

private:
    void allocateScratch();

    std::array<std::unique_ptr<RoutingMixer>, kMaxMonitors> mixers_;
    std::array<FrameRing*, kMaxMonitors> rings_{};
    std::atomic<int> monitorCount_{0};
    int busChannels_ = 2;
    std::vector<float> scratch_;
    std::array<const float*, 1> busSource_{};
};

} // namespace tavrin
