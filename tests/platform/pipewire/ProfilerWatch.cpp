#include "platform/pipewire/ProfilerWatch.h"

#include "platform/pipewire/PipeWireTestSession.h"
#include "platform/pipewire/ReferencePath.h"

#include <algorithm>
#include <ctime>
#include <pipewire/extensions/profiler.h>
#include <pipewire/impl.h>
#include <pipewire/pipewire.h>
#include <set>
#include <spa/param/profiler.h>
#include <spa/pod/iter.h>
#include <spa/pod/parser.h>
#include <spa/utils/string.h>

namespace tavrin::test {

namespace {

/// What is kept: a minute of every driver's cycles.
constexpr std::int64_t kKeptNanoseconds = 60'000'000'000;
/// Past so many quanta late a driver's cycle is a driver that stopped and began again, not a
/// timer the machine woke late.
constexpr std::int64_t kDriverLateQuanta = 4;

bool ordered(std::int64_t a, std::int64_t b) {
    return a > 0 && b >= a;
}

} // namespace

std::int64_t monotonicNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

bool driverToldLate(const ProfiledCycle& cycle) {
    std::optional<std::int64_t> first;
    for (const auto& node : cycle.nodes)
        if (node.status != kNodeNotTriggered && node.signal >= cycle.start)
            first = std::min(first.value_or(node.signal), node.signal);
    return first && *first - cycle.start >= cycle.quantum / 2;
}

bool driverCaughtUpWithin(const std::vector<ProfiledCycle>& cycles, std::int64_t from,
                          std::int64_t to) {
    for (std::size_t i = 0; i + 1 < cycles.size(); ++i) {
        const auto& last = cycles[i];
        const auto& next = cycles[i + 1];
        if (last.position >= from && next.position <= to && next.position > last.position &&
            next.start - last.start < last.quantum / 2)
            return true;
    }
    return false;
}

Lateness latenessOf(const ProfiledNode& node, const ProfiledCycle& cycle,
                    const ProfiledNode* next) {
    const std::int64_t end = cycle.start + cycle.quantum;
    // Times of an earlier cycle: the node was not told to run in this one.
    if (node.status == kNodeNotTriggered || node.signal < cycle.start)
        return Lateness::onTime;
    if (node.status == kNodeTriggered || !ordered(node.signal, node.awake))
        // Told to run and never woken: the machine's when it had half a cycle or more; told
        // later, a node before it was slow, and that node's own lateness says whose.
        return end - node.signal >= cycle.quantum / 2 ? Lateness::machine : Lateness::onTime;
    if (node.awake - node.signal > cycle.quantum)
        return Lateness::machine;
    const bool finished = node.status == kNodeFinished && ordered(node.awake, node.finish);
    if (finished && node.finish - node.awake > cycle.quantum)
        return Lateness::own;
    // Woken only after the cycle had ended, told with half of it or more left: not woken in
    // it (a busy daemon's profiler reads a node's times after its cycle).
    if (node.awake > end && end - node.signal >= cycle.quantum / 2)
        return Lateness::machine;
    if (finished)
        return Lateness::onTime;
    // Awake and not finished when the cycle ended, told to run in its last half: a node
    // before it was slow (an aggregate told to run once a player the machine woke late was
    // done), and that node's lateness says whose.
    if (end - node.signal < cycle.quantum / 2)
        return Lateness::onTime;
    // Told earlier: how long that run lasted shows in the next cycle, where it finished. Not
    // known, it is not shown to be the machine's.
    if (next == nullptr || next->awake != node.awake || !ordered(node.awake, next->finish))
        return Lateness::own;
    return next->finish - node.awake > cycle.quantum ? Lateness::own : Lateness::machine;
}

namespace {

/// A thread of the test's own: a node of its players, listeners or reference paths, each on
/// a connection of its own, or a sink of its session.
bool ofTheTest(const std::string& name) {
    return name.rfind("tavrin-test-", 0) == 0;
}

/// Whether `node` woke a quarter of `cycle` or more after it was told to run in it.
bool heldUp(const ProfiledNode& node, const ProfiledCycle& cycle) {
    return node.status >= kNodeAwake && node.signal >= cycle.start &&
           ordered(node.signal, node.awake) && node.awake - node.signal >= cycle.quantum / 4;
}

/// Whether a node of the test's own other than `node` waited at least half as long as `node`
/// did for its wake, at the same moment, in `cycle`.
bool heldUpBeside(const ProfiledNode& node, const ProfiledCycle& cycle) {
    for (const auto& other : cycle.nodes) {
        if (other.id == node.id || !ofTheTest(other.name) || !heldUp(other, cycle))
            continue;
        const std::int64_t together =
            std::min(node.awake, other.awake) - std::max(node.signal, other.signal);
        if (2 * together >= node.awake - node.signal)
            return true;
    }
    return false;
}

} // namespace

MachineDelays machineDelays(const std::vector<ProfiledCycle>& cycles, std::int64_t from,
                            std::size_t blocks, std::int64_t blockNanoseconds,
                            const BlockOf& placed) {
    MachineDelays delays;
    delays.blocks.assign(blocks, false);
    delays.driverLate.assign(blocks, false);
    const std::int64_t to = from + std::int64_t(blocks) * blockNanoseconds;
    const auto blockOf = [&](const ProfiledCycle& cycle) -> std::optional<std::size_t> {
        if (placed)
            if (const auto block = placed(cycle))
                return *block < blocks ? block : std::nullopt;
        if (cycle.start < from || cycle.start >= to || blockNanoseconds <= 0)
            return std::nullopt;
        return std::size_t((cycle.start - from) / blockNanoseconds);
    };
    std::map<std::string, std::set<std::int64_t>> lateCycles;
    std::map<std::string, std::size_t> driverCycles;
    std::map<std::string, std::string> driverOf;
    // Each driver's cycles in order, to find a node's next cycle.
    std::map<std::string, std::vector<const ProfiledCycle*>> byDriver;
    for (const auto& cycle : cycles)
        byDriver[cycle.driver].push_back(&cycle);
    for (auto& [driver, own] : byDriver) {
        std::stable_sort(own.begin(), own.end(),
                         [](const auto* a, const auto* b) { return a->start < b->start; });
        for (std::size_t c = 0; c < own.size(); ++c) {
            const auto& cycle = *own[c];
            const auto block = blockOf(cycle);
            if (!block)
                continue;
            ++driverCycles[driver];
            std::vector<const std::string*> late;
            bool slow = false;
            // The driver's own wake is the daemon's timer: begun well after it was due, or
            // cut short by the next cycle begun at once to catch up, the cycle is the
            // machine's whatever its followers did (a node the next cycle caught running
            // reads as slow by itself). A driver stopped for longer is not a late wake.
            const auto dueAfter = [](const ProfiledCycle& earlier, const ProfiledCycle& later) {
                return later.start - (earlier.start + earlier.quantum);
            };
            const bool wokeLate = c > 0 && dueAfter(*own[c - 1], cycle) > cycle.quantum &&
                                  dueAfter(*own[c - 1], cycle) <= kDriverLateQuanta * cycle.quantum;
            const bool cutShort =
                c + 1 < own.size() && own[c + 1]->start - cycle.start < cycle.quantum / 2;
            if (cycle.quantum > 0 && (wokeLate || cutShort))
                late.push_back(&cycle.driver);
            for (const auto& node : cycle.nodes) {
                const ProfiledNode* next = nullptr;
                if (c + 1 < own.size())
                    for (const auto& n : own[c + 1]->nodes)
                        if (n.id == node.id)
                            next = &n;
                auto lateness = latenessOf(node, cycle, next);
                if (lateness == Lateness::onTime && !ofTheTest(node.name) && heldUp(node, cycle) &&
                    heldUpBeside(node, cycle))
                    lateness = Lateness::machine;
                slow = slow || lateness == Lateness::own;
                if (lateness == Lateness::machine)
                    late.push_back(&node.name);
            }
            if ((slow && !(wokeLate || cutShort)) || late.empty())
                continue;
            for (const auto* name : late) {
                lateCycles[*name].insert(cycle.start);
                driverOf[*name] = driver;
            }
            // With a placement, only the driver whose frames were heard counts.
            const bool driverLate = cycle.quantum > 0 && (wokeLate || cutShort) &&
                                    (!placed || placed(cycle).has_value());
            for (std::size_t b = *block > 0 ? *block - 1 : 0; b <= *block + 1 && b < blocks; ++b) {
                delays.blocks[b] = true;
                delays.driverLate[b] = delays.driverLate[b] || driverLate;
            }
        }
    }
    for (const auto& [name, late] : lateCycles)
        delays.said += (delays.said.empty() ? "the machine did not run " : ", ") + name +
                       " in time in " + std::to_string(late.size()) + " of " +
                       std::to_string(driverCycles[driverOf[name]]) + " cycles";
    return delays;
}

BlockOf placedByPosition(std::vector<std::uint64_t> positions, std::string driver,
                         std::size_t blockFrames, std::uint32_t rate) {
    return [positions = std::move(positions), driver = std::move(driver), blockFrames,
            rate](const ProfiledCycle& cycle) -> std::optional<std::size_t> {
        if (positions.empty() || blockFrames == 0 || cycle.driver != driver || cycle.position < 0)
            return std::nullopt;
        const auto outside = positions.size() / blockFrames + 1;
        const auto position = std::uint64_t(cycle.position);
        // A listener hears a cycle's frames a cycle after it (the sink's monitor gives them
        // out once the sink has played them); two cycles either side of the stretch still
        // made or heard some of it.
        const auto slack = 2 * std::uint64_t(double(cycle.quantum) * double(rate) / 1e9 + 0.5);
        if (position + slack < positions.front() || position > positions.back() + slack)
            return outside;
        const auto frame = std::size_t(
            std::lower_bound(positions.begin(), positions.end(), position) - positions.begin());
        return std::min(frame, positions.size() - 1) / blockFrames;
    };
}

struct ProfilerWatch::Binding {
    ProfilerWatch* owner = nullptr;
    pw_registry* registry = nullptr;
    spa_hook registryHook{};
    pw_proxy* profiler = nullptr;
    spa_hook profilerHook{};
    pw_registry_events registryEvents{};
    pw_profiler_events profilerEvents{};
};

ProfilerWatch::ProfilerWatch()
    : session_(runnerSession().started)
    , connection_(std::make_unique<PipeWireTestSession>())
    , binding_(std::make_unique<Binding>()) {
    if (connection_->core == nullptr)
        return;
    auto& b = *binding_;
    b.owner = this;
    b.profilerEvents.version = PW_VERSION_PROFILER_EVENTS;
    b.profilerEvents.profile = [](void* data, const spa_pod* pod) {
        static_cast<Binding*>(data)->owner->heard(pod);
    };
    b.registryEvents.version = PW_VERSION_REGISTRY_EVENTS;
    b.registryEvents.global = [](void* data, std::uint32_t id, std::uint32_t, const char* type,
                                 std::uint32_t, const spa_dict* props) {
        auto& self = *static_cast<Binding*>(data);
        const std::string kind = type;
        if (kind == PW_TYPE_INTERFACE_Link || kind == PW_TYPE_INTERFACE_Node) {
            const auto value = [props](const char* key) {
                const char* v = props != nullptr ? spa_dict_lookup(props, key) : nullptr;
                return std::string(v != nullptr ? v : "?");
            };
            const std::string what =
                kind == PW_TYPE_INTERFACE_Link
                    ? "link " + std::to_string(id) + " (node " + value(PW_KEY_LINK_OUTPUT_NODE) +
                          " port " + value(PW_KEY_LINK_OUTPUT_PORT) + " -> node " +
                          value(PW_KEY_LINK_INPUT_NODE) + " port " + value(PW_KEY_LINK_INPUT_PORT) +
                          ")"
                    : "node " + std::to_string(id) + " (" + value(PW_KEY_NODE_NAME) + ")";
            std::optional<GraphChange::Ends> ends;
            if (std::uint32_t out = 0, in = 0;
                kind == PW_TYPE_INTERFACE_Link && props != nullptr &&
                spa_atou32(spa_dict_lookup(props, PW_KEY_LINK_OUTPUT_NODE), &out, 10) &&
                spa_atou32(spa_dict_lookup(props, PW_KEY_LINK_INPUT_NODE), &in, 10))
                ends = GraphChange::Ends{out, in};
            std::lock_guard lock(self.owner->mutex_);
            const GraphChange change{monotonicNow(), true, id, what, ends};
            self.owner->known_[id] = change;
            self.owner->changes_.push_back(change);
            return;
        }
        if (self.profiler != nullptr || kind != PW_TYPE_INTERFACE_Profiler)
            return;
        self.profiler = static_cast<pw_proxy*>(pw_registry_bind(
            self.registry, id, PW_TYPE_INTERFACE_Profiler, PW_VERSION_PROFILER, 0));
        if (self.profiler != nullptr)
            pw_profiler_add_listener(reinterpret_cast<pw_profiler*>(self.profiler),
                                     &self.profilerHook, &self.profilerEvents, &self);
    };
    b.registryEvents.global_remove = [](void* data, std::uint32_t id) {
        auto& self = *static_cast<Binding*>(data);
        std::lock_guard lock(self.owner->mutex_);
        const auto known = self.owner->known_.find(id);
        if (known == self.owner->known_.end())
            return;
        auto gone = std::move(known->second);
        self.owner->known_.erase(known);
        gone.at = monotonicNow();
        gone.added = false;
        self.owner->changes_.push_back(std::move(gone));
    };
    pw_thread_loop_lock(connection_->loop);
    // The profiler's messages need its protocol on this side too.
    pw_context_load_module(connection_->context, PW_EXTENSION_MODULE_PROFILER, nullptr, nullptr);
    b.registry = pw_core_get_registry(connection_->core, PW_VERSION_REGISTRY, 0);
    if (b.registry != nullptr)
        pw_registry_add_listener(b.registry, &b.registryHook, &b.registryEvents, &b);
    pw_thread_loop_unlock(connection_->loop);
}

ProfilerWatch::~ProfilerWatch() {
    if (connection_->core != nullptr) {
        pw_thread_loop_lock(connection_->loop);
        if (binding_->profiler != nullptr) {
            spa_hook_remove(&binding_->profilerHook);
            pw_proxy_destroy(binding_->profiler);
        }
        if (binding_->registry != nullptr) {
            spa_hook_remove(&binding_->registryHook);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(binding_->registry));
        }
        pw_thread_loop_unlock(connection_->loop);
    }
    connection_.reset();
}

