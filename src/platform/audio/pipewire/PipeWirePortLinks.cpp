/*
 * Holds a set of daemon-made port links equal to the set a caller wants, one proxy per link.
 * reconcile() drops and creates proxies; the daemon's answers arrive later as events, which only
 * set flags on the link and arm one shared timer. When that timer fires, it calls `retry_`, so the
 * owner can reconcile again or query which links are confirmed, active or settled. The flags, the
 * timer and the map have no lock of their own: they rely on running on the loop thread or under
 * its lock.
 */
#include "platform/audio/pipewire/PipeWirePortLinks.h"

#include "platform/audio/AudioBuffers.h"
#include "platform/audio/pipewire/PipeWireLoopLock.h"
#include "platform/log/Log.h"

#include <algorithm>
#include <chrono>
#include <pipewire/pipewire.h>

namespace tavrin::platform::audio::pipewire {

namespace {

const log::Logger& linkLog() {
    static const auto logger = log::makeLogger("pipewire-links");
    return logger;
}

std::int64_t monotonicNanoseconds() {
    return std::int64_t(hostTimeNow());
}

} // namespace

// One requested link and what the daemon has said about it. Its address is the data pointer of
// both listeners, so it is held by unique_ptr and must not move while they are attached.
struct PipeWirePortLinks::Link {
    PipeWirePortLinks* owner = nullptr;
    Ends ends;
    pw_proxy* proxy = nullptr;
    spa_hook hook{};
    spa_hook linkHook{};
    // Set by a removal or an error and never cleared: the entry stays in the map, left out of the
    // queries, until reconcile() replaces it.
    bool failed = false;
    /// The daemon announced it.
    bool bound = false;
    /// The daemon said it is active, and since when (CLOCK_MONOTONIC ns).
    bool active = false;
    std::int64_t activeSince = 0;

