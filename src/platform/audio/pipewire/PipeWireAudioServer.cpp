#include "platform/audio/pipewire/PipeWireAudioServer.h"

#include "platform/audio/pipewire/IOProcTarget.h"
#include "platform/audio/pipewire/LogOnce.h"
#include "platform/audio/pipewire/PipeWireDefaultOutputGuard.h"
#include "platform/audio/pipewire/PipeWireDeviceReading.h"
#include "platform/audio/pipewire/PipeWireMachineControl.h"
#include "platform/audio/pipewire/PipeWireProcesses.h"
#include "platform/audio/pipewire/PipeWireSessionManagerKeys.h"
#include "platform/audio/pipewire/PipeWireTaps.h"
#include "platform/audio/pipewire/PipeWireText.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/log/Log.h"
#include "platform/permissions/Permissions.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <pipewire/keys.h>
#include <pipewire/pipewire.h>
#include <set>
#include <spa/param/audio/raw.h>
#include <spa/utils/defs.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace tavrin::platform::audio::pipewire {

namespace {

const log::Logger& serverLog() {
    static const auto logger = log::makeLogger("pipewire");
    return logger;
}

constexpr const char* kDefaultSinkKey = "default.audio.sink";
constexpr const char* kDefaultSourceKey = "default.audio.source";
constexpr const char* kConfiguredSinkKey = "default.configured.audio.sink";
/// Where a copy of a node of Tavrin's, under its UID, keeps the name the server holds.
constexpr const char* kHeldNodeNameKey = "tavrin.held-node-name";
constexpr const char* kConfiguredSourceKey = "default.configured.audio.source";

StreamConfiguration interleaved(std::uint32_t channels) {
    StreamConfiguration c;
    if (channels > 0)
        c.bufferChannels = {channels};
    return c;
}

struct Listener {
    AudioObjectID object;
    PropertyAddress address;
    std::shared_ptr<dispatch::SerialQueue> queue;
    PropertyListenerBlock block;
};

// Where a device's volume lives: its card's active route, or the node's Props.
struct VolumeSource {
    std::uint32_t deviceID = 0;
    std::optional<DeviceRoute> route;
    std::uint32_t nodeID = 0;
    VolumeState state;
};

/// A property of a node without a copy (placing the nodes reads a few of each, every
/// rebuild); empty when unset.
const std::string& propertyOf(const GraphNode& node, const char* key) {
    static const std::string none;
    const auto it = node.props.find(key);
    return it == node.props.end() ? none : it->second;
}

/// The card's active route for the node on one side (card.profile.device and direction
/// match); null without a card or a route.
const DeviceRoute* activeRoute(const GraphDevice* card, const GraphNode& node,
                               std::uint32_t scope) {
    if (card == nullptr)
        return nullptr;
    const auto profileDevice = node.property("card.profile.device");
    if (profileDevice.empty())
        return nullptr;
    const auto index = std::int32_t(std::strtol(profileDevice.c_str(), nullptr, 10));
    const std::uint32_t direction =
        scope == kScopeOutput ? SPA_DIRECTION_OUTPUT : SPA_DIRECTION_INPUT;
    const DeviceRoute* found = nullptr;
    for (const auto& r : card->routes)
        if (r.device == index && r.direction == direction)
            found = &r;
    return found;
}

/// One side's volume: its card route's, else the node's own (one for both sides of a
/// duplex node, as the desktop's settings show it); nothing when neither has one.
std::optional<VolumeSource> volumeSource(const GraphDevice* card, const GraphNode& node,
                                         std::uint32_t scope) {
    VolumeSource source;
    if (const DeviceRoute* route = activeRoute(card, node, scope);
        route != nullptr && route->hasProps) {
        source.deviceID = card->id;
        source.route = *route;
        source.state = route->volume;
    } else if (node.hasProps) {
        source.nodeID = node.id;
        source.state = node.volume;
    } else {
        return std::nullopt;
    }
    return source;
}

/// The graph's allowed rates the node's formats take, each a single-value range; the
/// `rate` it runs at when none is.
std::vector<ValueRange> offeredRates(const GraphNode& node, const GraphClock& clock, double rate) {
    std::vector<ValueRange> rates;
    for (const double r : clock.allowedRates)
        if (r > 0 && r <= kMaximumRate && rateOffered(node, r))
            rates.push_back({r, r});
    if (rates.empty())
        rates.push_back({rate, rate});
    return rates;
}

/// The name a device shows: the node's description, else its nick, else its name.
std::string displayName(const GraphNode& node) {
    for (const char* key : {PW_KEY_NODE_DESCRIPTION, PW_KEY_NODE_NICK, PW_KEY_NODE_NAME})
        if (auto name = sanitizeOutsideText(node.property(key)); !name.empty())
            return name;
    return {};
}

} // namespace

struct PipeWireAudioServer::Impl {
    std::unique_ptr<PipeWireConnection> connection;
    std::unique_ptr<PipeWireGraph> graph;

    // One rebuild at a time: a snapshot is read and applied as one step.
    std::mutex rebuildMutex;
    // The mirror as the last rebuild applied it; guarded by rebuildMutex.
    GraphSnapshot view;
    mutable std::mutex mutex;
    // Guarded by mutex.
    struct Object {
        std::uint32_t classCode = 0;
        DevicePropertyTable properties;
        DeviceNode node;
        std::vector<AudioObjectID> streams;
        /// By scope: a duplex node has one for each side.
        std::map<std::uint32_t, VolumeSource> volumes;
        std::uint32_t scope = kScopeOutput;
    };
    std::map<AudioObjectID, Object> objects;
    std::vector<Listener> listeners;
    // Views of the graph applied so far; each one wakes those waiting for a node.
    std::uint64_t applied = 0;
    std::condition_variable appliedChange;
    AudioObjectID nextID = 2;
    static constexpr std::chrono::nanoseconds kCoalesce{std::chrono::milliseconds(4)};
    static constexpr std::chrono::nanoseconds kBusySpacing{std::chrono::milliseconds(40)};
    std::chrono::steady_clock::time_point lastPublished{}; // loop side
    // (connection generation, node serial) -> device id.
    std::map<std::pair<std::uint64_t, std::uint64_t>, AudioObjectID> deviceIDs;
    // (connection generation, node name) -> device id, for the extension's own devices.
    std::map<std::pair<std::uint64_t, std::string>, AudioObjectID> ownIDs;
    std::map<AudioObjectID, std::vector<AudioObjectID>> streamIDs;
    std::set<std::pair<std::uint64_t, std::uint64_t>> refusedNodes;
    LogOnce refusalsLogged;
    // Tavrin's own choice of the output for alerts, by node name (PipeWire has none).
    std::string systemOutputName;
    DeviceExtension* extension = nullptr;
    // Quanta Tavrin asked for its own streams on a device ('fsiz' writes), by node name.
    std::map<std::string, std::uint32_t> requestedQuanta;
    // The graph's clock as last applied.
    double graphRate = 0, graphQuantum = 0, graphMinimumQuantum = 0, graphMaximumQuantum = 0;
    // Process objects: (generation, pid, start time) -> id, and what each one is now.
    std::map<std::tuple<std::uint64_t, std::int32_t, std::uint64_t>, AudioObjectID> processIDs;
    std::map<AudioObjectID, ProcessReading> processes;
    CachedProcessFacts facts{ProcessFacts::kernel()};
    // What was decided of the PulseAudio clients' claims, while they live.
    ClaimVerdicts claimVerdicts;
    // The stream side's own objects (taps, aggregates).
    std::map<AudioObjectID, Object> ownObjects;
    // Hears every change of the graph on the loop thread (the stream side's links).
    // Guarded by the loop's lock: every call of it holds that lock, and so does a change.
    std::function<void(const GraphSnapshot&)> observer;

