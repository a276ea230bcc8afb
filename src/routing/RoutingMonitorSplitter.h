#pragma once

#include "engine/realtime/FrameRing.h"
#include "engine/realtime/RealtimeSwap.h"
#include "platform/audio/AudioBuffers.h"
#include "routing/RoutingMixer.h"

#include <array>
#include <memory>
#include <utility>
#include <vector>

namespace tavrin {

/// Feeds a routing unit's monitors: per bridge cycle it mixes the bus (the slot
/// device's input, one interleaved buffer of `busChannels`) down to a stereo feed per
/// monitor, with that monitor's wiring and gain, and writes it into the monitor's ring.
/// Monitors are silent until their gain is set.
///
/// The bus width, the rings, every monitor's matrix and the scratch block form one
/// layout handed to the audio thread by pointer swap, so a split always sees a bus
/// width and matrices that belong together; rewire() changes the wiring while the
/// bridge runs. Each monitor's gain lives in its mixer and survives a new layout.
///
/// Threading: configure(), rewire(), reset() and the inspection calls on one control
/// thread (the unit's main thread). split() runs on the bridge's audio thread: no
/// lock, no allocation, no free. A layout (with its 8192 x 2 scratch) is allocated by
/// configure() and rewire(); reset() publishes none, and a replaced layout is freed on
/// the control thread once the audio thread has left it.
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

    /// [control thread] Feeds the first min(size, 8) monitors at `busChannels` (clamped
    /// to 1...64) with a 5 ms gain glide at `sampleRate`; every monitor starts silent.
    void configure(int busChannels, const std::vector<Monitor>& monitors, double sampleRate);
    /// [control thread] New wiring for the monitors fed now (routing i for monitor i;
    /// missing entries wire nothing), keeping rings, bus width and gains.
    void rewire(const std::vector<ChannelMatrix>& routings);
    /// [control thread] Feeds nothing afterwards; the layout is released.
    void reset();
    /// [audio thread]
    void split(const platform::audio::AudioBufferList* input) noexcept;

    /// Per output channel to per bus channel: row c lists, ascending and once each,
    /// every output j whose row contains c; exactly busChannels rows (none for <= 0).
    static ChannelMatrix invertRouting(const ChannelMatrix& routing, int busChannels);

    /// The gains of monitor `monitor` (lane 0). Any thread.
    RoutingMixer& mixer(int monitor) { return *mixers_[std::size_t(monitor)]; }
    // Inspection, on the control thread: the layout published last.
    const RoutingMixer::Matrix& matrix(int monitor) const {
        return layout_.current().matrices[std::size_t(monitor)];
    }
    int monitorCount() const { return layout_.current().monitorCount; }
    int busChannels() const { return layout_.current().busChannels; }
    bool holdsBuffers() const { return layout_.holdsPublished(); }
    /// [control thread] Layouts replaced but still possibly read by the audio thread.
    std::size_t retiredLayouts() { return layout_.collect(); }

private:
    struct Layout {
        int busChannels = 2;
        int monitorCount = 0;
        std::array<FrameRing*, kMaxMonitors> rings{};
        std::array<RoutingMixer::Matrix, kMaxMonitors> matrices{};
        /// kMaxFrames x 2; the only part written after publication, by the audio thread.
        mutable std::vector<float> scratch;
    };

    std::unique_ptr<Layout> makeLayout(int busChannels, double sampleRate) const;
    static const Layout& idleLayout();

    std::array<std::unique_ptr<RoutingMixer>, kMaxMonitors> mixers_;
    RealtimeSwap<Layout> layout_;
    double sampleRate_ = 48000;
};

} // namespace tavrin