    // The hooks are members of this object but sit in the proxy's listener lists, so they come out
    // first; destroying the proxy then calls nothing on a half-destroyed link.
    ~Link() {
        spa_hook_remove(&linkHook);
        spa_hook_remove(&hook);
        pw_proxy_destroy(proxy);
    }
};

PipeWirePortLinks::PipeWirePortLinks(pw_thread_loop* loop, pw_core* core,
                                     std::function<bool()> coreAlive, std::function<void()> retry)
    : loop_(loop)
    , core_(core)
    , coreAlive_(std::move(coreAlive))
    , retry_(std::move(retry)) {
    PipeWireLoopLock lock(loop_);
    timer_ = pw_loop_add_timer(pw_thread_loop_get_loop(loop_), &PipeWirePortLinks::onRetry, this);
}

PipeWirePortLinks::~PipeWirePortLinks() {
    PipeWireLoopLock lock(loop_);
    // Cleared here and not left to member destruction, which runs after the body, when the loop's
    // lock has been released.
    links_.clear();
    if (timer_ != nullptr)
        pw_loop_destroy_source(pw_thread_loop_get_loop(loop_), timer_);
}

void PipeWirePortLinks::onRetry(void* data, std::uint64_t) {
    auto& self = *static_cast<PipeWirePortLinks*>(data);
    // Reset before the callback, because `retry_` may arm the timer again; resetting afterwards
    // would wipe the new deadline.
    self.timerDue_ = 0;
    if (self.retry_)
        self.retry_();
}

void PipeWirePortLinks::retrySoon() {
    if (timer_ == nullptr)
        return;
    // A fifth of a second, doubled for each retry in a row that failed again, up to
    // 3.2 s: a link the daemon keeps refusing is not asked for five times a second.
    const auto delay = std::chrono::milliseconds(200 << std::min(failedRetries_, 4u));
    ++failedRetries_;
    // Split into whole seconds and the rest: 1600 ms becomes 1 s and 600,000,000 ns.
    timespec soon{std::time_t(delay.count() / 1000), long(delay.count() % 1000) * 1'000'000};
    // Relative and without an interval, so it fires once; it replaces whatever deadline the timer
    // had.
    pw_loop_update_timer(pw_thread_loop_get_loop(loop_), timer_, &soon, nullptr, false);
    timerDue_ = monotonicNanoseconds() + std::chrono::nanoseconds(delay).count();
}

void PipeWirePortLinks::updateSoon() {
    if (timer_ == nullptr)
        return;
    // A nanosecond is the loop's next turn; a retry due later is served by it too (every
    // reconcile makes the failed links again).
    timespec now{0, 1};
    // A timespec of all zeros would disarm the timer instead of firing it, hence the one
    // nanosecond.
    pw_loop_update_timer(pw_thread_loop_get_loop(loop_), timer_, &now, nullptr, false);
    timerDue_ = monotonicNanoseconds();
}

void PipeWirePortLinks::updateAt(std::int64_t at) {
    // Zero means not armed and has to be tested apart, as it would otherwise count as a deadline
    // earlier than `at`.
    if (timer_ == nullptr || (timerDue_ != 0 && timerDue_ <= at))
        return;
    timespec due{std::time_t(at / 1'000'000'000), long(at % 1'000'000'000)};
    // Absolute here, unlike the other two: `at` is a point on the monotonic clock. 2,500,000,000
    // becomes 2 s and 500,000,000 ns.
    pw_loop_update_timer(pw_thread_loop_get_loop(loop_), timer_, &due, nullptr, true);
    timerDue_ = at;
}

void PipeWirePortLinks::clear() {
    // The timer, the retry count and the logged refusals stay as they are, so a retry already
    // armed still fires.
    links_.clear();
}

std::set<PipeWirePortLinks::Ends> PipeWirePortLinks::confirmed() const {
    std::set<Ends> confirmed;
    for (const auto& [ends, link] : links_)
        if (link->bound && !link->failed)
            confirmed.insert(ends);
    return confirmed;
}

std::set<PipeWirePortLinks::Ends> PipeWirePortLinks::active() const {
    std::set<Ends> active;
    for (const auto& [ends, link] : links_)
        if (link->bound && link->active && !link->failed)
            active.insert(ends);
    return active;
}

// Not const, since it may arm the timer for the earliest link still settling. With `nanoseconds`
// 50 and `now` 100, a link active since 40 is due at 90 and returned; one active since 70 is due
// at 120, so the timer is set for 120.
std::set<PipeWirePortLinks::Ends> PipeWirePortLinks::activeFor(std::int64_t nanoseconds,
                                                               std::int64_t now) {
    std::set<Ends> settled;
    std::int64_t next = 0;
    for (const auto& [ends, link] : links_) {
        if (!link->bound || !link->active || link->failed)
            continue;
        if (const auto at = link->activeSince + nanoseconds; at <= now)
            settled.insert(ends);
        else if (next == 0 || at < next)
            next = at;
    }
    if (next != 0)
        updateAt(next);
    return settled;
}

std::set<PipeWirePortLinks::Ends> PipeWirePortLinks::made() const {
    std::set<Ends> made;
    for (const auto& [ends, link] : links_)
        if (!link->failed)
            made.insert(ends);
    return made;
}

void PipeWirePortLinks::reconcile(const std::set<Ends>& wanted) {
    // Tested before the loop below erases the failed links, which are the only sign that the last
    // attempt failed. An empty map resets the delay too.
    if (std::none_of(links_.begin(), links_.end(), [](const auto& l) { return l.second->failed; }))
        failedRetries_ = 0;
    // A link no longer wanted is forgotten here, so its refusal is logged afresh if it is wanted
    // again later.
    std::erase_if(refusalsLogged_, [&](const Ends& ends) { return wanted.count(ends) == 0; });
    for (auto it = links_.begin(); it != links_.end();) {
        // A failed link goes even while wanted: its absence from the map is what makes the last
        // loop create it again.
        if (wanted.count(it->first) == 0 || it->second->failed)
            it = links_.erase(it);
        else
            ++it;
    }
    // Checked after the erasing, so unwanted links are dropped even when the core is gone.
    if (core_ == nullptr || (coreAlive_ && !coreAlive_()))
        return;
    // Listeners keep a pointer to this table, so it is static and shared by all links; which link
    // is meant comes from `data`.
    static const pw_proxy_events events = [] {
        pw_proxy_events e{};
        e.version = PW_VERSION_PROXY_EVENTS;
        e.bound = [](void* data, std::uint32_t) {
            auto* link = static_cast<Link*>(data);
            link->bound = true;
            link->owner->updateSoon();
        };
        e.removed = [](void* data) {
            auto* link = static_cast<Link*>(data);
            // Only marked, not erased: erasing would destroy the proxy whose event is still
            // running.
            link->failed = true;
            link->owner->retrySoon();
        };
        e.error = [](void* data, int, int res, const char* message) {
            auto* link = static_cast<Link*>(data);
            link->failed = true;
            link->owner->retrySoon();
            // Once while it is wanted, not on every retry.
            if (link->owner->refusalsLogged_.insert(link->ends).second)
                linkLog().error("PipeWire refused a link ({}): {}", res,
                                message != nullptr ? message : "");
        };
        return e;
    }();
    static const pw_link_events linkEvents = [] {
        pw_link_events e{};
        e.version = PW_VERSION_LINK_EVENTS;
        e.info = [](void* data, const pw_link_info* info) {
            auto* link = static_cast<Link*>(data);
            if (info == nullptr || (info->change_mask & PW_LINK_CHANGE_MASK_STATE) == 0)
                return;
            const bool active = info->state == PW_LINK_STATE_ACTIVE;
            // A repeated state must not restart `activeSince`, or the link would seem to settle
            // later than it did.
            if (active == link->active)
                return;
            link->active = active;
            link->activeSince = active ? monotonicNanoseconds() : 0;
            link->owner->updateSoon();
        };
        return e;
    }();
    for (const auto& ends : wanted) {
        if (links_.count(ends) != 0)
            continue;
        pw_properties* props = pw_properties_new(PW_KEY_OBJECT_LINGER, "false", nullptr);
        pw_properties_setf(props, PW_KEY_LINK_OUTPUT_NODE, "%u", ends.outputNode);
        // A port id no object has (ids count up from 0): refused as a port that went.
        const std::uint32_t outputPort = refuse_ && refuse_(ends) ? 0x7ffffff0u : ends.outputPort;
        pw_properties_setf(props, PW_KEY_LINK_OUTPUT_PORT, "%u", outputPort);
        pw_properties_setf(props, PW_KEY_LINK_INPUT_NODE, "%u", ends.inputNode);
        pw_properties_setf(props, PW_KEY_LINK_INPUT_PORT, "%u", ends.inputPort);
        auto* proxy = static_cast<pw_proxy*>(pw_core_create_object(
            core_, "link-factory", PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, &props->dict, 0));
        // The call above only borrowed the dictionary, so the properties are freed on success and
        // failure alike.
        pw_properties_free(props);
        // No entry is kept, so the next reconcile() tries this link again.
        if (proxy == nullptr)
            continue;
        auto link = std::make_unique<Link>();
        link->owner = this;
        link->ends = ends;
        link->proxy = proxy;
        pw_proxy_add_listener(proxy, &link->hook, &events, link.get());
        pw_link_add_listener(reinterpret_cast<pw_link*>(proxy), &link->linkHook, &linkEvents,
                             link.get());
        // Moving the pointer leaves the Link at the address the listeners were given.
        links_.emplace(ends, std::move(link));
    }
}

} // namespace tavrin::platform::audio::pipewire