    /// Applies the mirror as it is now, then runs `then` on the view it applied (still
    /// one step with it). Remakes only what changed since the last rebuild, or every
    /// object when `everything` (a change of Tavrin's own: a write, the extension, the
    /// stream side's objects).
    void rebuild(bool everything = true,
                 const std::function<void(const GraphSnapshot&)>& then = nullptr);
    /// The observer hears `view`; the loop's lock is held.
    void tellObserver(const GraphSnapshot& view);
    /// A change of the mirror: on the loop thread it waits for the burst to end (kCoalesce;
    /// kBusySpacing after the last one while changes keep coming), elsewhere (a write of the
    /// caller's) it is applied at once.
    void graphChanged();
    void publish();
    static void onCoalesced(void* data, std::uint64_t expirations);
    PipeWireAudioServer* owner = nullptr;
    // Loop side: the timer that ends a burst, and whether one is pending.
    spa_source* coalesce = nullptr;
    bool changePending = false;
    // The process objects' ids in the order 'prs#' lists them.
    std::vector<AudioObjectID> processList;
    // The extension's own devices as last read, by node name.
    std::map<std::string, OwnDevice> lastOwnDevices;
    // Tests: hears each device made (not carried over), under the lock.
    std::function<void(const std::string& nodeName)> deviceMadeHook;

    /// The table one apply() builds: its objects, those carried over from the current
    /// table unchanged (nothing to compare), the names of its devices and the nodes
    /// refused; `remade`: the nodes to read again (all when unset).
    struct NextTable {
        std::map<AudioObjectID, Object> objects;
        std::set<AudioObjectID> kept;
        /// By the name PipeWire knows each by (DeviceNode::pipewireName()).
        std::map<std::string, AudioObjectID> byName;
        std::set<std::pair<std::uint64_t, std::uint64_t>> refused;
        std::optional<std::set<std::uint32_t>> remade;

        bool remakes(std::uint32_t node) const { return !remade || remade->count(node) > 0; }
    };
    void apply(const GraphSnapshot& snapshot, GraphChanges changes);
    std::map<std::string, OwnDevice> ownDevicesLocked(const GraphSnapshot& snapshot) const;
    static std::optional<std::set<std::uint32_t>> nodesToRemake(const GraphSnapshot& snapshot,
                                                                const GraphChanges& changes);
    void placeDevices(const GraphSnapshot& snapshot, const std::map<std::string, OwnDevice>& own,
                      NextTable& next);
    void placeDevice(const GraphSnapshot& snapshot, const GraphNode& node, bool owned, bool remake,
                     NextTable& next);
    /// Carries the current device `id` and its streams over; false when there is none.
    bool keepDevice(AudioObjectID id, NextTable& next);
    AudioObjectID ownIDFor(const GraphSnapshot& snapshot, const GraphNode& node);
    void forgetGoneDevicesLocked(const std::map<AudioObjectID, Object>& next);
    Object makeSystem(const GraphSnapshot& snapshot, const GraphChanges& changes, NextTable& next);
    void addProcesses(const GraphSnapshot& snapshot, std::map<AudioObjectID, Object>& next);
    void keepProcesses(NextTable& next);
    void replaceObjectsLocked(NextTable next);
    void notifyLocked(AudioObjectID object, const PropertyAddress& address);
    AudioObjectID idForLocked(const GraphSnapshot& snapshot, const GraphNode& node);
    Object makeDevice(const GraphSnapshot& snapshot, const GraphNode& node,
                      const NodeReading& reading, AudioObjectID id);
    OSStatus setDefaultLocked(std::unique_lock<std::mutex>& lock, const PropertyAddress& address,
                              const PropertyValue& value);
    OSStatus setVolumeLocked(std::unique_lock<std::mutex>& lock, AudioObjectID object,
                             const PropertyAddress& address, const PropertyValue& value);
    OSStatus setCoreProperty(std::unique_lock<std::mutex>& lock, AudioObjectID object,
                             const Object& target, const PropertyAddress& address,
                             const PropertyValue& value);
};

void PipeWireAudioServer::Impl::rebuild(bool everything,
                                        const std::function<void(const GraphSnapshot&)>& then) {
    std::lock_guard rebuilding(rebuildMutex);
    GraphChanges changes;
    graph->update(view, changes);
    changes.everything = changes.everything || everything;
    apply(view, std::move(changes));
    {
        std::lock_guard lock(mutex);
        ++applied;
    }
    appliedChange.notify_all();
    if (then)
        then(view);
}

void PipeWireAudioServer::Impl::graphChanged() {
    if (coalesce == nullptr || !pw_thread_loop_in_thread(connection->threadLoop())) {
        publish();
        return;
    }
    // A busy desktop sends its registry in bursts (a node, its ports, their params):
    // one rebuild for the burst, not one per global. The timer is not pushed back by
    // later events, so no change waits longer than kCoalesce.
    if (changePending)
        return;
    changePending = true;
    // While changes keep coming (a client churning nodes), rebuilds are spaced by
    // kBusySpacing: the graph is shown at most that late, and costs a bounded rate.
    const auto now = std::chrono::steady_clock::now();
    auto wait = std::max<std::chrono::nanoseconds>(kCoalesce, lastPublished + kBusySpacing - now);
    timespec soon{std::time_t(wait.count() / 1'000'000'000), long(wait.count() % 1'000'000'000)};
    pw_loop_update_timer(connection->loop(), coalesce, &soon, nullptr, false);
}