bool ProfilerWatch::bound() const {
    std::lock_guard lock(mutex_);
    return !cycles_.empty();
}

bool ProfilerWatch::current() const {
    return runnerSession().started == session_;
}

std::vector<ProfiledCycle> ProfilerWatch::cycles(std::int64_t from, std::int64_t to) const {
    std::lock_guard lock(mutex_);
    std::vector<ProfiledCycle> out;
    for (const auto& cycle : cycles_)
        if (cycle.start >= from && cycle.start < to)
            out.push_back(cycle);
    return out;
}

std::vector<GraphChange> ProfilerWatch::changes(std::int64_t from, std::int64_t to) const {
    std::lock_guard lock(mutex_);
    std::vector<GraphChange> out;
    for (const auto& change : changes_)
        if (change.at >= from && change.at < to)
            out.push_back(change);
    return out;
}

std::vector<platform::audio::pipewire::TracedCycle> ProfilerWatch::traced(std::int64_t from,
                                                                          std::int64_t to) const {
    std::vector<platform::audio::pipewire::TracedCycle> out;
    std::int64_t until = 0;
    {
        std::lock_guard lock(mutex_);
        for (const auto& cycle : traced_)
            if (cycle.nsec >= from && cycle.nsec < to)
                out.push_back(cycle);
        until = tracedUntil_;
    }
    for (const auto& cycle :
         platform::audio::pipewire::CycleTrace::shared().between(std::max(from, until), to))
        out.push_back(cycle);
    return out;
}

