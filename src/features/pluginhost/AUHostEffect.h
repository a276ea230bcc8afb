// LV2 hosting: the chain stage that renders the hosted LV2 plug-ins in order.
#pragma once

#include "engine/realtime/AudioEffect.h"
#include "engine/realtime/RenderEpoch.h"
#include "features/pluginhost/AUHostEntry.h"
#include "features/pluginhost/AUHostNode.h"
#include "platform/dispatch/Dispatch.h"

#include <QObject>
#include <QUuid>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrin {

/// The chain stage that runs the hosted plug-ins. The main thread hands it an ordered
/// list of at most eight entries (load()); the stage maps them onto a fixed pool of
/// nine nodes and publishes the processing order to the render thread by writing the
/// inactive one of two order tables and flipping the active index. Each node fades
/// in and out over 5 ms and contains its own failures (see AUHostNode); switching the
/// whole stage off fades every node to dry before the stage stops. Input that is
/// not finite is silenced before the first node, so a plug-in is never blamed for it,
/// and nothing that is not finite leaves the stage.
///
/// Teardown is safe by observation, not by timing alone: a node that leaves the order
/// is disarmed and retired; it is torn down once 0.08 s have passed on the
/// scheduler's monotonic clock *and* the render thread has been seen outside process()
/// since the order without it was published (an epoch counter the render thread bumps
/// on entry and exit). Likewise an order table is rewritten only when no render call
/// that could still be reading it is running; otherwise the publication waits for the
/// next main-thread turn (the newest waiting publication wins).
///
/// A rate change re-initialises the nodes whose plug-ins can follow it; a plug-in made
/// for a fixed rate (LV2) leaves the stage in prepare(), which then tells
/// `onSampleRateChanged`: the host makes new instances at the new rate on its plug-in
/// thread and loads them when they are ready, so prepare() never waits for one.
///
/// Threading: everything but process() on the main thread; process() on the render
/// thread. prepare() and reset() only while the stage is not rendered (chain
/// contract). The pool and all node buffers are allocated at construction; prepare()
/// allocates nothing. process() takes no lock, allocates nothing and makes no call
/// other than the plug-ins' own render.
class AUHostEffect final : public AudioEffect {
public:
    static constexpr int kPoolSize = 9;
    static constexpr int kMaxEntries = 8;
    static constexpr std::int32_t kMaxFrames = 8192;
    static constexpr double kRetireGrace = 0.08;
    static constexpr double kPurgeDelay = 0.12;

    /// Receives the stage's error lines (category "au-host-rt"). [main thread]
    using ErrorLog = std::function<void(const std::string&)>;

    /// Called at the end of a prepare() that changed the rate, with the new rate.
    /// [main thread]
    std::function<void(double)> onSampleRateChanged;

    /// `scheduler` runs the deferred purge and deferred publications and supplies the
    /// monotonic clock (continuous time); null means the main queue's scheduler at the
    /// time of use. `errorLog` null means the system log, category "au-host-rt".
    explicit AUHostEffect(platform::dispatch::Scheduler* scheduler = nullptr,
                          ErrorLog errorLog = {});
    ~AUHostEffect() override;
    AUHostEffect(const AUHostEffect&) = delete;
    AUHostEffect& operator=(const AUHostEffect&) = delete;

    /// Publishes the first eight entries in order and sets `enabled`. Entries that
    /// fail to set up, or find no free node, are logged and left out. [main thread]
    void load(const std::vector<AUHostEntry>& entries, bool enabled);
    /// Retires every node, publishes an empty order, disables the stage. [main thread]
    void retireAll();
    /// Tears down retired nodes whose grace has passed and that the render thread has
    /// left (all of them when `force`, only while not rendering). [main thread]
    void purgeRetired(bool force);

    /// A snapshot of one pool node as the main thread sees it. [main thread]
    struct NodeState {
        QUuid id;
        bool isLoaded = false;
        bool armed = false;
        bool bypassed = false;
        bool failed = false;
        float curMix = 0.0f;
        float wet = 1.0f;
        double latencySeconds = 0.0;
        std::int32_t lastRenderStatus = 0;
        double sampleTime = 0.0;
    };
    NodeState node(int poolIndex) const;
    /// Sets the wet share of the loaded node holding `id` at once, without a new
    /// publication; nothing when no node holds it. [main thread]
    void setMix(const QUuid& id, float mix);
    /// Pool index of the loaded node holding `id`, if any. [main thread]
    std::optional<int> poolIndexOf(const QUuid& id) const;

    bool enabled() const { return enabled_.load(); }
    double sampleRate() const { return sampleRate_; }
    /// Number of retire items waiting for teardown. [main thread]
    std::size_t retiredCount() const { return retired_.size(); }
    /// Whether a publication is waiting for the render thread to leave a table.
    bool hasPendingPublication() const { return pending_.has_value(); }
    /// The order the render thread reads now (pool indices). [main thread]
    std::vector<std::int32_t> activeOrder() const;

    // For the hosting self-check.
    /// Sets every loaded node's mix to where it is heading (0 bypassed or while the
    /// stage is switched off, 1 otherwise), so that a check need not wait for
    /// crossfades. [main thread]
    void snapMixesToTargets();
    /// Nodes loaded and armed. [main thread]
    int armedNodeCount() const;
    /// Ids of nodes loaded, armed and failed, in pool order. [main thread]
    std::vector<QUuid> failedNodeIDs() const;
    /// The last render status of the first loaded node in pool order (0 when none).
    std::int32_t lastRenderStatus() const;

    void prepare(std::int64_t channels, double sampleRate, std::int64_t maxBlockFrames) override;
    void reset() override;
    void process(float* buffer, std::int64_t frames, std::int64_t channels) noexcept override;

private:
    struct Retired {
        int poolIndex;
        double due;
        std::optional<std::uint64_t> epochAtPublish; ///< set once the order without it is live
    };
    struct Publication {
        std::vector<std::int32_t> order;
        bool enabled;
    };

    platform::dispatch::Scheduler& scheduler() const;
    double now() const;
    void log(const std::string& message) const;
    void retire(int poolIndex);
    bool isRetired(int poolIndex) const;
    bool inactiveTableFree() const;
    void publish(Publication publication, bool force);
    void schedulePendingPublication();
    void schedulePurge();

    platform::dispatch::Scheduler* scheduler_;
    ErrorLog errorLog_;
    std::unique_ptr<QObject> guard_; ///< context of deferred work: dies with the stage

    std::array<std::unique_ptr<AUHostNode>, kPoolSize> pool_;
    std::atomic<bool> enabled_{false};
    std::array<std::atomic<std::int32_t>, kMaxEntries> orderA_{};
    std::array<std::atomic<std::int32_t>, kMaxEntries> orderB_{};
    std::atomic<std::int32_t> orderCountA_{0};
    std::atomic<std::int32_t> orderCountB_{0};
    std::atomic<int> activeOrder_{0};
    /// Entered and left by the render thread around process().
    RenderEpoch renderEpoch_;
    std::uint64_t flipEpoch_ = 0; ///< epoch seen right after the last flip
    double sampleRate_ = 48000.0;
    std::vector<Retired> retired_;
    std::optional<Publication> pending_;
    bool publishRetryScheduled_ = false;
    bool purgeScheduled_ = false;
};

} // namespace tavrin