void PipeWireAudioServer::Impl::onCoalesced(void* data, std::uint64_t) {
    auto& self = *static_cast<Impl*>(data);
    self.changePending = false;
    self.lastPublished = std::chrono::steady_clock::now();
    self.publish();
}

void PipeWireAudioServer::Impl::publish() {
    if (pw_thread_loop_in_thread(connection->threadLoop())) {
        // The loop's lock is held from before the rebuild read the mirror: the observer
        // acts on the view just applied, which nothing newer has overtaken, without
        // another copy of the graph. A write from another thread meanwhile publishes
        // its own view after this one.
        rebuild(false, [this](const GraphSnapshot& applied) { tellObserver(applied); });
    } else {
        rebuild(false);
        // The graph also changes from the caller's thread (a default written there):
        // the observer hears it with the loop's lock held all the same, which keeps it
        // from running on two threads at once and from being replaced meanwhile.
        PipeWireConnection::Lock loop(*connection);
        // The view the observer acts on is read here, under the loop's lock: one read
        // before it could be older than what the loop acted on meanwhile, and links
        // made from the newer view would be unmade from it.
        tellObserver(graph->snapshot());
    }
    // A new core may have come: the stream side starts again on it.
    owner->restartWake_.notify_one();
}

void PipeWireAudioServer::Impl::tellObserver(const GraphSnapshot& view) {
    if (observer)
        observer(view);
}

AudioObjectID PipeWireAudioServer::Impl::idForLocked(const GraphSnapshot& snapshot,
                                                     const GraphNode& node) {
    const auto key = std::make_pair(snapshot.generation, node.serial);
    if (const auto it = deviceIDs.find(key); it != deviceIDs.end())
        return it->second;
    const AudioObjectID id = nextID++;
    deviceIDs[key] = id;
    return id;
}

PipeWireAudioServer::Impl::Object
PipeWireAudioServer::Impl::makeDevice(const GraphSnapshot& snapshot, const GraphNode& node,
                                      const NodeReading& reading, AudioObjectID id) {
    Object device;
    device.classCode = kClassDevice;
    const auto& clock = snapshot.clock;
    const GraphDevice* card = cardOf(snapshot, node);
    const bool output = reading.outputChannels > 0;
    // A duplex node is an output first (the engine plays there) and an input as well.
    device.scope = output ? kScopeOutput : kScopeInput;
    const DeviceRoute* route = activeRoute(card, node, device.scope);

    auto& p = device.properties;
    const auto define = [&](PropertyAddress address, PropertyValue value, bool settable = false) {
        p[address] = DeviceProperty{std::move(value), settable};
    };
    define(globalAddress(kPropertyClass), PropertyValue::u32(kClassDevice));
    const auto nodeName = node.property(PW_KEY_NODE_NAME);
    define(globalAddress(kPropertyName), PropertyValue::string(displayName(node)));
    const auto vendor =
        card != nullptr ? sanitizeOutsideText(card->property(PW_KEY_DEVICE_VENDOR_NAME)) : "";
    define(globalAddress(kPropertyManufacturer),
           vendor.empty() ? PropertyValue::null() : PropertyValue::string(vendor));
    define(globalAddress(kPropertyDeviceUID), PropertyValue::string(nodeName));
    define(globalAddress(kPropertyTransportType),
           PropertyValue::u32(transportOf(node, card, route)));
    // As ioProcTarget() decides: an IO proc on an output (the virtual device among them)
    // joins Tavrin's node group and runs in its driver's cycle; one on a mix device or a
    // source runs on that node's own driver.
    define(globalAddress(kPropertyClockDomain),
           PropertyValue::u32(output && !isMixDevice(nodeName) ? kTavrinClockDomain : 0));

    const double rate = node.runningFormat && node.runningFormat->rate > 0
                            ? double(node.runningFormat->rate)
                            : clock.effectiveRate();
    const auto rates = offeredRates(node, clock, rate);
    const double quantum = clock.effectiveQuantum();
    const auto requested = requestedQuanta.find(node.property(PW_KEY_NODE_NAME));
    const std::uint32_t frames =
        requested != requestedQuanta.end() ? requested->second : std::uint32_t(quantum);
    const auto latencyFrames = [&](const std::optional<NodeLatency>& l) {
        return l ? l->frames(rate, quantum) : std::uint32_t(0);
    };
    const auto safety =
        node.processLatency ? node.processLatency->frames(rate, quantum) : std::uint32_t(0);

    auto& streams = streamIDs[id];
    for (auto scope : {kScopeInput, kScopeOutput}) {
        const auto channels = scope == kScopeInput ? reading.inputChannels : reading.outputChannels;
        define({kPropertyStreamConfiguration, scope, kElementMain},
               PropertyValue::streamConfiguration(interleaved(channels)));
        const std::size_t slot = scope == kScopeInput ? 0 : 1;
        std::vector<AudioObjectID> scopeStreams;
        if (channels > 0) {
            if (streams.size() < 2)
                streams.resize(2, kUnknownObject);
            if (streams[slot] == kUnknownObject)
                streams[slot] = nextID++;
            scopeStreams.push_back(streams[slot]);
            device.streams.push_back(streams[slot]);
        }
        define({kPropertyStreams, scope, kElementMain}, PropertyValue::idList(scopeStreams));
        // Towards the hardware on the scope's own side: a duplex node has both.
        const auto& latency =
            scope == kScopeInput && reading.outputChannels > 0 ? node.captureLatency : node.latency;
        define({kPropertyLatency, scope, kElementMain},
               PropertyValue::u32(channels > 0 ? latencyFrames(latency) : 0));
        define({kPropertySafetyOffset, scope, kElementMain},
               PropertyValue::u32(channels > 0 ? safety : 0));
    }
    define(globalAddress(kPropertyNominalSampleRate), PropertyValue::f64(rate), true);
    define(globalAddress(kPropertyAvailableNominalSampleRates), PropertyValue::rangeList(rates));
    define(globalAddress(kPropertyBufferFrameSize), PropertyValue::u32(frames), true);
    define(globalAddress(kPropertyBufferFrameSizeRange),
           PropertyValue::rangeList({{clock.minimumQuantum, clock.maximumQuantum}}));
    // Nobody can take it (see setCoreProperty): not settable, so callers can tell.
    define(globalAddress(kPropertyHogMode), PropertyValue::i32(-1), false);
    if (output)
        define({kPropertyCanBeDefaultSystemDevice, kScopeOutput, kElementMain},
               PropertyValue::u32(1));

    // Each side's volume: its card route's, else the node's own (one for both sides of
    // a duplex node, as the desktop's settings show it).
    for (const auto scope : {kScopeOutput, kScopeInput}) {
        if ((scope == kScopeOutput ? reading.outputChannels : reading.inputChannels) == 0)
            continue;
        const auto source = volumeSource(card, node, scope);
        if (!source)
            continue;
        if (!source->state.channelVolumes.empty())
            define({kPropertyVolumeScalar, scope, kElementMain},
                   PropertyValue::f32(cubicVolumeFromLinear(source->state.channelVolumes)), true);
        if (source->state.mute)
            define({kPropertyMute, scope, kElementMain},
                   PropertyValue::u32(*source->state.mute ? 1 : 0), true);
        device.volumes[scope] = *source;
    }

    device.node.device = id;
    device.node.nodeName = nodeName;
    device.node.heldName = node.property(kHeldNodeNameKey);
    device.node.globalID = node.id;
    device.node.serial = node.serial;
    device.node.outputChannels = reading.outputChannels;
    device.node.inputChannels = reading.inputChannels;
    device.node.sampleRate = rate;
    device.node.bufferFrames = frames;
    if (extension != nullptr)
        extension->addProperties(node, p);
    return device;
}