bool ProfilerWatch::heardPast(std::int64_t at) const {
    std::lock_guard lock(mutex_);
    return std::any_of(cycles_.begin(), cycles_.end(),
                       [&](const ProfiledCycle& c) { return c.start >= at; });
}

namespace {

/// One driver's cycle from one profiler object; false when it names no cycle.
bool parseCycle(const spa_pod* object, ProfiledCycle& cycle) {
    if (!spa_pod_is_object_type(object, SPA_TYPE_OBJECT_Profiler))
        return false;
    const auto* body = reinterpret_cast<const spa_pod_object*>(object);
    const spa_pod_prop* prop = nullptr;
    bool timed = false;
    SPA_POD_OBJECT_FOREACH(body, prop) {
        spa_pod_parser parser;
        spa_pod_frame frame;
        spa_pod_parser_pod(&parser, &prop->value);
        if (spa_pod_parser_push_struct(&parser, &frame) < 0)
            continue;
        switch (prop->key) {
        case SPA_PROFILER_clock: {
            std::int32_t flags = 0, id = 0;
            const char* name = nullptr;
            std::int64_t nsec = 0, position = 0, duration = 0;
            spa_fraction rate{0, 0};
            if (spa_pod_parser_get(&parser, SPA_POD_Int(&flags), SPA_POD_Int(&id),
                                   SPA_POD_String(&name), SPA_POD_Long(&nsec),
                                   SPA_POD_Fraction(&rate), SPA_POD_Long(&position),
                                   SPA_POD_Long(&duration), nullptr) >= 0 &&
                rate.denom != 0) {
                cycle.quantum = duration * 1'000'000'000 * rate.num / rate.denom;
                cycle.position = position;
            }
            break;
        }
        case SPA_PROFILER_driverBlock:
        case SPA_PROFILER_followerBlock: {
            ProfiledNode node;
            std::int32_t id = 0;
            const char* name = nullptr;
            std::int64_t previous = 0;
            if (spa_pod_parser_get(&parser, SPA_POD_Int(&id), SPA_POD_String(&name),
                                   SPA_POD_Long(&previous), SPA_POD_Long(&node.signal),
                                   SPA_POD_Long(&node.awake), SPA_POD_Long(&node.finish),
                                   SPA_POD_Int(&node.status), nullptr) < 0)
                break;
            node.id = std::uint32_t(id);
            node.name = name != nullptr ? name : "";
            if (prop->key == SPA_PROFILER_driverBlock) {
                cycle.driver = node.name;
                cycle.driverId = node.id;
                cycle.start = node.signal;
                timed = true;
            } else {
                cycle.nodes.push_back(std::move(node));
            }
            break;
        }
        default:
            break;
        }
    }
    return timed;
}

} // namespace

