#pragma once

#include "devices/AudioPropertyListener.h"
#include "engine/effects/ExpertEQEffect.h"
#include "engine/realtime/EffectChain.h"
#include "engine/realtime/FrameRing.h"
#include "engine/realtime/RenderContext.h"
#include "routing/RoutingCaptureSource.h"
#include "routing/RoutingMasterFeed.h"
#include "routing/RoutingMasterMixProvider.h"
#include "routing/RoutingMonitorSplitter.h"
#include "routing/RoutingPlans.h"
#include "state/VirtualDevice.h"

#include <QUuid>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

namespace tavrin {

/// The bridge callback's client data: per slot-device cycle the splitter feeds the
/// monitors from the slot's input (what was played into the slot device, the bus
/// included), the render context plays the bus ring into the slot's output, and the
/// master feed adds the engine's mix on top.
struct RoutingBridgeContext {
    std::unique_ptr<RenderContext> render;
    RoutingMonitorSplitter* splitter = nullptr;
    RoutingMasterFeed* masterFeed = nullptr;
    /// The slot device ran a cycle of the bridge: its links are made.
    std::atomic<bool> hasCycled{false};

    /// [audio thread] `now`: the slot device's time of this cycle, if known.
    void cycle(const platform::audio::AudioBufferList* input,
               platform::audio::AudioBufferList* output,
               const platform::audio::AudioTimeStamp* now = nullptr) noexcept;
};

/// A monitor callback's client data: its render, and whether it has played sound yet,
/// so the main mix lets go of a sent application only once its own output plays it.
struct RoutingMonitorFeed {
    /// Below about -80 dBFS a block counts as silence (a player's dither, a tail).
    static constexpr float kSoundFloor = 1.0e-4f;

    RenderContext* render = nullptr;
    std::atomic<bool> hasPlayedSound{false};

    /// [audio thread] `now`: the monitor device's time of this cycle, if known.
    void cycle(platform::audio::AudioBufferList* output,
               const platform::audio::AudioTimeStamp* now) noexcept;
};

/// One virtual output device realised on one plug-in slot: capture onto a bus ring
/// (RoutingCaptureSource), a bridge callback on the slot device, up to 8 monitor
/// outputs with their correction equalizers, and the optional master feed.
///
/// Threading: bound to the main thread (construction, engage, teardown, apply,
/// destruction). Its callbacks run on the devices' real-time threads; engage creates
/// and primes each ring before its reader starts, and teardown stops every writer and
/// reader of a ring before destroying it. The listeners run on the unit's serial
/// queue and only call the change handler. Destruction tears down what still runs.
class RoutingUnit {
public:
    static constexpr int kMaxMonitors = RoutingMonitorSplitter::kMaxMonitors;
    static constexpr std::uint32_t kRingFrames = 32768;

    /// What a unit carries; equal fingerprints mean the running unit may stay.
    struct Fingerprint {
        std::vector<RoutingLane> plan;
        std::vector<RoutingMonitorPlan> monitors;
        int desiredChannels = 2;
        int slotChannels = 2;
        double slotRate = 48000;
        std::vector<double> monitorRates;
        std::optional<RoutingMasterFeedPlan> masterFeed;

        bool operator==(const Fingerprint&) const = default;
        bool isIdle() const { return plan.empty() && monitors.empty() && !masterFeed; }
    };

    struct MonitorRuntime {
        RoutingMonitorPlan plan;
        FrameRing* ring = nullptr;
        std::unique_ptr<EffectChain> chain;
        std::shared_ptr<ExpertEQEffect> eq;
        std::unique_ptr<RenderContext> context;
        std::unique_ptr<RoutingMonitorFeed> feed;
        platform::audio::IOProcID procID = 0;
        platform::audio::AudioObjectID deviceID = 0;
    };

    using ChangeHandler = AudioPropertyListener::Block;

    RoutingUnit(const QUuid& modelID, int slot);
    ~RoutingUnit();
    RoutingUnit(const RoutingUnit&) = delete;
    RoutingUnit& operator=(const RoutingUnit&) = delete;