void PipeWireAudioServer::Impl::apply(const GraphSnapshot& snapshot, GraphChanges changes) {
    std::lock_guard lock(mutex);
    // The extension tells of a change of its own devices with a refresh(), which reads
    // everything: only then are they asked for again.
    if (changes.everything)
        lastOwnDevices = ownDevicesLocked(snapshot);
    const auto& own = lastOwnDevices;
    graphRate = snapshot.clock.effectiveRate();
    graphQuantum = snapshot.clock.effectiveQuantum();
    graphMinimumQuantum = snapshot.clock.minimumQuantum;
    graphMaximumQuantum = snapshot.clock.maximumQuantum;
    NextTable next;
    next.remade = nodesToRemake(snapshot, changes);
    placeDevices(snapshot, own, next);
    // Only nodes that are still there stay refused: the set follows the graph.
    refusedNodes = std::move(next.refused);
    forgetGoneDevicesLocked(next.objects);
    next.objects[kSystemObject] = makeSystem(snapshot, changes, next);
    for (const auto& [id, object] : ownObjects)
        next.objects[id] = object;
    replaceObjectsLocked(std::move(next));
}

std::map<std::string, OwnDevice>
PipeWireAudioServer::Impl::ownDevicesLocked(const GraphSnapshot& snapshot) const {
    std::map<std::string, OwnDevice> own;
    // Like every device, they are gone while the daemon is.
    if (extension != nullptr && snapshot.connected)
        for (auto& d : extension->ownDevices())
            own[d.standIn.property(PW_KEY_NODE_NAME)] = std::move(d);
    return own;
}

std::optional<std::set<std::uint32_t>>
PipeWireAudioServer::Impl::nodesToRemake(const GraphSnapshot& snapshot,
                                         const GraphChanges& changes) {
    // The clock is in every device's rates and quanta.
    if (changes.everything || changes.clock)
        return std::nullopt;
    auto nodes = changes.nodes;
    if (changes.devices.empty())
        return nodes;
    // A card's routes and properties are its nodes' volume, maker and transport.
    for (const auto& [id, node] : snapshot.nodes) {
        const auto card = node.property(PW_KEY_DEVICE_ID);
        if (!card.empty() &&
            changes.devices.count(std::uint32_t(std::strtoul(card.c_str(), nullptr, 10))) > 0)
            nodes.insert(id);
    }
    return nodes;
}

void PipeWireAudioServer::Impl::placeDevices(const GraphSnapshot& snapshot,
                                             const std::map<std::string, OwnDevice>& own,
                                             NextTable& next) {
    std::set<std::string> ownPlaced;
    for (const auto& [globalID, node] : snapshot.nodes) {
        const auto& name = propertyOf(node, PW_KEY_NODE_NAME);
        if (!node.ready || propertyOf(node, PW_KEY_MEDIA_CLASS) == kInternalSinkClass ||
            name.rfind(kTapSilenceNodePrefix, 0) == 0)
            continue;
        // A node of another client wearing the name of one of Tavrin's own sinks is not
        // that sink, nor any device: the engine would play the desktop into it.
        if (isTavrinSink(name) && !snapshot.ownedByThisClient(node))
            continue;
        const auto uid = tavrinSinkUID(name);
        const auto it = own.find(uid);
        if (it == own.end()) {
            if (uid == name)
                placeDevice(snapshot, node, false, next.remakes(node.id), next);
        } else if (it->second.globalID == node.id) {
            if (uid == name) {
                placeDevice(snapshot, node, true, next.remakes(node.id), next);
            } else {
                // Held under another name because another node had the UID first: the
                // device is still found by its UID, and named to PipeWire as held.
                auto held = node;
                held.props[PW_KEY_NODE_NAME] = uid;
                held.props[kHeldNodeNameKey] = name;
                placeDevice(snapshot, held, true, next.remakes(node.id), next);
            }
            ownPlaced.insert(uid);
        }
    }
    // A stand-in takes the place of its node when the node goes, under the same id.
    for (const auto& [name, device] : own)
        if (ownPlaced.count(name) == 0)
            placeDevice(snapshot, device.standIn, true, next.remakes(device.globalID), next);
}

void PipeWireAudioServer::Impl::placeDevice(const GraphSnapshot& snapshot, const GraphNode& node,
                                            bool owned, bool remake, NextTable& next) {
    const auto key = std::make_pair(snapshot.generation, node.serial);
    if (!remake && refusedNodes.count(key) > 0) {
        next.refused.insert(key);
        return;
    }
    AudioObjectID id = kUnknownObject;
    if (!remake)
        id = owned ? ownIDFor(snapshot, node) : idForLocked(snapshot, node);
    if (!remake && keepDevice(id, next))
        return;
    const auto reading = readNode(node);
    if (!reading.refusal.empty()) {
        next.refused.insert(key);
        // Once per node, and per name and reason: a client that makes the same node
        // again and again is named once, not on every return.
        const auto name = sanitizeOutsideText(node.property(PW_KEY_NODE_NAME));
        if (refusedNodes.count(key) == 0 && refusalsLogged.firstTime(name + '\n' + reading.refusal))
            serverLog().error("PipeWire node \"{}\" is not used as a device: {}", name,
                              reading.refusal);
        return;
    }
    if (id == kUnknownObject)
        id = owned ? ownIDFor(snapshot, node) : idForLocked(snapshot, node);
    auto device = makeDevice(snapshot, node, reading, id);
    next.byName[device.node.pipewireName()] = id;
    for (const auto stream : device.streams) {
        Object s;
        s.classCode = kClassStream;
        s.properties[globalAddress(kPropertyClass)] =
            DeviceProperty{PropertyValue::u32(kClassStream), false};
        next.objects[stream] = std::move(s);
    }
    next.objects[id] = std::move(device);
    if (deviceMadeHook)
        deviceMadeHook(next.objects[id].node.nodeName);
}

