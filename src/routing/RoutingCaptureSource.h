#pragma once

#include "engine/effects/BasicEQEffect.h"
#include "engine/realtime/FrameRing.h"
#include "platform/audio/AudioServer.h"
#include "routing/RoutingMixer.h"
#include "routing/RoutingMonitorSplitter.h"
#include "routing/RoutingPlans.h"

#include <QUuid>
#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrin {

/// A routing unit's capture: every lane of the unit in one private aggregate device
/// ("Tavrin Routing"), hardware inputs as sub-devices and one process tap per
/// application lane (plus one global tap that leaves out those applications and this
/// one). One capture callback copies each lane's stream into a lane buffer, runs the
/// lane's three-band tone, mixes the lanes onto the bus and writes the bus into the
/// unit's ring. A source is rebuilt for anything but new wiring: build() starts with
/// stop(); relink() swaps the mixer's matrix while the callback runs.
///
/// Threading: build(), stop(), setLaneGain() and the lane equalizers' gains belong to
/// the main thread. The capture callback runs on the aggregate's real-time thread: no
/// lock, no allocation, no server call. Ordering replaces locks: `laneCount` stays 0
/// until every lane is in place, and stop() removes the callback before it frees the
/// buffers. build() allocates 32 lane buffers of 8192 x 8 floats and the bus buffer.
/// The owner calls stop() before releasing the ring; destruction stops the source.
class RoutingCaptureSource {
public:
    static constexpr int kMaxLanes = RoutingMixer::kMaxLanes;
    static constexpr int kMaxLaneChannels = 8;
    static constexpr std::int64_t kMaxFrames = 8192;

    struct BuildResult {
        enum class Outcome { built, tapsFailed, failed };
        Outcome outcome = Outcome::failed;
        int lanes = 0;

        static BuildResult built(int lanes) { return {Outcome::built, lanes}; }
        bool isBuilt() const { return outcome == Outcome::built; }
        bool operator==(const BuildResult&) const = default;
    };

    RoutingCaptureSource();
    ~RoutingCaptureSource();
    RoutingCaptureSource(const RoutingCaptureSource&) = delete;
    RoutingCaptureSource& operator=(const RoutingCaptureSource&) = delete;

    /// [main thread] Captures the first 32 lanes of `plan` onto a bus of `busChannels`
    /// (clamped to 1...64) into `ring` (not owned). An empty plan builds nothing. The
    /// application lane labelled `sentApplication` (a bundle id; none when empty) is
    /// heard only through the bus: its tap mutes it on its own output while it reads.
    BuildResult build(const std::vector<RoutingLane>& plan, FrameRing* ring, int busChannels,
                      double sampleRate, const std::string& sentApplication = {});
    /// [main thread] Callback, aggregate and taps go, in that order; buffers are freed.
    void stop();
    /// [main thread, while stopped] Also hands each cycle's bus to `splitter` (not owned;
    /// null: none), in the capture's own cycle: monitors on outputs of the capture's
    /// clock then play it in that cycle, without crossing the slot device's clock.
    void setMonitorFeed(RoutingMonitorSplitter* splitter) { monitorFeed_ = splitter; }
    /// [main thread, while stopped] The outputs (device UIDs) whose callbacks read what the
    /// capture writes in its cycle: its aggregate runs ahead of those alone, so the unit
    /// coming and going leaves the order of the engine's own outputs as it was. Empty:
    /// ahead of every output of the cycle.
    void setReaderDevices(std::vector<std::string> uids) { readerDevices_ = std::move(uids); }
    /// [main thread] Takes the lanes' new wiring, and the processes of their applications
    /// (one an application started, or ended), while capture runs, when `plan` is the
    /// running plan but for those; false (nothing changed) otherwise.
    bool relink(const std::vector<RoutingLane>& plan);
    /// [main thread] The lane of that source glides to `gain` (negative or NaN: 0).
    void setLaneGain(const QUuid& sourceID, float gain, bool immediate);

    /// The root mean square of every bus sample mixed since construction (0 before).
    double busRMS() const;
    /// The running sums behind busRMS(): a window's level is the difference of two
    /// readings, so the callback never has to be reset while it runs.
    struct BusMeter {
        double sumSq = 0;
        std::int64_t samples = 0;
    };
    BusMeter busMeter() const {
        return {meterSumSq_.load(std::memory_order_relaxed),
                meterSamples_.load(std::memory_order_relaxed)};
    }
    const std::vector<RoutingLane>& currentPlan() const { return currentPlan_; }
    BasicEQEffect& laneEQ(int lane) { return *laneEQ_[std::size_t(lane)]; }
    RoutingMixer& mixer() { return mixer_; }
    const RoutingMixer& mixer() const { return mixer_; }
    int busChannels() const { return busChannels_; }
    double sampleRate() const { return sampleRate_; }
    platform::audio::AudioObjectID aggregateID() const { return aggregateID_; }
    const std::vector<platform::audio::AudioObjectID>& tapIDs() const { return tapIDs_; }
    int laneBufferIndex(int lane) const { return laneBufferIndex_[std::size_t(lane)]; }
    int laneChannels(int lane) const { return laneChannels_[std::size_t(lane)]; }

    /// The capture callback; the client data is the source.
    static platform::audio::OSStatus ioProc(platform::audio::AudioObjectID device,
                                            const platform::audio::AudioTimeStamp* now,
                                            const platform::audio::AudioBufferList* input,
                                            const platform::audio::AudioTimeStamp* inputTime,
                                            platform::audio::AudioBufferList* output,
                                            const platform::audio::AudioTimeStamp* outputTime,
                                            void* clientData) noexcept;

private:
    void cycle(const platform::audio::AudioBufferList* input) noexcept;
    void allocateBuffers();
    void freeBuffers();
    void destroyTaps();
    /// Each tap hears what `wanted`'s lanes (the running plan's shape) name; false, with
    /// every tap as it was, when the server refuses one.
    bool retap(const std::vector<RoutingLane>& wanted);
    BuildResult fail(BuildResult::Outcome outcome);

    RoutingMixer mixer_;
    std::array<std::unique_ptr<BasicEQEffect>, kMaxLanes> laneEQ_;
    FrameRing* ring_ = nullptr;
    double sampleRate_ = 48000;
    int busChannels_ = 2;
    std::vector<std::vector<float>> laneScratch_;
    std::array<const float*, kMaxLanes> sources_{};
    std::vector<float> outScratch_;
    RoutingMonitorSplitter* monitorFeed_ = nullptr;
    std::vector<std::string> readerDevices_;
    std::atomic<int> laneCount_{0};
    std::array<int, kMaxLanes> laneChannels_{};
    std::array<int, kMaxLanes> laneBufferIndex_{};
    platform::audio::AudioObjectID aggregateID_ = 0;
    std::optional<platform::audio::IOProcID> ioProcID_;
    std::vector<platform::audio::AudioObjectID> tapIDs_;
    std::vector<RoutingLane> currentPlan_;
    std::string sentApplication_;
    // Written by the callback only; read by the main thread.
    std::atomic<double> meterSumSq_{0};
    std::atomic<std::int64_t> meterSamples_{0};
};

} // namespace tavrin