    /// [main thread] Tears down, then runs what the fingerprint asks for. False when
    /// the slot is outside 0...3, its device is missing, the bus ring cannot be made or
    /// the bridge cannot start; the caller then tears the unit down.
    bool engage(const VirtualDevice& device, const Fingerprint& fingerprint,
                std::optional<RoutingMasterMixProvider> masterMixProvider, ChangeHandler onChange);
    /// [main thread] Stops and releases everything engage built.
    void teardown();
    /// [main thread] When the running unit differs from `fingerprint` only in its
    /// wiring (lane, monitor or master-feed routings) or in the processes of its
    /// applications, swaps the new matrices and processes in while audio runs and records
    /// the fingerprint; false (nothing changed) otherwise, and the caller re-engages.
    bool relink(const Fingerprint& fingerprint);
    /// [main thread] Live levels, tone and monitor curves; `immediate` skips the glide.
    void apply(const VirtualDevice& device, bool immediate);
    /// [main thread]
    void stopMonitors();

    const QUuid& modelID() const { return modelID_; }
    int slot() const { return slot_; }
    const std::optional<Fingerprint>& engaged() const { return engaged_; }
    bool isDegraded() const { return isDegraded_; }
    bool hasBridge() const { return bridgeProcID_.has_value(); }
    /// The bridge's render of the bus ring into the slot device, while engaged.
    const RenderContext* bridgeRender() const {
        return bridgeContext_ ? bridgeContext_->render.get() : nullptr;
    }
    const std::vector<MonitorRuntime>& monitors() const { return monitors_; }
    /// [any thread] Whether a running monitor has played sound since it started.
    bool monitorsPlayedSound() const;
    /// [any thread] Whether the bridge has run a cycle on the slot device (true with no
    /// bridge): the unit's last links are made.
    bool bridgeRuns() const {
        return !bridgeContext_ || bridgeContext_->hasCycled.load(std::memory_order_relaxed);
    }
    RoutingCaptureSource& source() { return *source_; }
    const RoutingCaptureSource& source() const { return *source_; }
    RoutingMonitorSplitter& splitter() { return *splitter_; }
    RoutingMasterFeed* masterFeed() const { return masterFeed_.get(); }
    std::size_t listenerCount() const { return listeners_.size(); }

    static platform::audio::OSStatus
    bridgeIOProc(platform::audio::AudioObjectID, const platform::audio::AudioTimeStamp*,
                 const platform::audio::AudioBufferList* input,
                 const platform::audio::AudioTimeStamp*, platform::audio::AudioBufferList* output,
                 const platform::audio::AudioTimeStamp*, void* clientData) noexcept;
    static platform::audio::OSStatus
    monitorIOProc(platform::audio::AudioObjectID, const platform::audio::AudioTimeStamp*,
                  const platform::audio::AudioBufferList*, const platform::audio::AudioTimeStamp*,
                  platform::audio::AudioBufferList* output, const platform::audio::AudioTimeStamp*,
                  void* clientData) noexcept;

private:
    void startMonitors(const VirtualDevice& device, const Fingerprint& fingerprint, double rate);
    void installListeners(platform::audio::AudioObjectID slotDevice, const ChangeHandler& onChange);

    QUuid modelID_;
    int slot_;
    std::unique_ptr<RoutingCaptureSource> source_;
    std::unique_ptr<RoutingMonitorSplitter> splitter_;
    FrameRing* ring_ = nullptr;
    std::unique_ptr<RoutingBridgeContext> bridgeContext_;
    std::optional<platform::audio::IOProcID> bridgeProcID_;
    std::optional<platform::audio::AudioObjectID> bridgeDeviceID_;
    std::vector<MonitorRuntime> monitors_;
    std::optional<Fingerprint> engaged_;
    bool isDegraded_ = false;
    std::unique_ptr<RoutingMasterFeed> masterFeed_;
    std::optional<RoutingMasterMixProvider> masterMixProvider_;
    std::shared_ptr<platform::dispatch::SerialQueue> listenerQueue_;
    std::vector<std::unique_ptr<AudioPropertyListener>> listeners_;
};

} // namespace tavrin