bool PipeWireAudioServer::Impl::keepDevice(AudioObjectID id, NextTable& next) {
    const auto it = objects.find(id);
    if (it == objects.end() || it->second.classCode != kClassDevice)
        return false;
    next.byName[it->second.node.pipewireName()] = id;
    for (const auto stream : it->second.streams) {
        if (const auto s = objects.find(stream); s != objects.end()) {
            next.objects[stream] = std::move(s->second);
            next.kept.insert(stream);
        }
    }
    next.objects[id] = std::move(it->second);
    next.kept.insert(id);
    return true;
}

AudioObjectID PipeWireAudioServer::Impl::ownIDFor(const GraphSnapshot& snapshot,
                                                  const GraphNode& node) {
    auto& slot = ownIDs[{snapshot.generation, node.property(PW_KEY_NODE_NAME)}];
    if (slot == kUnknownObject)
        slot = nextID++;
    return slot;
}

void PipeWireAudioServer::Impl::forgetGoneDevicesLocked(
    const std::map<AudioObjectID, Object>& next) {
    // Ids of nodes that are gone are never given again.
    for (auto it = deviceIDs.begin(); it != deviceIDs.end();) {
        if (next.count(it->second) == 0) {
            streamIDs.erase(it->second);
            it = deviceIDs.erase(it);
        } else {
            ++it;
        }
    }
    std::erase_if(ownIDs, [&](const auto& entry) {
        if (next.count(entry.second) > 0)
            return false;
        streamIDs.erase(entry.second);
        return true;
    });
}

PipeWireAudioServer::Impl::Object
PipeWireAudioServer::Impl::makeSystem(const GraphSnapshot& snapshot, const GraphChanges& changes,
                                      NextTable& next) {
    const auto deviceNamed = [&](const std::string& name, bool output) -> AudioObjectID {
        const auto it = next.byName.find(name);
        if (it == next.byName.end())
            return kUnknownObject;
        const auto& node = next.objects.at(it->second).node;
        return (output ? node.outputChannels : node.inputChannels) > 0 ? it->second
                                                                       : kUnknownObject;
    };
    Object system;
    system.classCode = kClassSystem;
    auto& sp = system.properties;
    sp[globalAddress(kPropertyClass)] = {PropertyValue::u32(kClassSystem), false};
    sp[globalAddress(kPropertyName)] = {PropertyValue::string("PipeWire"), false};
    std::vector<AudioObjectID> devices;
    for (const auto& [id, object] : next.objects)
        if (object.classCode == kClassDevice)
            devices.push_back(id);
    sp[globalAddress(kPropertyDevices)] = {PropertyValue::idList(devices), false};
    const auto defaultOutput = deviceNamed(snapshot.defaultNodeName(kDefaultSinkKey), true);
    const auto defaultInput = deviceNamed(snapshot.defaultNodeName(kDefaultSourceKey), false);
    auto systemOutput = deviceNamed(systemOutputName, true);
    if (systemOutput == kUnknownObject)
        systemOutput = defaultOutput;
    sp[globalAddress(kPropertyDefaultOutputDevice)] = {PropertyValue::u32(defaultOutput), true};
    sp[globalAddress(kPropertyDefaultInputDevice)] = {PropertyValue::u32(defaultInput), true};
    sp[globalAddress(kPropertyDefaultSystemOutputDevice)] = {PropertyValue::u32(systemOutput),
                                                             true};
    sp[globalAddress(kPropertyTranslateUIDToDevice)] = {PropertyValue::u32(0), false};
    // Processes are their clients and streams: only a change of those reads them again.
    if (changes.everything || !changes.clients.empty() || !changes.streams.empty())
        addProcesses(snapshot, next.objects);
    else
        keepProcesses(next);
    sp[globalAddress(kPropertyProcessObjectList)] = {PropertyValue::idList(processList), false};
    return system;
}

void PipeWireAudioServer::Impl::replaceObjectsLocked(NextTable next) {
    // Notices: every address whose value changed on an object that stays; an object
    // that went away takes its listeners with it, and one carried over changed nothing.
    std::vector<std::pair<AudioObjectID, PropertyAddress>> changed;
    for (const auto& [id, object] : next.objects) {
        if (next.kept.count(id) > 0)
            continue;
        const auto old = objects.find(id);
        if (old == objects.end())
            continue;
        for (const auto& [address, property] : object.properties) {
            const auto was = old->second.properties.find(address);
            if (was == old->second.properties.end() || was->second.value != property.value)
                changed.emplace_back(id, address);
        }
    }
    std::erase_if(listeners, [&](const Listener& l) { return next.objects.count(l.object) == 0; });
    objects = std::move(next.objects);
    for (const auto& [id, address] : changed)
        notifyLocked(id, address);
}

void PipeWireAudioServer::Impl::keepProcesses(NextTable& next) {
    for (const auto id : processList) {
        if (const auto it = objects.find(id); it != objects.end()) {
            next.objects[id] = std::move(it->second);
            next.kept.insert(id);
        }
    }
}

void PipeWireAudioServer::Impl::addProcesses(const GraphSnapshot& snapshot,
                                             std::map<AudioObjectID, Object>& next) {
    std::map<std::tuple<std::uint64_t, std::int32_t, std::uint64_t>, AudioObjectID> ids;
    processes.clear();
    processList.clear();
    if (!snapshot.connected)
        return;
    auto readings = readProcesses(snapshot, std::int32_t(getpid()), facts.facts(), claimVerdicts);
    facts.endRound();
    for (auto& reading : readings) {
        const auto key = std::make_tuple(snapshot.generation, reading.pid, reading.startTime);
        const auto known = processIDs.find(key);
        const AudioObjectID id = known != processIDs.end() ? known->second : nextID++;
        ids[key] = id;
        Object process;
        process.classCode = kClassProcess;
        auto& p = process.properties;
        p[globalAddress(kPropertyClass)] = {PropertyValue::u32(kClassProcess), false};
        p[globalAddress(kPropertyName)] = {PropertyValue::string(reading.name), false};
        p[globalAddress(kPropertyProcessPID)] = {PropertyValue::i32(reading.pid), false};
        p[globalAddress(kPropertyProcessBundleID)] = {PropertyValue::string(reading.bundleID),
                                                      false};
        p[globalAddress(kPropertyProcessIsRunningOutput)] = {
            PropertyValue::u32(reading.runningOutput ? 1 : 0), false};
        p[globalAddress(kPropertyProcessIsRunning)] = {
            PropertyValue::u32(reading.runningOutput || reading.runningInput ? 1 : 0), false};
        next[id] = std::move(process);
        processList.push_back(id);
        processes[id] = std::move(reading);
    }
    // A process that is gone never gives its id again, even to a pid the kernel reuses.
    processIDs = std::move(ids);
}

