/*
 * Runs hosted plug-ins as one chain stage by turning a wanted list of entries into pool indices
 * that the render thread walks. A call to load() reuses, retires or fills nodes and hands the
 * resulting order to publish(), which writes the table not in use and flips activeOrder_. The
 * render side reads that index once per process() call and passes the buffer through the listed
 * nodes in place. Retired nodes stay loaded until purgeRetired() finds them due, and deferred
 * tasks repeat that check and any publication that had to wait. Epoch marks taken at each flip
 * tell the main thread when old tables and nodes are out of use.
 */
#include "features/pluginhost/AUHostEffect.h"

#include "engine/dsp/Smoother.h"
#include "platform/log/Log.h"

#include <algorithm>
#include <cmath>

namespace tavrin {

namespace {

std::string idText(const QUuid& id) {
    return id.toString(QUuid::WithoutBraces).toUpper().toStdString();
}

// Gives the per-sample coefficient of the 5 ms fade. The rate is floored at 1, so zero or a
// negative rate does not reach the calculation.
float mixSmoothingFor(double sampleRate) {
    return float(Smoother::coefficient(0.005, std::max(sampleRate, 1.0)));
}

} // namespace

AUHostEffect::AUHostEffect(platform::dispatch::Scheduler* scheduler, ErrorLog errorLog)
    : scheduler_(scheduler)
    , errorLog_(std::move(errorLog))
    , guard_(std::make_unique<QObject>()) {
    if (!errorLog_) {
        errorLog_ = [logger = platform::log::makeLogger("au-host-rt")](const std::string& line) {
            logger.error("{}", line);
        };
    }
    for (auto& node : pool_) {
        node = std::make_unique<AUHostNode>(kMaxFrames);
        node->setMixSmoothing(mixSmoothingFor(sampleRate_));
    }
}

AUHostEffect::~AUHostEffect() {
    guard_.reset(); // deferred work posted by this stage is dropped, never run
    for (auto& node : pool_)
        node->unload();
}

platform::dispatch::Scheduler& AUHostEffect::scheduler() const {
    return scheduler_ != nullptr ? *scheduler_ : platform::dispatch::mainQueue().scheduler();
}

double AUHostEffect::now() const {
    return scheduler().now();
}

void AUHostEffect::log(const std::string& message) const {
    errorLog_(message);
}

bool AUHostEffect::isRetired(int poolIndex) const {
    return std::any_of(retired_.begin(), retired_.end(),
                       [&](const Retired& r) { return r.poolIndex == poolIndex; });
}

// Takes a node out of service without unloading it, since a render call may still be inside it. A
// node already on the list keeps its first deadline. The epoch stays empty until publish() makes
// an order without the node live; until then the node cannot become due.
void AUHostEffect::retire(int poolIndex) {
    pool_[std::size_t(poolIndex)]->setArmed(false);
    if (!isRetired(poolIndex))
        retired_.push_back({poolIndex, now() + kRetireGrace, std::nullopt});
}

bool AUHostEffect::inactiveTableFree() const {
    return renderEpoch_.leftSince(flipEpoch_);
}

// Reconciles the pool with the wanted list, then publishes. Retired nodes stay loaded and so are
// not free: with eight entries playing, one can be swapped at once through the ninth node, but a
// second swap in the same call finds the pool full and is logged and left out.
void AUHostEffect::load(const std::vector<AUHostEntry>& entries, bool enabled) {
    // Runs first so that nodes already due become free for the entries below.
    purgeRetired(false);
    const std::size_t count = std::min<std::size_t>(entries.size(), kMaxEntries);

    for (int i = 0; i < kPoolSize; ++i) {
        const AUHostNode& node = *pool_[std::size_t(i)];
        if (!node.isLoaded())
            continue;
        const bool named = std::any_of(entries.begin(), entries.begin() + std::ptrdiff_t(count),
                                       [&](const AUHostEntry& e) { return e.id == node.id(); });
        if (!named)
            retire(i);
    }

    std::vector<std::int32_t> order;
    std::vector<QUuid> placed;
    for (std::size_t e = 0; e < count; ++e) {
        const AUHostEntry& entry = entries[e];
        // A second entry with an id already placed would retire the node just placed
        // while the new order still names it: keep the first.
        if (std::find(placed.begin(), placed.end(), entry.id) != placed.end())
            continue;
        int chosen = -1;
        for (int i = 0; i < kPoolSize; ++i) {
            const AUHostNode& node = *pool_[std::size_t(i)];
            // Both id and source must match for a node to be kept, so its plug-in plays on without
            // a reload. The match may also be a retired node that has not been torn down yet.
            if (node.isLoaded() && node.id() == entry.id && node.source() == entry.source) {
                chosen = i;
                break;
            }
        }
        if (chosen >= 0) {
            // Takes a retired node back into use. If its record stayed, a later purge would unload
            // a node that the new order names.
            retired_.erase(std::remove_if(retired_.begin(), retired_.end(),
                                          [&](const Retired& r) { return r.poolIndex == chosen; }),
                           retired_.end());
            pool_[std::size_t(chosen)]->setArmed(true);
        } else {
            // The id is known but its source has changed: the old instance is retired and the new
            // one goes into another node, so for a while two loaded nodes can share the id.
            for (int i = 0; i < kPoolSize; ++i) {
                const AUHostNode& node = *pool_[std::size_t(i)];
                if (node.isLoaded() && node.id() == entry.id && !isRetired(i))
                    retire(i);
            }
            for (int i = 0; i < kPoolSize && chosen < 0; ++i) {
                if (!pool_[std::size_t(i)]->isLoaded() && !isRetired(i))
                    chosen = i;
            }
            if (chosen < 0) {
                log("AU pool full — dropping node " + idText(entry.id));
                continue;
            }
            std::string why;
            // A failed load leaves the id out of `placed`, so a later entry with the same id still
            // gets its chance.
            if (!pool_[std::size_t(chosen)]->load(entry.id, entry.source, sampleRate_, &why)) {
                if (!why.empty())
                    log(why);
                log("AU node " + idText(entry.id) + " failed to load (format/resources)");
                continue;
            }
        }
        // Applied to kept and new nodes alike, so a change of bypass or mix alone needs no new
        // instance.
        pool_[std::size_t(chosen)]->setBypassed(entry.bypassed);
        pool_[std::size_t(chosen)]->setWet(entry.mix);
        order.push_back(std::int32_t(chosen));
        placed.push_back(entry.id);
    }

    publish({std::move(order), enabled}, false);
    if (!retired_.empty())
        schedulePurge();
}

void AUHostEffect::retireAll() {
    for (int i = 0; i < kPoolSize; ++i) {
        if (pool_[std::size_t(i)]->isLoaded())
            retire(i);
    }
    // Stored ahead of publish(), which may have to wait: the nodes start heading to dry even while
    // the old order is still live.
    enabled_.store(false);
    publish({{}, false}, false);
    if (!retired_.empty())
        schedulePurge();
}

// Takes its argument by value because callers pass *pending_, which is reset at the end. That
// reset also drops an older waiting publication when a newer one gets through first. With `force`
// the table is written without the epoch check, which is valid only while nothing renders.
void AUHostEffect::publish(Publication publication, bool force) {
    if (!force && !inactiveTableFree()) {
        // A render call that began before the last flip may still read the table we
        // would write: wait for it to leave.
        pending_ = std::move(publication);
        schedulePendingPublication();
        return;
    }
    const auto n = std::int32_t(std::min<std::size_t>(publication.order.size(), kMaxEntries));
    // Index 0 means table A is live and 1 means B. With 1 active, A is written and the index
    // becomes 0.
    const bool writeA = activeOrder_.load() == 1;
    auto& table = writeA ? orderA_ : orderB_;
    for (std::int32_t i = 0; i < n; ++i)
        table[std::size_t(i)].store(publication.order[std::size_t(i)], std::memory_order_relaxed);
    (writeA ? orderCountA_ : orderCountB_).store(n, std::memory_order_relaxed);
    activeOrder_.store(writeA ? 0 : 1); // release: the table is complete
    // The mark must follow the flip. Taken earlier, it would miss a render call that started
    // between the two and picked up the old table.
    flipEpoch_ = renderEpoch_.mark();
    enabled_.store(publication.enabled);
    // Records stamped by an earlier flip keep that epoch, because the node was already out of the
    // order then.
    for (auto& r : retired_) {
        if (!r.epochAtPublish)
            r.epochAtPublish = flipEpoch_;
    }
    pending_.reset();
}

void AUHostEffect::schedulePendingPublication() {
    if (publishRetryScheduled_)
        return;
    publishRetryScheduled_ = true;
    scheduler().post(
        [this] {
            // Cleared before publish(), which may have to wait again and must then be able to post
            // the next try.
            publishRetryScheduled_ = false;
            if (pending_)
                publish(*pending_, false);
        },
        guard_.get());
}

// Keeps one timer running while anything is retired. Its 0.12 s exceed the 0.08 s grace, so a node
// retired as the timer starts is past its grace at the first run. One retired 0.06 s later is due
// at 0.14 s, is kept at 0.12 s and comes up again at 0.24 s.
void AUHostEffect::schedulePurge() {
    if (purgeScheduled_)
        return;
    purgeScheduled_ = true;
    scheduler().postAfter(
        platform::dispatch::Seconds(kPurgeDelay),
        [this] {
            purgeScheduled_ = false;
            purgeRetired(false);
            if (!retired_.empty())
                schedulePurge();
        },
        guard_.get());
}

void AUHostEffect::purgeRetired(bool force) {
    // A waiting publication goes first, since it is what stamps the retired records with an epoch.
    // When forced, it also ensures that the live order no longer names the nodes unloaded below.
    if (pending_)
        publish(*pending_, force);
    if (retired_.empty())
        return;
    const double t = now();
    std::vector<Retired> kept;
    for (const Retired& r : retired_) {
        // Time alone is not enough: the order without the node must be live, and the render thread
        // must have left since that flip.
        const bool due =
            t >= r.due && r.epochAtPublish && renderEpoch_.leftSince(*r.epochAtPublish);
        if (force || due)
            pool_[std::size_t(r.poolIndex)]->unload();
        else
            kept.push_back(r);
    }
    retired_ = std::move(kept);
}

void AUHostEffect::prepare(std::int64_t, double sampleRate, std::int64_t /*maxBlockFrames*/) {
    const double oldRate = sampleRate_;
    const bool rateChanged = sampleRate != oldRate;
    sampleRate_ = sampleRate;
    // Forced because nothing renders here. It also applies a waiting publication, so the active
    // order read further down is the newest one.
    purgeRetired(true);
    bool left = false;
    for (auto& node : pool_) {
        if (rateChanged && node->isBoundToAnotherRate(sampleRate)) {
            // Nothing renders now (chain contract): the node can go at once. Its
            // replacement is made on the host's plug-in thread, not here.
            node->unload();
            left = true;
        } else if (rateChanged) {
            std::string why;
            // A node that cannot follow the rate is logged and keeps its place in the order.
            if (!node->changeSampleRate(sampleRate, &why))
                log(why);
        }
        node->setSampleTime(0.0);
        node->setMixSmoothing(mixSmoothingFor(sampleRate));
    }
    // The order still names the nodes just unloaded, so it is published again without them,
    // keeping the sequence of the rest and the enabled state.
    if (left) {
        std::vector<std::int32_t> order = activeOrder();
        std::erase_if(order, [this](std::int32_t i) { return !pool_[std::size_t(i)]->isLoaded(); });
        publish({std::move(order), enabled_.load()}, true);
    }
    // Called last, when sampleRate_ and the order are up to date, so a load() made from the
    // callback uses the new rate.
    if (rateChanged && onSampleRateChanged)
        onSampleRateChanged(sampleRate);
}

void AUHostEffect::reset() {
    purgeRetired(true);
    for (auto& node : pool_) {
        node->setSampleTime(0.0);
        // Clears the failure mark and starts the mix at dry, so each node gets another try and
        // fades in again.
        node->setFailed(false);
        node->setCurMix(0.0f);
    }
}

void AUHostEffect::process(float* buffer, std::int64_t frames, std::int64_t channels) noexcept {
    if (buffer == nullptr || frames <= 0 || channels <= 0)
        return;
    // Must be entered before activeOrder_ is read. Otherwise the main thread could take the render
    // thread for outside and rewrite the table being picked here.
    const RenderEpoch::Scope inside(renderEpoch_);
    const bool enabled = enabled_.load();
    // Read once, so that count and table belong to the same publication even if a flip happens
    // during the call.
    const bool useA = activeOrder_.load() == 0;
    const std::int32_t count =
        std::min((useA ? orderCountA_ : orderCountB_).load(std::memory_order_relaxed),
                 std::int32_t(kMaxEntries));
    const auto& table = useA ? orderA_ : orderB_;
    // Switched off, the nodes still fade to dry; after that the stage costs nothing.
    bool audible = enabled && count >= 1;
    for (std::int32_t i = 0; i < count && !audible; ++i) {
        const std::int32_t index = table[std::size_t(i)].load(std::memory_order_relaxed);
        audible = index >= 0 && index < kPoolSize && pool_[std::size_t(index)]->curMix() != 0.0f;
    }
    if (audible) {
        // Upstream faults are silenced here, so no plug-in is blamed for them.
        const std::int64_t samples = frames * channels;
        // Every sample stored, in runs of a known count, so GCC's -O2 vectorises it.
        const auto silenceFault = [](float x) {
            return std::isfinite(x) ? x : 0.0f;
        };
        constexpr std::int64_t kRun = 16;
        std::int64_t i = 0;
        for (; i + kRun <= samples; i += kRun)
            for (std::int64_t k = 0; k < kRun; ++k)
                buffer[i + k] = silenceFault(buffer[i + k]);
        for (; i < samples; ++i)
            buffer[i] = silenceFault(buffer[i]);
        // The nodes' buffers hold kMaxFrames: a longer block goes through in pieces, so
        // no frame passes dry.
        for (std::int64_t done = 0; done < frames; done += kMaxFrames) {
            const std::int64_t n = std::min<std::int64_t>(frames - done, kMaxFrames);
            float* piece = buffer + done * channels;
            for (std::int32_t i = 0; i < count; ++i) {
                const std::int32_t index = table[std::size_t(i)].load(std::memory_order_relaxed);
                if (index < 0 || index >= kPoolSize)
                    continue;
                // Nodes work in place, each on the output of the one before it. The last argument
                // asks for the fade to dry while the stage is switched off.
                pool_[std::size_t(index)]->render(piece, n, channels, !enabled);
            }
        }
    }
}

AUHostEffect::NodeState AUHostEffect::node(int poolIndex) const {
    // An index outside the pool yields the default state, which reads as not loaded.
    if (poolIndex < 0 || poolIndex >= kPoolSize)
        return {};
    const AUHostNode& n = *pool_[std::size_t(poolIndex)];
    NodeState state;
    state.id = n.id();
    state.isLoaded = n.isLoaded();
    state.armed = n.armed();
    state.bypassed = n.bypassed();
    state.failed = n.failed();
    state.curMix = n.curMix();
    state.wet = n.wet();
    state.latencySeconds = n.latencySeconds();
    state.lastRenderStatus = n.lastRenderStatus();
    state.sampleTime = n.sampleTime();
    return state;
}

void AUHostEffect::setMix(const QUuid& id, float mix) {
    // Does not stop at the first match, because a replaced instance awaiting teardown can hold the
    // same id as its successor.
    for (auto& node : pool_)
        if (node->isLoaded() && node->id() == id)
            node->setWet(mix);
}

std::optional<int> AUHostEffect::poolIndexOf(const QUuid& id) const {
    for (int i = 0; i < kPoolSize; ++i) {
        if (pool_[std::size_t(i)]->isLoaded() && pool_[std::size_t(i)]->id() == id)
            return i;
    }
    return std::nullopt;
}

std::vector<std::int32_t> AUHostEffect::activeOrder() const {
    const bool useA = activeOrder_.load() == 0;
    const std::int32_t count = (useA ? orderCountA_ : orderCountB_).load();
    const auto& table = useA ? orderA_ : orderB_;
    std::vector<std::int32_t> out;
    for (std::int32_t i = 0; i < count; ++i)
        out.push_back(table[std::size_t(i)].load());
    return out;
}

void AUHostEffect::snapMixesToTargets() {
    // A switched-off stage heads every node to dry, like a bypass.
    const bool enabled = enabled_.load();
    // The target is the node's own wet share: a node set to 0.4 jumps to 0.4, a bypassed one to 0.
    for (auto& node : pool_) {
        if (node->isLoaded())
            node->setCurMix(node->bypassed() || !enabled ? 0.0f : node->wet());
    }
}

int AUHostEffect::armedNodeCount() const {
    return int(std::count_if(pool_.begin(), pool_.end(),
                             [](const auto& n) { return n->isLoaded() && n->armed(); }));
}

std::vector<QUuid> AUHostEffect::failedNodeIDs() const {
    std::vector<QUuid> ids;
    for (const auto& n : pool_) {
        // Retired nodes are disarmed, so a failed instance that was already replaced is not
        // reported again.
        if (n->isLoaded() && n->armed() && n->failed())
            ids.push_back(n->id());
    }
    return ids;
}

std::int32_t AUHostEffect::lastRenderStatus() const {
    for (const auto& n : pool_) {
        if (n->isLoaded())
            return n->lastRenderStatus();
    }
    return 0;
}

} // namespace tavrin