void ProfilerWatch::heard(const spa_pod* pod) {
    std::vector<ProfiledCycle> got;
    const auto one = [&](const spa_pod* object) {
        ProfiledCycle cycle;
        // The reference sink's cycles are judged by the reference path's own sound.
        if (parseCycle(object, cycle) && cycle.driver != kReferenceNode)
            got.push_back(std::move(cycle));
    };
    if (spa_pod_is_struct(pod)) {
        const void* body = SPA_POD_BODY_CONST(pod);
        const std::uint32_t size = SPA_POD_BODY_SIZE(pod);
        for (auto* child = static_cast<const spa_pod*>(body); spa_pod_is_inside(body, size, child);
             child = static_cast<const spa_pod*>(spa_pod_next(child)))
            one(child);
    } else {
        one(pod);
    }
    // Tavrin's traced cycles, every fifth of a second, up to 100 ms ago: a cycle's records
    // are all written by then.
    std::vector<platform::audio::pipewire::TracedCycle> traced;
    std::int64_t tracedUntil = 0;
    if (const auto now = monotonicNow(); now - tracedUntil_ >= 200'000'000) {
        tracedUntil = now - 100'000'000;
        traced = platform::audio::pipewire::CycleTrace::shared().between(
            std::max(tracedUntil_, now - kKeptNanoseconds), tracedUntil);
    }
    std::lock_guard lock(mutex_);
    if (tracedUntil != 0) {
        traced_.insert(traced_.end(), traced.begin(), traced.end());
        tracedUntil_ = tracedUntil;
        while (!traced_.empty() && tracedUntil - traced_.front().nsec > kKeptNanoseconds)
            traced_.pop_front();
    }
    for (auto& cycle : got)
        cycles_.push_back(std::move(cycle));
    while (!cycles_.empty() && cycles_.back().start - cycles_.front().start > kKeptNanoseconds)
        cycles_.pop_front();
    while (!changes_.empty() && !cycles_.empty() && changes_.front().at < cycles_.front().start)
        changes_.pop_front();
}

ProfilerWatch& sharedProfiler() {
    static std::unique_ptr<ProfilerWatch> watch;
    if (!watch || !watch->current()) {
        watch.reset();
        watch = std::make_unique<ProfilerWatch>();
    }
    return *watch;
}

} // namespace tavrin::test