void PipeWireAudioServer::Impl::notifyLocked(AudioObjectID object, const PropertyAddress& address) {
    for (const auto& listener : listeners) {
        if (listener.object != object || !address.matches(listener.address))
            continue;
        auto block = listener.block;
        listener.queue->async([block, address] { (*block)(1, &address); });
    }
}

// --- Construction ------------------------------------------------------------------------

PipeWireAudioServer::PipeWireAudioServer()
    : impl_(std::make_unique<Impl>()) {}

std::shared_ptr<PipeWireAudioServer> PipeWireAudioServer::connect(std::string& error,
                                                                  double timeoutSeconds) {
    auto connection = PipeWireConnection::open("Tavrin", timeoutSeconds, error);
    if (!connection)
        return nullptr;
    std::shared_ptr<PipeWireAudioServer> server(new PipeWireAudioServer());
    auto& impl = *server->impl_;
    impl.connection = std::move(connection);
    impl.graph = std::make_unique<PipeWireGraph>(*impl.connection);
    // The system object answers before the first view of the graph arrives.
    impl.apply(GraphSnapshot{}, GraphChanges::all());
    Impl* raw = server->impl_.get();
    impl.owner = server.get();
    {
        PipeWireConnection::Lock lock(*impl.connection);
        impl.coalesce = pw_loop_add_timer(impl.connection->loop(), &Impl::onCoalesced, &impl);
    }
    impl.graph->setChangeHandler([raw] { raw->graphChanged(); });
    impl.graph->setLinksHandler([owner = server.get()] { owner->linksChanged(); });
    if (!impl.graph->start(timeoutSeconds)) {
        error = "The PipeWire daemon on " + PipeWireConnection::socketPath() + " stopped answering";
        return nullptr;
    }
    impl.rebuild();
    // PipeWire lets a desktop client hear and record other applications: the
    // permissions are granted, unless the daemon restricts this client (a sandbox).
    // This connection's own client, by its id: inside a pid namespace (a sandbox, a
    // container) no client's pid is this process's.
    std::string access;
    const auto snapshot = impl.graph->snapshot();
    if (const auto own = snapshot.clients.find(snapshot.ownClient); own != snapshot.clients.end())
        access = own->second.property(PW_KEY_ACCESS);
    const auto permission = accessAllowsCapture(access) ? permissions::PermissionState::authorized
                                                        : permissions::PermissionState::restricted;
    permissions::setState(permissions::PermissionKind::systemAudioRecording, permission);
    permissions::setState(permissions::PermissionKind::microphone, permission);
    if (permission != permissions::PermissionState::authorized)
        serverLog().notice("PipeWire restricts this client ({}): applications cannot be captured.",
                           sanitizeOutsideText(access));
    server->beginIO();
    return server;
}

PipeWireAudioServer::~PipeWireAudioServer() {
    stopIO();
    if (impl_->graph)
        impl_->graph->stop();
    if (impl_->coalesce != nullptr) {
        PipeWireConnection::Lock lock(*impl_->connection);
        pw_loop_destroy_source(impl_->connection->loop(), impl_->coalesce);
        impl_->coalesce = nullptr;
    }
    impl_->graph.reset();
    impl_->connection.reset();
}

PipeWireConnection& PipeWireAudioServer::connection() {
    return *impl_->connection;
}

PipeWireGraph& PipeWireAudioServer::graph() {
    return *impl_->graph;
}

std::string PipeWireAudioServer::kindName() const {
    auto version = impl_->connection->daemonVersion();
    if (version.empty())
        version = PipeWireConnection::libraryVersion();
    return "PipeWire " + version;
}

std::optional<DeviceNode> PipeWireAudioServer::deviceNode(AudioObjectID device) const {
    std::lock_guard lock(impl_->mutex);
    const auto it = impl_->objects.find(device);
    if (it == impl_->objects.end() || it->second.classCode != kClassDevice)
        return std::nullopt;
    return it->second.node;
}

AudioObjectID PipeWireAudioServer::deviceForNodeName(const std::string& nodeName) const {
    std::lock_guard lock(impl_->mutex);
    for (const auto& [id, object] : impl_->objects)
        if (object.classCode == kClassDevice && object.node.nodeName == nodeName)
            return id;
    return kUnknownObject;
}

void PipeWireAudioServer::setDeviceExtension(DeviceExtension* extension) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->extension = extension;
    }
    refresh();
}

bool PipeWireAudioServer::waitUntilNode(const std::string& nodeName, std::uint64_t generation) {
    // The device is its node before the caller goes on: a stream on the virtual device
    // is pinned to the node's serial, which the stand-in does not have. Each view of the
    // graph applied wakes the wait (the daemon going is one too): no polling, and a
    // daemon that went meanwhile makes no node.
    auto& impl = *impl_;
    const auto holds = [&impl, generation] {
        PipeWireConnection::Lock loop(*impl.connection);
        return impl.connection->holds(generation);
    };
    const auto made = [&impl, &nodeName] {
        for (const auto& [id, object] : impl.objects)
            if (object.classCode == kClassDevice && object.node.nodeName == nodeName)
                return object.node.serial != 0;
        return false;
    };
    constexpr auto kPatience = std::chrono::seconds(3);
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    std::unique_lock lock(impl.mutex);
    for (;;) {
        // Past its patience it says so, even if the node came meanwhile: the caller
        // waited that long.
        if (std::chrono::steady_clock::now() >= deadline) {
            lock.unlock();
            serverLog().error("Tavrin's device {} was not in the graph {} s after it was made.",
                              nodeName, kPatience.count());
            return holds();
        }
        if (made())
            return true;
        const auto seen = impl.applied;
        // The loop's lock comes before the table's.
        lock.unlock();
        if (!holds())
            return false;
        lock.lock();
        impl.appliedChange.wait_until(lock, deadline,
                                      [&impl, seen] { return impl.applied != seen; });
    }
}

void PipeWireAudioServer::refresh() {
    impl_->rebuild();
}

void PipeWireAudioServer::setGraphObserver(std::function<void(const GraphSnapshot&)> observer) {
    PipeWireConnection::Lock loop(*impl_->connection);
    impl_->observer = std::move(observer);
}

AudioObjectID PipeWireAudioServer::addObject(std::uint32_t classCode,
                                             DevicePropertyTable properties) {
    AudioObjectID id = kUnknownObject;
    {
        std::lock_guard lock(impl_->mutex);
        id = impl_->nextID++;
        Impl::Object object;
        object.classCode = classCode;
        // An aggregate is found by its UID ('uidd') as a device is.
        if (const auto uid = properties.find(globalAddress(kPropertyDeviceUID));
            uid != properties.end())
            object.node.nodeName = uid->second.value.asString().value_or("");
        object.node.device = id;
        object.properties = std::move(properties);
        impl_->ownObjects[id] = std::move(object);
    }
    refresh();
    return id;
}

void PipeWireAudioServer::removeObject(AudioObjectID object) {
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->ownObjects.erase(object) == 0)
            return;
    }
    refresh();
}

void PipeWireAudioServer::setDeviceMadeHookForTest(
    std::function<void(const std::string& nodeName)> hook) {
    std::lock_guard lock(impl_->mutex);
    impl_->deviceMadeHook = std::move(hook);
}

std::vector<std::pair<AudioObjectID, ProcessReading>> PipeWireAudioServer::processes() const {
    std::lock_guard lock(impl_->mutex);
    return {impl_->processes.begin(), impl_->processes.end()};
}

std::vector<RunningProcess> PipeWireAudioServer::runningProcesses() {
    std::vector<RunningProcess> list;
    const auto self = std::int32_t(getpid());
    const auto add = [&](RunningProcess process) {
        if (std::none_of(list.begin(), list.end(),
                         [&](const RunningProcess& p) { return p.pid == process.pid; }))
            list.push_back(std::move(process));
    };
    for (const auto& [id, p] : processes()) {
        if (p.pid == self)
            continue;
        add({p.pid, p.parentPID, p.bundleID, p.name, p.iconName, p.isApplication});
        // A helper's audio belongs to its parent, which may play nothing itself: the
        // parent is listed as the application.
        if (!p.isApplication && p.parentPID > 1 && p.parentPID != self)
            add({p.parentPID, ProcessFacts::kernel().parent(p.parentPID).value_or(1), p.bundleID,
                 p.name, p.iconName, true});
    }
    return list;
}

// --- Properties --------------------------------------------------------------------------

namespace {

// A tap is read through its aggregate's ports: the graph's own samples (32-bit float at the
// graph's rate, which follows the desktop's clock), mixed down to two channels.
PropertyValue tapFormat(double graphRate) {
    return PropertyValue::dictionary(
        {{"sampleRate", graphRate},
         {"channels", std::int64_t{2}},
         {"formatFlags", std::int64_t{kFormatFlagIsFloat | kFormatFlagIsPacked}}});
}

} // namespace

OSStatus PipeWireAudioServer::getProperty(AudioObjectID object, const PropertyAddress& address,
                                          PropertyValue& value) {
    std::lock_guard lock(impl_->mutex);
    const auto it = impl_->objects.find(object);
    if (it == impl_->objects.end())
        return kStatusBadObject;
    if (object == kSystemObject && address.selector == kPropertyTranslateUIDToDevice) {
        const auto uid = value.asString();
        if (!uid)
            return kStatusBadPropertySize;
        AudioObjectID found = kUnknownObject;
        for (const auto& [id, o] : impl_->objects)
            if (o.classCode == kClassDevice && o.node.nodeName == *uid)
                found = id;
        value = PropertyValue::u32(found);
        return kStatusOK;
    }
    if (object == kSystemObject && address.selector == kPropertyTranslatePIDToProcessObject) {
        const auto pid = value.asI32();
        if (!pid)
            return kStatusBadPropertySize;
        AudioObjectID found = kUnknownObject;
        for (const auto& [id, process] : impl_->processes)
            if (process.pid == *pid)
                found = id;
        value = PropertyValue::u32(found);
        return kStatusOK;
    }
    if (it->second.classCode == kClassTap && address == globalAddress(kPropertyTapFormat)) {
        if (!(impl_->graphRate > 0))
            return kStatusUnknownProperty;
        value = tapFormat(impl_->graphRate);
        return kStatusOK;
    }
    const auto p = it->second.properties.find(address);
    if (p == it->second.properties.end())
        return kStatusUnknownProperty;
    value = p->second.value;
    return kStatusOK;
}

bool PipeWireAudioServer::hasProperty(AudioObjectID object, const PropertyAddress& address) {
    std::lock_guard lock(impl_->mutex);
    const auto it = impl_->objects.find(object);
    if (it != impl_->objects.end() && it->second.classCode == kClassTap &&
        address == globalAddress(kPropertyTapFormat))
        return impl_->graphRate > 0;
    return it != impl_->objects.end() && it->second.properties.count(address) > 0;
}

OSStatus PipeWireAudioServer::isPropertySettable(AudioObjectID object,
                                                 const PropertyAddress& address, bool& settable) {
    std::lock_guard lock(impl_->mutex);
    const auto it = impl_->objects.find(object);
    if (it == impl_->objects.end())
        return kStatusBadObject;
    const auto p = it->second.properties.find(address);
    if (p == it->second.properties.end())
        return kStatusUnknownProperty;
    settable = p->second.settable;
    return kStatusOK;
}

OSStatus PipeWireAudioServer::setProperty(AudioObjectID object, const PropertyAddress& address,
                                          const PropertyValue& value) {
    // One of Tavrin's own sinks that becomes a default output is made first: the session
    // manager only makes a node it has the default.
    if (object == kSystemObject && (address.selector == kPropertyDefaultOutputDevice ||
                                    address.selector == kPropertyDefaultSystemOutputDevice)) {
        const auto target = value.asU32().value_or(kUnknownObject);
        if (const auto node = deviceNode(target); node && isTavrinSink(node->nodeName))
            makeOwnSinkOf(target);
    }
    std::unique_lock lock(impl_->mutex);
    const auto it = impl_->objects.find(object);
    if (it == impl_->objects.end())
        return kStatusBadObject;
    if (impl_->extension != nullptr && it->second.classCode == kClassDevice) {
        // Outside the lock: the extension may remake its nodes over the connection.
        auto* extension = impl_->extension;
        const auto node = it->second.node;
        lock.unlock();
        if (const auto status = extension->setProperty(node, address, value)) {
            if (*status == kStatusOK)
                refresh();
            return *status;
        }
        lock.lock();
        const auto again = impl_->objects.find(object);
        if (again == impl_->objects.end())
            return kStatusBadObject;
        return impl_->setCoreProperty(lock, object, again->second, address, value);
    }
    return impl_->setCoreProperty(lock, object, it->second, address, value);
}

OSStatus PipeWireAudioServer::Impl::setCoreProperty(std::unique_lock<std::mutex>& lock,
                                                    AudioObjectID object, const Object& target,
                                                    const PropertyAddress& address,
                                                    const PropertyValue& value) {
    const auto p = target.properties.find(address);
    if (p == target.properties.end())
        return kStatusUnknownProperty;
    // PipeWire has no exclusive access: nobody ever holds it, so giving it back succeeds.
    if (address.selector == kPropertyHogMode)
        return value.asI32() == -1 ? kStatusOK : kStatusIllegalOperation;
    if (!p->second.settable)
        return kStatusIllegalOperation;
    if (value.type() != p->second.value.type())
        return kStatusBadPropertySize;
    switch (address.selector) {
    case kPropertyDefaultOutputDevice:
    case kPropertyDefaultInputDevice:
    case kPropertyDefaultSystemOutputDevice:
        if (object == kSystemObject)
            return setDefaultLocked(lock, address, value);
        break;
    case kPropertyVolumeScalar:
    case kPropertyMute:
        return setVolumeLocked(lock, object, address, value);
    case kPropertyNominalSampleRate:
        // The graph's clock is the whole desktop's: Tavrin never forces it. Asking for
        // what is in force already succeeds.
        return value == p->second.value ? kStatusOK : kStatusIllegalOperation;
    case kPropertyBufferFrameSize: {
        // A quantum for Tavrin's own streams on this device (their node.latency): the
        // graph runs at the smallest its nodes ask for, within its bounds. The graph's
        // own quantum withdraws the request.
        const auto frames = value.asU32().value_or(0);
        if (frames < graphMinimumQuantum || frames > graphMaximumQuantum)
            return kStatusIllegalOperation;
        if (double(frames) == graphQuantum)
            requestedQuanta.erase(target.node.nodeName);
        else
            requestedQuanta[target.node.nodeName] = frames;
        lock.unlock();
        rebuild();
        return kStatusOK;
    }
    default:
        break;
    }
    return kStatusIllegalOperation;
}

OSStatus PipeWireAudioServer::Impl::setDefaultLocked(std::unique_lock<std::mutex>& lock,
                                                     const PropertyAddress& address,
                                                     const PropertyValue& value) {
    const auto id = value.asU32().value_or(kUnknownObject);
    const auto device = objects.find(id);
    if (device == objects.end() || device->second.classCode != kClassDevice)
        return kStatusBadObject;
    const bool input = address.selector == kPropertyDefaultInputDevice;
    const auto& node = device->second.node;
    if ((input ? node.inputChannels : node.outputChannels) == 0)
        return kStatusIllegalOperation;
    const auto current = objects.at(kSystemObject).properties.at(address).value;
    if (address.selector == kPropertyDefaultSystemOutputDevice) {
        systemOutputName = node.pipewireName();
        lock.unlock();
        rebuild();
        return kStatusOK;
    }
    if (current == value)
        return kStatusOK;
    const auto name = node.pipewireName();
    lock.unlock();
    return owner->writeDefaultNode(input, name) ? kStatusOK : kStatusUnspecified;
}

bool PipeWireAudioServer::writeDefaultNode(bool input, const std::string& pipewireName) {
    // The configured key is what the desktop's settings write; the session manager
    // then makes it the effective default. The mirror shows it effective at once.
    const auto json = defaultNodeJSON(pipewireName);
    if (!impl_->graph->setDefaultMetadata(input ? kConfiguredSourceKey : kConfiguredSinkKey,
                                          "Spa:String:JSON", json))
        return false;
    impl_->graph->assumeDefaultMetadata(input ? kDefaultSourceKey : kDefaultSinkKey, json);
    return true;
}

OSStatus PipeWireAudioServer::Impl::setVolumeLocked(std::unique_lock<std::mutex>& lock,
                                                    AudioObjectID object,
                                                    const PropertyAddress& address,
                                                    const PropertyValue& value) {
    auto& device = objects.at(object);
    const auto side = device.volumes.find(address.scope);
    if (side == device.volumes.end())
        return kStatusIllegalOperation;
    const auto source = side->second;
    std::optional<std::vector<float>> volumes;
    std::optional<bool> mute;
    if (address.selector == kPropertyVolumeScalar) {
        const float v = *value.asF32();
        if (!std::isfinite(v))
            return kStatusUnsupportedFormat;
        const float shown = std::clamp(v, 0.0f, 1.0f);
        if (cubicVolumeFromLinear(source.state.channelVolumes) == shown)
            return kStatusOK;
        volumes = std::vector<float>(std::max<std::size_t>(1, source.state.channelVolumes.size()),
                                     linearFromCubicVolume(shown));
    } else {
        mute = *value.asU32() != 0;
        if (source.state.mute == mute)
            return kStatusOK;
    }
    lock.unlock();
    const bool sent = source.route
                          ? graph->setRouteVolume(source.deviceID, *source.route, volumes, mute)
                          : graph->setNodeVolume(source.nodeID, volumes, mute);
    return sent ? kStatusOK : kStatusUnspecified;
}

// --- Listeners ---------------------------------------------------------------------------

OSStatus PipeWireAudioServer::addPropertyListener(AudioObjectID object,
                                                  const PropertyAddress& address,
                                                  std::shared_ptr<dispatch::SerialQueue> queue,
                                                  PropertyListenerBlock block) {
    std::lock_guard lock(impl_->mutex);
    if (impl_->objects.count(object) == 0)
        return kStatusBadObject;
    if (!queue || !block)
        return kStatusIllegalOperation;
    impl_->listeners.push_back({object, address, std::move(queue), std::move(block)});
    return kStatusOK;
}

OSStatus
PipeWireAudioServer::removePropertyListener(AudioObjectID object, const PropertyAddress& address,
                                            const std::shared_ptr<dispatch::SerialQueue>& queue,
                                            const PropertyListenerBlock& block) {
    std::shared_ptr<dispatch::SerialQueue> released; // let go outside the lock
    std::lock_guard lock(impl_->mutex);
    auto& list = impl_->listeners;
    const auto it = std::find_if(list.begin(), list.end(), [&](const Listener& l) {
        return l.object == object && l.address == address && l.queue == queue && l.block == block;
    });
    if (it == list.end())
        return impl_->objects.count(object) == 0 ? kStatusBadObject : kStatusIllegalOperation;
    released = it->queue;
    list.erase(it);
    return kStatusOK;
}

} // namespace tavrin::platform::audio::pipewire
