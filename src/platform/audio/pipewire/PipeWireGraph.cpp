/*
 * Keeps an in-memory mirror of the PipeWire graph and sends volume, route and metadata writes back
 * to the daemon. Registry events on the loop thread bind the objects of interest; their parameter
 * answers gather in `Bound::reads`, and the core's done event for a later sync commits them to
 * `model`. The mirror, its change sets and the assumed keys are guarded by `mutex`, while proxies,
 * timers and waiting nodes belong to the loop thread or the connection's lock. Each change is
 * recorded in `changes`, so that update() copies just the entries that differ into a reader's
 * view. Handlers and watchers run after `mutex` is released, because they may read the mirror
 * again. Where both locks are held, the connection's lock is taken first.
 */
#include "platform/audio/pipewire/PipeWireGraph.h"

#include "platform/audio/pipewire/PipeWireSessionManagerKeys.h"
#include "platform/audio/pipewire/PipeWireText.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/param/latency-utils.h>
#include <spa/param/props.h>
#include <spa/param/route.h>
#include <spa/pod/builder.h>
#include <spa/pod/iter.h>
#include <spa/utils/result.h>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrin::platform::audio::pipewire {

namespace {

// Copies the strings, since the dictionary belongs to the daemon's event and need not outlive the
// callback. A null dictionary gives an empty map, items lacking a key or a value are skipped, and
// of a repeated key the last value stands.
PropertyMap propertyMap(const spa_dict* dict) {
    PropertyMap map;
    if (dict == nullptr)
        return map;
    const spa_dict_item* item = nullptr;
    spa_dict_for_each(item, dict) {
        if (item->key != nullptr && item->value != nullptr)
            map[item->key] = item->value;
    }
    return map;
}

// Reads the leading number of a property's text and ignores what follows it: "48000 Hz" gives
// 48000. Empty text, text with no number at its start, and "inf" or "nan" give the fallback, so
// callers always get a finite value if their fallback is one.
double number(const std::string& text, double fallback) {
    if (text.empty())
        return fallback;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    return end != text.c_str() && std::isfinite(value) ? value : fallback;
}

// The values of a property that may be a choice: the default first, then the
// alternatives (an Enum) or minimum and maximum (a Range).
template <class T>
bool podValues(const spa_pod* pod, std::uint32_t type, std::vector<T>& values,
               std::uint32_t& choice) {
    std::uint32_t count = 0;
    choice = SPA_CHOICE_None;
    // A plain pod comes back as itself with a count of 1 and SPA_CHOICE_None; a choice comes back
    // as its first value with the count of all of them. Callers can thus treat a fixed value and a
    // choice alike.
    const spa_pod* body = spa_pod_get_values(pod, &count, &choice);
    // The type and size are checked before the cast: another client wrote this pod, and reading
    // Ints as Ids, or a body shorter than T, would yield values that were never stated.
    if (body == nullptr || body->type != type || body->size < sizeof(T))
        return false;
    const auto* first = static_cast<const T*>(SPA_POD_BODY_CONST(body));
    values.assign(first, first + count);
    // True promises at least one value, which is what lets callers use front() without a check. A
    // choice with no values in it is reported as unreadable.
    return count > 0;
}

// Turns one EnumFormat or Format pod into a NodeFormat. A pod that does not parse, or is not
// audio, still yields a NodeFormat with nothing filled in, so commit() keeps one entry for each
// pod the node offered.
NodeFormat parseFormat(const spa_pod* param) {
    NodeFormat format;
    std::uint32_t mediaType = 0;
    std::uint32_t mediaSubtype = 0;
    if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_audio)
        return format;
    // Set before the object's fields are read, so an encoded format is still recorded as audio
    // that is not raw. readNode() relies on this to tell a node offering no PCM from one that
    // offers no formats at all.
    format.raw = mediaSubtype == SPA_MEDIA_SUBTYPE_raw;
    if (!spa_pod_is_object(param))
        return format;
    std::uint32_t positions = 0;
    const auto* object = reinterpret_cast<const spa_pod_object*>(param);
    const spa_pod_prop* prop = nullptr;
    SPA_POD_OBJECT_FOREACH(object, prop) {
        std::uint32_t choice = SPA_CHOICE_None;
        switch (prop->key) {
        case SPA_FORMAT_AUDIO_format: {
            std::vector<std::uint32_t> ids;
            if (podValues(&prop->value, SPA_TYPE_Id, ids, choice))
                format.sampleFormat = ids.front();
            break;
        }
        case SPA_FORMAT_AUDIO_channels: {
            std::vector<std::int32_t> counts;
            // SPA Ints are signed. Clamping at 0 before the cast matters because -1 would
            // otherwise become 4294967295 channels; as 0 it counts as unstated, and the positions
            // below may supply the number instead.
            if (podValues(&prop->value, SPA_TYPE_Int, counts, choice))
                format.channels = std::uint32_t(std::max(0, counts.front()));
            break;
        }
        case SPA_FORMAT_AUDIO_rate: {
            std::vector<std::int32_t> rates;
            if (!podValues(&prop->value, SPA_TYPE_Int, rates, choice))
                break;
            format.rate = std::uint32_t(std::max(0, rates.front()));
            // A Range holds default, minimum and maximum in that order: 48000, 8000, 192000 gives
            // a rate of 48000 and bounds of 8000 and 192000. A Range with fewer than three values
            // has no bounds to read and falls through to the single-rate branch.
            if (choice == SPA_CHOICE_Range && rates.size() >= 3) {
                format.rateMinimum = std::uint32_t(std::max(0, rates[1]));
                format.rateMaximum = std::uint32_t(std::max(0, rates[2]));
            } else if (choice == SPA_CHOICE_Enum) {
                // Starts at 1 because the first value is the default, which SPA enums repeat among
                // the alternatives. From 48000, 44100, 48000 the list becomes 44100, 48000, while
                // `rate` already holds the default.
                for (std::size_t i = 1; i < rates.size(); ++i)
                    format.rateList.push_back(std::uint32_t(std::max(0, rates[i])));
            } else {
                // A fixed rate is kept as a list of one, so rateOffered() matches it the same way
                // as an enumeration.
                format.rateList.push_back(format.rate);
            }
            break;
        }
        case SPA_FORMAT_AUDIO_position: {
            // Another client's pod: what is not an array holds no positions.
            std::uint32_t ids[64];
            // The copy is bounded by the 64 slots of `ids`, so a longer array counts as 64
            // positions. Just the number is used; the ids themselves are not kept.
            if (spa_pod_is_array(&prop->value))
                positions = spa_pod_copy_array(&prop->value, SPA_TYPE_Id, ids, 64);
            break;
        }
        default:
            break;
        }
    }
    // Done after the loop because the properties can come in either order. A format that lists two
    // positions but no channel count is read as 2 channels; a stated count wins over the
    // positions.
    if (format.channels == 0)
        format.channels = positions;
    return format;
}

// The volume part of a Props object; false when it holds none.
bool parseVolume(const spa_pod* param, VolumeState& volume) {
    // Fills in only what the object states, leaving the other fields of `volume` as the caller
    // passed them. True may mean that mute alone was found, so a caller that needs levels must
    // also look at `channelVolumes`, as commit() does.
    if (param == nullptr || !spa_pod_is_object(param))
        return false;
    bool found = false;
    const auto* object = reinterpret_cast<const spa_pod_object*>(param);
    const spa_pod_prop* prop = nullptr;
    SPA_POD_OBJECT_FOREACH(object, prop) {
        if (prop->key == SPA_PROP_channelVolumes) {
            // At most 64 channel levels are taken. An empty array, or one of another element type,
            // copies nothing, so it counts as no volume and leaves `channelVolumes` as it was.
            float values[64];
            const auto count = spa_pod_is_array(&prop->value)
                                   ? spa_pod_copy_array(&prop->value, SPA_TYPE_Float, values, 64)
                                   : 0;
            if (count > 0) {
                volume.channelVolumes.assign(values, values + count);
                found = true;
            }
        } else if (prop->key == SPA_PROP_mute) {
            bool mute = false;
            if (spa_pod_get_bool(&prop->value, &mute) >= 0) {
                volume.mute = mute;
                found = true;
            }
        }
    }
    return found;
}

// Reads one Route object of a card. Fields that are missing or of another type keep the defaults
// of DeviceRoute, so a partly readable route is still returned as long as its index is known.
std::optional<DeviceRoute> parseRoute(const spa_pod* param) {
    if (param == nullptr || !spa_pod_is_object(param))
        return std::nullopt;
    DeviceRoute route;
    const auto* object = reinterpret_cast<const spa_pod_object*>(param);
    const spa_pod_prop* prop = nullptr;
    SPA_POD_OBJECT_FOREACH(object, prop) {
        switch (prop->key) {
        case SPA_PARAM_ROUTE_index:
            spa_pod_get_int(&prop->value, &route.index);
            break;
        case SPA_PARAM_ROUTE_direction: {
            std::uint32_t direction = 0;
            if (spa_pod_get_id(&prop->value, &direction) >= 0)
                route.direction = direction;
            break;
        }
        case SPA_PARAM_ROUTE_device:
            spa_pod_get_int(&prop->value, &route.device);
            break;
        case SPA_PARAM_ROUTE_name: {
            const char* text = nullptr;
            if (spa_pod_get_string(&prop->value, &text) >= 0 && text != nullptr)
                route.name = text;
            break;
        }
        case SPA_PARAM_ROUTE_description: {
            const char* text = nullptr;
            if (spa_pod_get_string(&prop->value, &text) >= 0 && text != nullptr)
                route.description = text;
            break;
        }
        case SPA_PARAM_ROUTE_props:
            // The route's level sits in a nested Props object of the same shape as a node's, hence
            // the shared parser. `hasProps` tells a route that states volume or mute from one that
            // states neither.
            route.hasProps = parseVolume(&prop->value, route.volume);
            break;
        default:
            break;
        }
    }
    // setRouteVolume() addresses a route by its index, so one with no usable index could be
    // neither written to nor matched afterwards.
    if (route.index < 0)
        return std::nullopt;
    return route;
}

// A Latency pod describes one direction; a pod for the other direction gives nothing, which lets
// commit() offer the same pod for each direction in turn. Of the stated minimum and maximum, the
// minimum is kept.
std::optional<NodeLatency> parseLatency(const spa_pod* param, std::uint32_t direction) {
    spa_latency_info info{};
    if (spa_latency_parse(param, &info) < 0 || info.direction != spa_direction(direction))
        return std::nullopt;
    // The three parts have different units and stay apart: a share of the quantum, frames at the
    // graph's rate, and nanoseconds. NodeLatency::frames() adds them up once the quantum and rate
    // are known.
    return NodeLatency{double(info.min_quantum), double(info.min_rate), double(info.min_ns)};
}

// Process latency carries no direction, so it needs no filter. It comes back in the same three
// parts as parseLatency() and can be turned into frames the same way.
std::optional<NodeLatency> parseProcessLatency(const spa_pod* param) {
    spa_process_latency_info info{};
    if (spa_process_latency_parse(param, &info) < 0)
        return std::nullopt;
    return NodeLatency{double(info.quantum), double(info.rate), double(info.ns)};
}

// Compared whole, unlike the device classes below: a stream of any other class is not mirrored.
bool isStreamClass(const std::string& mediaClass) {
    return mediaClass == "Stream/Output/Audio" || mediaClass == "Stream/Input/Audio";
}

// Compared by prefix, so a longer class such as "Audio/Source/Virtual" counts as a device too.
// readNode() tests the same three prefixes; a class added here needs a branch there, or the node
// will be refused.
bool isDeviceClass(const std::string& mediaClass) {
    return mediaClass.rfind("Audio/Sink", 0) == 0 || mediaClass.rfind("Audio/Source", 0) == 0 ||
           mediaClass.rfind("Audio/Duplex", 0) == 0;
}

/// Mirrored as a node: a device, or one of Tavrin's internal sinks (which the taps look
/// up, and which never becomes a device).
bool isMirroredNodeClass(const std::string& mediaClass) {
    return isDeviceClass(mediaClass) || mediaClass == kInternalSinkClass;
}

} // namespace

// Adds the parts in frames of the graph. With quantum 1, rate 64 and 1000000 ns, a graph at 48000
// Hz with 1024 frames a cycle gives 1024 + 64 + 48 = 1136 frames.
std::uint32_t NodeLatency::frames(double graphRate, double quantumFrames) const {
    const double total = quantum * quantumFrames + rate + nanoseconds * graphRate / 1e9;
    // Any node states these: a value past what a frame count holds is no latency.
    if (!(total > 0))
        return 0;
    // The cap is applied while the value is still a double, because converting one beyond the
    // integer's range is undefined. The negated test above also sends NaN to 0, which a plain
    // `total <= 0` would let through.
    return std::uint32_t(std::min(std::round(total), double(kMaxLatencyFrames)));
}

// An absent key and an empty value both read as an empty string. Callers here and in the device
// reading treat the two alike; code that must tell them apart has to look in `props`.
std::string GraphNode::property(const std::string& key) const {
    const auto it = props.find(key);
    return it == props.end() ? std::string() : it->second;
}

std::string GraphClient::property(const std::string& key) const {
    const auto it = props.find(key);
    return it == props.end() ? std::string() : it->second;
}

std::string GraphStream::property(const std::string& key) const {
    const auto it = props.find(key);
    return it == props.end() ? std::string() : it->second;
}

bool GraphStream::output() const {
    return property(PW_KEY_MEDIA_CLASS) == "Stream/Output/Audio";
}

// Gives 0 when the stream states no client or one that is not a number. In this mirror 0 also
// stands for a client id not yet known.
std::uint32_t GraphStream::client() const {
    return std::uint32_t(number(property(PW_KEY_CLIENT_ID), 0));
}

std::string GraphDevice::property(const std::string& key) const {
    const auto it = props.find(key);
    return it == props.end() ? std::string() : it->second;
}

// Ids are compared as text because the property arrives as text. While `ownClient` is still 0
// nothing counts as owned; without that test a node stating client 0 would pass for Tavrin's own
// before its id was learnt.
bool GraphSnapshot::ownedByThisClient(const GraphNode& node) const {
    return ownClient != 0 && node.property(PW_KEY_CLIENT_ID) == std::to_string(ownClient);
}

// Finds a node of that name made by this connection, passing over nodes whose parameters have not
// been committed yet. The pointer leads into this snapshot and holds only while that entry stays
// in it.
const GraphNode* GraphSnapshot::ownNodeNamed(const std::string& nodeName) const {
    for (const auto& [id, node] : nodes)
        if (node.ready && ownedByThisClient(node) && node.property("node.name") == nodeName)
            return &node;
    return nullptr;
}

// Unlike ownNodeNamed(), takes a node of whatever client. Names need not be unique in the graph,
// and of several the first one met is returned.
const GraphNode* GraphSnapshot::nodeNamed(const std::string& nodeName) const {
    for (const auto& [id, node] : nodes)
        if (node.ready && node.property("node.name") == nodeName)
            return &node;
    return nullptr;
}

// The metadata holds the name wrapped in JSON. The result is empty both when the key is not set
// and when its value yields no name, so empty means "no default known".
std::string GraphSnapshot::defaultNodeName(const std::string& key) const {
    const auto it = defaults.find(key);
    if (it == defaults.end())
        return {};
    return defaultNodeNameFromJSON(it->second).value_or(std::string());
}

// --- The loop side ---------------------------------------------------------------------

namespace {

// Parameters a node or device re-reads: each enumeration gathers into `pending` and
// replaces the mirror's list once the round trip after it returns.
struct ParamRead {
    std::uint32_t id = 0;
    // The daemon answers with the number passed in or with the request's own sequence
    // number (the call's result); either marks an answer to this enumeration.
    int passedSeq = 0;
    // Holds -1 when the request failed at once, which leaves `passedSeq` as the number to match
    // by.
    int requestSeq = 0;
    // Whole pods copied as bytes: the daemon's pod is valid only during the callback, while
    // parsing waits for commit().
    std::vector<std::vector<std::uint8_t>> pods;
};

} // namespace

// All state behind the public class. What carries a "guarded by mutex" note may be read from other
// threads; the rest follows the loop thread or the connection's lock, so a new member must be
// given to one side or the other.
struct PipeWireGraph::Impl {
    // One bound object and what is in flight for it. Its address is the user data of the PipeWire
    // listeners, so it must not move while they are attached; `bound` therefore holds it through a
    // unique_ptr.
    struct Bound {
        Impl* impl = nullptr;
        std::uint32_t id = 0;
        enum class Kind { node, device, metadata, stream, client } kind = Kind::node;
        pw_proxy* proxy = nullptr;
        spa_hook proxyListener{};
        spa_hook objectListener{};
        std::string metadataName;
        // Node and device info, kept merged so param changes can be told apart.
        pw_node_info* nodeInfo = nullptr;
        pw_device_info* deviceInfo = nullptr;
        std::map<std::uint32_t, ParamRead> reads;
        // Counts the requests made for this object, so each enumeration gets a number of its own
        // and answers to a superseded one can be told apart.
        int enumerations = 0;
        // The round trip after which the reads in flight are committed.
        int commitSeq = -1;
        // Stays true after the first commit, even while later reads are in flight. start() waits
        // for it, and knownLocked() and readDefaultsAgain() use it to know that the metadata has
        // arrived whole once.
        bool committedOnce = false;
    };

    PipeWireConnection& connection;
    mutable std::mutex mutex;
    GraphSnapshot model; // guarded by mutex
    // What changed since the rebuild last read the mirror; guarded by mutex.
    GraphChanges changes = GraphChanges::all();
    ChangeHandler handler;
    ChangeHandler linksHandler;

    // Loop side: touched on the loop thread or under the connection's lock.
    pw_core* core = nullptr;
    pw_registry* registry = nullptr;
    spa_hook registryListener{};
    spa_hook coreListener{};
    std::map<std::uint32_t, std::unique_ptr<Bound>> bound;
    bool stopped = false;
    // Another client's device node is bound only once it has stood kBindDelay: a desktop
    // churning short-lived nodes then costs no bind, no reads and no rebuild for each.
    // Its ports wait with it, so nothing of it shows before it does.
    struct Waiting {
        std::uint32_t version = 0;
        // The global's keys the mirror needs until the node's info brings all of them.
        std::string name;
        std::string mediaClass;
        std::string serial;
        std::string client;
        std::chrono::steady_clock::time_point due;
        std::vector<GraphPort> ports;
    };
    // Keyed by global id. A node is here or in `bound`, not in both: bindDue() takes it out before
    // binding it.
    std::map<std::uint32_t, Waiting> waiting;
    spa_source* bindTimer = nullptr;
    // When the timer is set to go off; none while it is not set.
    std::optional<std::chrono::steady_clock::time_point> bindTimerDue;
    // This connection's client id as the mirror learnt it (0 until then), and as text.
    std::uint32_t ownClient = 0;
    std::string ownClientText;
    // The round trip after the registry's first globals: what was there before it is
    // bound at once, so the first view is whole.
    int firstGlobalsSeq = -1;
    bool firstGlobalsSeen = false;
    // Hear the "default" metadata's keys of subject 0 change.
    std::map<int, Watcher> watchers;
    int nextWatcher = 1;
    // The daemon passes the session manager's changes of its metadata, made while any
    // other client binds it, to the binders alone, and to nobody at all once a binder has
    // gone before the manager answered (PipeWire 0.3.65 and 1.4): the mirror's proxy can
    // miss a change of the defaults for good. A client that comes or goes may have been
    // such a binder, so a little later a second proxy reads the keys of subject 0 whole,
    // and what differs from the mirror is told as if heard; and Tavrin's keys of the other
    // subjects (a room told for a node by a program that bound the metadata to write it,
    // missed so in one run of six on 1.4), which Tavrin never writes itself.
    pw_proxy* reader = nullptr;
    spa_hook readerListener{};
    int readerSeq = -1;
    std::map<std::string, std::string> readDefaults;
    std::map<std::uint32_t, std::map<std::string, std::string>> readSubjects;
    // Set when a client comes or goes while a read is already running. That read may have begun
    // too early to show what the client caused, so settleDefaultsRead() arms another.
    bool readAgain = false;
    spa_source* readTimer = nullptr;
    bool readTimerArmed = false;
    // Keys the mirror shows ahead of the daemon (Tavrin's own writes, and what it assumes
    // they make the session manager write): a read leaves them until the daemon has told
    // of them, or for kAssumedFor. Guarded by mutex.
    std::map<std::string, std::chrono::steady_clock::time_point> assumed;

    explicit Impl(PipeWireConnection& c)
        : connection(c) {}

    // Must be called with `mutex` released. The mutex is not recursive, and a handler that calls
    // update() or snapshot() would lock it a second time on the same thread.
    void changed() {
        if (handler)
            handler();
    }

    // A value means the key was set and none means it was removed. An empty key without a value
    // means that all keys went at once, as when the metadata is cleared or its object disappears.
    void tellWatchers(const std::string& key, const std::optional<std::string>& value) {
        // A watcher may remove itself.
        const auto watching = watchers;
        for (const auto& [id, watcher] : watching)
            watcher(key, value);
    }
    // Searches the bound objects, of which few are metadata. The pointer stays owned by `bound`
    // and dies with forget(), so it must not be kept once the loop can run again.
    Bound* defaultMetadata() const {
        for (const auto& [id, b] : bound)
            if (b->kind == Bound::Kind::metadata && b->metadataName == "default")
                return b.get();
        return nullptr;
    }

    // `due`: a waiting node whose time has come.
    void bindGlobal(std::uint32_t id, const char* type, std::uint32_t version,
                    const spa_dict* props, bool due = false);
    // Whether a device node's global waits before it is bound (kBindDelay).
    bool bindsLater(const spa_dict* props) const;
    void wait(std::uint32_t id, std::uint32_t version, const spa_dict* props);
    void armBindTimer();
    void bindDue();
    static void onBindTimer(void* data, std::uint64_t expirations);
    void forget(std::uint32_t id);
    void unbindAll();
    void requestParams(Bound& b, std::uint32_t paramID);
    void commit(Bound& b);
    void collectParam(Bound& b, int seq, std::uint32_t paramID, const spa_pod* param);

    static void onGlobal(void* data, std::uint32_t id, std::uint32_t permissions, const char* type,
                         std::uint32_t version, const spa_dict* props);
    static void onGlobalRemove(void* data, std::uint32_t id);
    static void onDone(void* data, std::uint32_t id, int seq);
    static void onNodeInfo(void* data, const pw_node_info* info);
    static void onNodeParam(void* data, int seq, std::uint32_t id, std::uint32_t index,
                            std::uint32_t next, const spa_pod* param);
    static void onDeviceInfo(void* data, const pw_device_info* info);
    static void onClientInfo(void* data, const pw_client_info* info);
    static void onDeviceParam(void* data, int seq, std::uint32_t id, std::uint32_t index,
                              std::uint32_t next, const spa_pod* param);
    static int onMetadataProperty(void* data, std::uint32_t subject, const char* key,
                                  const char* type, const char* value);
    static void onProxyRemoved(void* data);

    void armDefaultsRead();
    void readDefaultsAgain();
    void settleDefaultsRead();
    void dropReader();
    static void onReadTimer(void* data, std::uint64_t expirations);
    static int onReaderProperty(void* data, std::uint32_t subject, const char* key,
                                const char* type, const char* value);
};

namespace {

// PipeWire keeps a pointer to an event table instead of copying it, so these tables are constants
// that live as long as the program. Callbacks left null by the zero initialisation are skipped by
// the library, and `version` tells it how far the table reaches.
const pw_registry_events kRegistryEvents = [] {
    pw_registry_events e{};
    e.version = PW_VERSION_REGISTRY_EVENTS;
    e.global = PipeWireGraph::Impl::onGlobal;
    e.global_remove = PipeWireGraph::Impl::onGlobalRemove;
    return e;
}();

const pw_core_events kGraphCoreEvents = [] {
    pw_core_events e{};
    e.version = PW_VERSION_CORE_EVENTS;
    e.done = PipeWireGraph::Impl::onDone;
    return e;
}();

const pw_node_events kNodeEvents = [] {
    pw_node_events e{};
    e.version = PW_VERSION_NODE_EVENTS;
    e.info = PipeWireGraph::Impl::onNodeInfo;
    e.param = PipeWireGraph::Impl::onNodeParam;
    return e;
}();

const pw_client_events kClientEvents = [] {
    pw_client_events e{};
    e.version = PW_VERSION_CLIENT_EVENTS;
    e.info = PipeWireGraph::Impl::onClientInfo;
    return e;
}();

const pw_device_events kDeviceEvents = [] {
    pw_device_events e{};
    e.version = PW_VERSION_DEVICE_EVENTS;
    e.info = PipeWireGraph::Impl::onDeviceInfo;
    e.param = PipeWireGraph::Impl::onDeviceParam;
    return e;
}();

const pw_metadata_events kMetadataEvents = [] {
    pw_metadata_events e{};
    e.version = PW_VERSION_METADATA_EVENTS;
    e.property = PipeWireGraph::Impl::onMetadataProperty;
    return e;
}();

const pw_metadata_events kReaderEvents = [] {
    pw_metadata_events e{};
    e.version = PW_VERSION_METADATA_EVENTS;
    e.property = PipeWireGraph::Impl::onReaderProperty;
    return e;
}();

const pw_proxy_events kProxyEvents = [] {
    pw_proxy_events e{};
    e.version = PW_VERSION_PROXY_EVENTS;
    e.removed = PipeWireGraph::Impl::onProxyRemoved;
    return e;
}();

// How long another client's device node stands before it is bound: a node gone sooner is
// never bound; a device plugged in is still shown well within a second.
constexpr std::chrono::milliseconds kBindDelay{150};
// How much later than due one wake of the timer may bind it, with the others due by then.
constexpr std::chrono::milliseconds kBindSlack{50};
// After a client came or went: time for the session manager to have written what that
// client asked of it, before the defaults are read again.
constexpr std::chrono::milliseconds kDefaultsReadDelay{250};
// How long a key Tavrin wrote may stand in the mirror ahead of the daemon.
constexpr std::chrono::seconds kAssumedFor{2};

// The node parameters the mirror keeps.
constexpr std::uint32_t kNodeParams[] = {SPA_PARAM_EnumFormat, SPA_PARAM_Format, SPA_PARAM_Props,
                                         SPA_PARAM_Latency, SPA_PARAM_ProcessLatency};

} // namespace

void PipeWireGraph::Impl::onGlobal(void* data, std::uint32_t id, std::uint32_t /*permissions*/,
                                   const char* type, std::uint32_t version, const spa_dict* props) {
    static_cast<Impl*>(data)->bindGlobal(id, type, version, props);
}

// Sorts one announced global by its type. Ports and links are copied from the dictionary without a
// proxy, device nodes of other clients may be put off through wait(), and nodes, cards, metadata
// and clients are bound. A null proxy ends the matter and drops `b`. `due` marks the second visit
// of a node that has waited.
void PipeWireGraph::Impl::bindGlobal(std::uint32_t id, const char* type, std::uint32_t version,
                                     const spa_dict* props, bool due) {
    if (stopped || type == nullptr)
        return;
    // This connection's own client: its id is known from the connection's first answer,
    // before the registry shows anything.
    if (core != nullptr && ownClient == 0) {
        const auto own =
            pw_proxy_get_bound_id(reinterpret_cast<pw_proxy*>(pw_core_get_client(core)));
        // The id stays SPA_ID_INVALID until the daemon has answered, so it is asked for again at
        // each global until it is known. Ownership decides bindsLater(), which is why this comes
        // before the type is looked at.
        if (own != SPA_ID_INVALID && own != 0) {
            ownClient = own;
            ownClientText = std::to_string(own);
            std::lock_guard lock(mutex);
            model.ownClient = own;
            changes.everything = true;
        }
    }
    // Most globals (ports, links, modules) are not kept whole: their few keys are read
    // from the dictionary, and the map is made only for what is kept.
    const auto get = [props](const char* key) {
        const char* value = props != nullptr ? spa_dict_lookup(props, key) : nullptr;
        return value != nullptr ? std::string(value) : std::string();
    };
    if (std::strcmp(type, PW_TYPE_INTERFACE_Port) == 0) {
        // A busy desktop sends ports by the thousand: read without making strings first.
        const auto text = [props](const char* key) {
            const char* value = props != nullptr ? spa_dict_lookup(props, key) : nullptr;
            return value != nullptr ? value : "";
        };
        const auto index = [&text](const char* key) {
            return std::uint32_t(std::strtoul(text(key), nullptr, 10));
        };
        GraphPort port;
        port.id = id;
        port.node = index(PW_KEY_NODE_ID);
        port.output = std::strcmp(text(PW_KEY_PORT_DIRECTION), "out") == 0;
        port.monitor = std::strcmp(text(PW_KEY_PORT_MONITOR), "true") == 0;
        port.name = text(PW_KEY_PORT_NAME);
        port.channel = text(PW_KEY_AUDIO_CHANNEL);
        port.index = index(PW_KEY_PORT_ID);
        // The port of a waiting node is parked with it and no change is told. Put in the mirror
        // now, it would refer to a node the mirror does not hold, and it would linger if the node
        // went before it was bound.
        if (const auto node = waiting.find(port.node); node != waiting.end()) {
            node->second.ports.push_back(std::move(port));
            return;
        }
        {
            std::lock_guard lock(mutex);
            model.ports[id] = std::move(port);
            changes.ports.insert(id);
        }
        changed();
        return;
    }
    if (std::strcmp(type, PW_TYPE_INTERFACE_Link) == 0) {
        const auto index = [props](const char* key) {
            const char* value = props != nullptr ? spa_dict_lookup(props, key) : nullptr;
            return value != nullptr ? std::uint32_t(std::strtoul(value, nullptr, 10)) : 0u;
        };
        // Links come and go by the hundred as a desktop's streams start and stop, and
        // nothing shown depends on them: kept quietly, seen with the next change.
        {
            std::lock_guard lock(mutex);
            model.links[id] = {id, index(PW_KEY_LINK_OUTPUT_NODE), index(PW_KEY_LINK_OUTPUT_PORT),
                               index(PW_KEY_LINK_INPUT_NODE), index(PW_KEY_LINK_INPUT_PORT)};
            changes.links.insert(id);
        }
        // Called once the block above has released `mutex`, and in place of changed(), so link
        // traffic does not set off the general handler.
        if (linksHandler)
            linksHandler();
        return;
    }
    // `due` breaks the circle: bindDue() comes back through here with a node that has waited, and
    // without the flag it would be put off again each time.
    if (!due && std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0 &&
        isMirroredNodeClass(get(PW_KEY_MEDIA_CLASS)) && bindsLater(props)) {
        wait(id, version, props);
        return;
    }
    auto b = std::make_unique<Bound>();
    b->impl = this;
    b->id = id;
    if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0 && isStreamClass(get(PW_KEY_MEDIA_CLASS))) {
        // Only its info is wanted (the running state); its parameters are not read.
        b->kind = Bound::Kind::stream;
        // Asks for the lower of the daemon's interface version and the one this build was compiled
        // for, since neither side can speak a newer one than it knows.
        b->proxy = static_cast<pw_proxy*>(pw_registry_bind(
            registry, id, type, std::min<std::uint32_t>(version, PW_VERSION_NODE), 0));
        if (b->proxy == nullptr)
            return;
        pw_proxy_add_object_listener(b->proxy, &b->objectListener, &kNodeEvents, b.get());
        {
            std::lock_guard lock(mutex);
            // Object ids are used again after removal, but a serial is not, so the serial can tell
            // two streams with the same id apart. `running` starts false and follows the first
            // info.
            model.streams[id] = GraphStream{id, std::uint64_t(number(get(PW_KEY_OBJECT_SERIAL), 0)),
                                            propertyMap(props), false};
            changes.streams.insert(id);
        }
        // No parameters are read for a stream, so there will be no commit. Left false, this flag
        // would keep start() waiting until its deadline.
        b->committedOnce = true;
        pw_proxy_add_listener(b->proxy, &b->proxyListener, &kProxyEvents, b.get());
        bound[id] = std::move(b);
        changed();
        return;
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
        if (!isMirroredNodeClass(get(PW_KEY_MEDIA_CLASS)))
            return;
        b->kind = Bound::Kind::node;
        b->proxy = static_cast<pw_proxy*>(pw_registry_bind(
            registry, id, type, std::min<std::uint32_t>(version, PW_VERSION_NODE), 0));
        if (b->proxy == nullptr)
            return;
        pw_proxy_add_object_listener(b->proxy, &b->objectListener, &kNodeEvents, b.get());
        std::lock_guard lock(mutex);
        // The node enters the mirror without being ready, so lookups by name pass over it. No
        // change is told here: commit() makes it ready once its parameters are in, and onDone()
        // tells of it then.
        GraphNode node;
        node.id = id;
        node.props = propertyMap(props);
        node.serial = std::uint64_t(number(get(PW_KEY_OBJECT_SERIAL), 0));
        model.nodes[id] = std::move(node);
        changes.nodes.insert(id);
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Device) == 0) {
        // Cards of other kinds, such as cameras, are ignored. `routes` below starts empty and is
        // filled by the first commit of the Route parameter.
        if (get(PW_KEY_MEDIA_CLASS) != "Audio/Device")
            return;
        b->kind = Bound::Kind::device;
        b->proxy = static_cast<pw_proxy*>(pw_registry_bind(
            registry, id, type, std::min<std::uint32_t>(version, PW_VERSION_DEVICE), 0));
        if (b->proxy == nullptr)
            return;
        pw_proxy_add_object_listener(b->proxy, &b->objectListener, &kDeviceEvents, b.get());
        std::lock_guard lock(mutex);
        model.devices[id] = GraphDevice{id, propertyMap(props), {}};
        changes.devices.insert(id);
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Metadata) == 0) {
        // Of the metadata objects two matter: "default" holds the chosen devices and Tavrin's own
        // keys, and "settings" holds the clock. onMetadataProperty() tells them apart by the name
        // stored here.
        const auto name = get(PW_KEY_METADATA_NAME);
        if (name != "default" && name != "settings")
            return;
        b->kind = Bound::Kind::metadata;
        b->metadataName = name;
        b->proxy = static_cast<pw_proxy*>(pw_registry_bind(
            registry, id, type, std::min<std::uint32_t>(version, PW_VERSION_METADATA), 0));
        if (b->proxy == nullptr)
            return;
        pw_proxy_add_object_listener(b->proxy, &b->objectListener, &kMetadataEvents, b.get());
        // Every key it holds arrives before this round trip returns.
        b->commitSeq = pw_core_sync(core, PW_ID_CORE, 0);
        if (name == "default") {
            std::lock_guard lock(mutex);
            model.hasDefaultMetadata = true;
            changes.metadata = true;
        }
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Client) == 0) {
        // Bound: the global carries only some of a client's properties (its pid, its
        // name), its info all of them (icon, binary), and they may change later.
        b->kind = Bound::Kind::client;
        b->proxy = static_cast<pw_proxy*>(pw_registry_bind(
            registry, id, type, std::min<std::uint32_t>(version, PW_VERSION_CLIENT), 0));
        {
            // The client is recorded before the proxy is checked, so it still shows with the
            // properties of its global if the bind fails. The info that comes through the proxy
            // later replaces them.
            std::lock_guard lock(mutex);
            model.clients[id] = GraphClient{id, propertyMap(props)};
            changes.clients.insert(id);
        }
        changed();
        if (id != ownClient)
            armDefaultsRead();
        if (b->proxy == nullptr)
            return;
        pw_proxy_add_object_listener(b->proxy, &b->objectListener, &kClientEvents, b.get());
        b->committedOnce = true;
    } else {
        return;
    }
    // Streams have already attached this listener in their own branch and returned. Storing `b`
    // comes last; moving the unique_ptr leaves the Bound where it is, so the pointer given to the
    // listeners stays good.
    pw_proxy_add_listener(b->proxy, &b->proxyListener, &kProxyEvents, b.get());
    bound[id] = std::move(b);
}

// False means bind at once. That holds for what the registry lists first, for nodes that are not
// devices, and for Tavrin's own. A node that states no client counts as another's. While the own
// client id is unknown nothing waits, because an own node could not be recognised.
bool PipeWireGraph::Impl::bindsLater(const spa_dict* props) const {
    if (!firstGlobalsSeen || props == nullptr)
        return false;
    // Tavrin's own nodes are waited for by the server; its internal sinks by the taps.
    const char* mediaClass = spa_dict_lookup(props, PW_KEY_MEDIA_CLASS);
    if (mediaClass == nullptr || !isDeviceClass(mediaClass))
        return false;
    const char* client = spa_dict_lookup(props, PW_KEY_CLIENT_ID);
    return ownClient != 0 && (client == nullptr || ownClientText != client);
}

// Copies the few keys bindDue() needs to rebuild a dictionary, as `props` ends with the callback.
// Missing keys are stored as empty strings. An entry already there for this id is reset, with a
// new due time and no ports.
void PipeWireGraph::Impl::wait(std::uint32_t id, std::uint32_t version, const spa_dict* props) {
    auto& entry = waiting[id];
    entry.version = version;
    const auto get = [props](const char* key) {
        const char* value = spa_dict_lookup(props, key);
        return value != nullptr ? value : "";
    };
    entry.name = get(PW_KEY_NODE_NAME);
    entry.mediaClass = get(PW_KEY_MEDIA_CLASS);
    entry.serial = get(PW_KEY_OBJECT_SERIAL);
    entry.client = get(PW_KEY_CLIENT_ID);
    entry.due = std::chrono::steady_clock::now() + kBindDelay;
    entry.ports.clear();
    // A stereo sink's two ports and their monitors.
    entry.ports.reserve(4);
    armBindTimer();
}

// Sets one timer for a whole batch. A node seen at 0 ms is due at 150 and the timer is set for
// 200. One seen at 40 ms is due at 190 and shares that wake; one seen at 60 ms is due at 210 and
// waits for the timer bindDue() sets next.
void PipeWireGraph::Impl::armBindTimer() {
    // Later nodes are due later: the timer set for an earlier one wakes in time for them.
    if (bindTimer == nullptr || waiting.empty() || bindTimerDue)
        return;
    auto first = waiting.begin()->second.due;
    for (const auto& [id, entry] : waiting)
        first = std::min(first, entry.due);
    // It wakes a little after the first is due, for all that are due by then, rather than
    // once for each node.
    first += kBindSlack;
    bindTimerDue = first;
    // At least one nanosecond, because a timer value of zero disarms the timer instead of firing
    // at once. Without it, a due time already past would leave its nodes unbound and
    // `bindTimerDue` set for good.
    const auto wait = std::max<std::chrono::nanoseconds>(std::chrono::nanoseconds(1),
                                                         first - std::chrono::steady_clock::now());
    // The timer takes seconds and nanoseconds apart: 200000000 ns becomes 0 s and 200000000 ns.
    // The null interval makes it fire once, and the final false makes the time relative to now.
    timespec value{std::time_t(wait.count() / 1'000'000'000), long(wait.count() % 1'000'000'000)};
    pw_loop_update_timer(connection.loop(), bindTimer, &value, nullptr, false);
}

void PipeWireGraph::Impl::onBindTimer(void* data, std::uint64_t /*expirations*/) {
    static_cast<Impl*>(data)->bindDue();
}

// Binds every node whose time has come and leaves the others waiting. `bindTimerDue` is cleared
// first, as armBindTimer() at the end returns early while it is set and the remaining nodes would
// get no wake.
void PipeWireGraph::Impl::bindDue() {
    bindTimerDue.reset();
    const auto now = std::chrono::steady_clock::now();
    bool portsShown = false;
    for (auto it = waiting.begin(); it != waiting.end();) {
        if (it->second.due > now) {
            ++it;
            continue;
        }
        // Moved out before the erase: the dictionary below only points at these strings, so
        // `entry` has to outlive the bindGlobal() call, which copies what it keeps.
        auto entry = std::move(it->second);
        const auto id = it->first;
        it = waiting.erase(it);
        const spa_dict_item items[] = {
            SPA_DICT_ITEM_INIT(PW_KEY_NODE_NAME, entry.name.c_str()),
            SPA_DICT_ITEM_INIT(PW_KEY_MEDIA_CLASS, entry.mediaClass.c_str()),
            SPA_DICT_ITEM_INIT(PW_KEY_OBJECT_SERIAL, entry.serial.c_str()),
            SPA_DICT_ITEM_INIT(PW_KEY_CLIENT_ID, entry.client.c_str())};
        const spa_dict dict = SPA_DICT_INIT_ARRAY(items);
        bindGlobal(id, PW_TYPE_INTERFACE_Node, entry.version, &dict, true);
        // The parked ports follow their node into the mirror, so a reader does not see them before
        // it. They are told by the changed() below, while the node itself is told after its first
        // commit.
        if (!entry.ports.empty()) {
            std::lock_guard lock(mutex);
            for (auto& port : entry.ports) {
                changes.ports.insert(port.id);
                model.ports[port.id] = std::move(port);
            }
            portsShown = true;
        }
    }
    armBindTimer();
    if (portsShown)
        changed();
}

// Undoes what bindGlobal() did for an id: first what was merely waiting, then the mirror's entry,
// then the proxy. Only an id the mirror held leads to a change, so removals of globals that were
// never kept pass silently.
void PipeWireGraph::Impl::onGlobalRemove(void* data, std::uint32_t id) {
    auto* self = static_cast<Impl*>(data);
    // A node gone before its time to be bound leaves nothing: it was never shown.
    if (self->waiting.erase(id) > 0)
        return;
    // A removed port may be parked with a waiting node, where the mirror knows nothing of it. Left
    // there, it would be shown as a live port when bindDue() binds the node.
    for (auto& [node, entry] : self->waiting) {
        auto& ports = entry.ports;
        const auto port =
            std::find_if(ports.begin(), ports.end(), [id](const auto& p) { return p.id == id; });
        if (port != ports.end()) {
            ports.erase(port);
            return;
        }
    }
    if (const auto it = self->bound.find(id);
        it != self->bound.end() && it->second->kind == Bound::Kind::client)
        self->armDefaultsRead();
    bool known = false;
    bool link = false;
    {
        std::lock_guard lock(self->mutex);
        auto& model = self->model;
        auto& changes = self->changes;
        // Removes the id from one map and records it in the matching change set only if it was
        // there, which is how update() later knows to erase it from the view.
        const auto erase = [id](auto& map, std::set<std::uint32_t>& changed) {
            if (map.erase(id) == 0)
                return false;
            changed.insert(id);
            return true;
        };
        // The single `|` is deliberate: it evaluates all the erases, while `||` would stop at the
        // first that succeeds. An id missing from all five leaves `known` false.
        known = erase(model.nodes, changes.nodes) | erase(model.devices, changes.devices) |
                erase(model.clients, changes.clients) | erase(model.streams, changes.streams) |
                erase(model.ports, changes.ports);
        // Quietly, as it came.
        if (model.links.erase(id) > 0) {
            changes.links.insert(id);
            link = true;
        }
        // What was told of an object goes with it: its id is given to another one next.
        if (!link && model.subjectMetadata.erase(id) > 0) {
            changes.metadata = true;
            known = true;
        }
    }
    if (link) {
        if (self->linksHandler)
            self->linksHandler();
        // A link has no proxy and no metadata kept for it, so the steps below have nothing to do
        // for it.
        return;
    }
    const auto it = self->bound.find(id);
    const bool defaultMetadata = it != self->bound.end() &&
                                 it->second->kind == Bound::Kind::metadata &&
                                 it->second->metadataName == "default";
    // The second proxy is bound to this same global, so a read in flight can bring nothing more.
    // It goes before its target does, and with it the half-gathered keys.
    if (defaultMetadata)
        self->dropReader();
    if (defaultMetadata) {
        std::lock_guard lock(self->mutex);
        self->assumed.clear();
        self->model.defaults.clear();
        self->model.subjectMetadata.clear();
        self->model.hasDefaultMetadata = false;
        self->changes.metadata = true;
        known = true;
    }
    self->forget(id);
    // Told after forget(), so a watcher that asks knownLocked() already finds the metadata gone.
    // The empty key says that every default went at once.
    if (defaultMetadata)
        self->tellWatchers({}, std::nullopt);
    if (known)
        self->changed();
}

// Releases one bound object and leaves the mirror to the caller. The hooks go first: they are
// embedded in the Bound, and the proxy must not call into it while it is being destroyed. The
// merged infos were allocated by PipeWire and need its own free functions. An unknown id does
// nothing, and `b` is dangling after the erase.
void PipeWireGraph::Impl::forget(std::uint32_t id) {
    const auto it = bound.find(id);
    if (it == bound.end())
        return;
    auto& b = *it->second;
    spa_hook_remove(&b.objectListener);
    spa_hook_remove(&b.proxyListener);
    pw_proxy_destroy(b.proxy);
    if (b.nodeInfo != nullptr)
        pw_node_info_free(b.nodeInfo);
    if (b.deviceInfo != nullptr)
        pw_device_info_free(b.deviceInfo);
    bound.erase(it);
}

void PipeWireGraph::Impl::unbindAll() {
    // forget() erases the entry it is given, so taking the first one each time empties the map
    // without holding an iterator across an erase.
    while (!bound.empty())
        forget(bound.begin()->first);
    waiting.clear();
}

void PipeWireGraph::Impl::onProxyRemoved(void* data) {
    // The daemon dropped the object (its global is removed next): nothing to do here
    // but not to use the proxy again, which forget() takes care of.
    (void)data;
}

// Starts one enumeration, asking for all values from index 0. A request for a parameter that is
// still being read replaces it: the pods gathered so far are dropped, and the new number makes
// collectParam() refuse the answers still on their way.
void PipeWireGraph::Impl::requestParams(Bound& b, std::uint32_t paramID) {
    auto& read = b.reads[paramID];
    read.id = paramID;
    read.pods.clear();
    read.passedSeq = ++b.enumerations;
    int result = 0;
    if (b.kind == Bound::Kind::node)
        result = pw_node_enum_params(reinterpret_cast<pw_node*>(b.proxy), read.passedSeq, paramID,
                                     0, UINT32_MAX, nullptr);
    else
        result = pw_device_enum_params(reinterpret_cast<pw_device*>(b.proxy), read.passedSeq,
                                       paramID, 0, UINT32_MAX, nullptr);
    read.requestSeq = SPA_RESULT_IS_ASYNC(result) ? SPA_RESULT_ASYNC_SEQ(result) : -1;
}

// Keeps one answer until commit(). Since commit() clears `reads`, an answer to a parameter no
// longer being read finds no entry and is ignored.
void PipeWireGraph::Impl::collectParam(Bound& b, int seq, std::uint32_t paramID,
                                       const spa_pod* param) {
    const auto it = b.reads.find(paramID);
    if (it == b.reads.end() || param == nullptr)
        return;
    // A stale answer of an earlier enumeration is dropped.
    if (seq != it->second.passedSeq && SPA_RESULT_ASYNC_SEQ(seq) != it->second.requestSeq)
        return;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(param);
    // SPA_POD_SIZE covers the header as well as the body, so the stored bytes form a complete pod
    // that the parsers can take as it stands.
    it->second.pods.emplace_back(bytes, bytes + SPA_POD_SIZE(param));
}

// The daemon handles requests in order, so a done event proves that the answers to everything
// asked before its sync have arrived. One sequence number may settle the first globals, the second
// metadata read, or the objects waiting on it.
void PipeWireGraph::Impl::onDone(void* data, std::uint32_t id, int seq) {
    auto* self = static_cast<Impl*>(data);
    if (id != PW_ID_CORE)
        return;
    if (seq == self->firstGlobalsSeq)
        self->firstGlobalsSeen = true;
    if (self->reader != nullptr && seq == self->readerSeq)
        self->settleDefaultsRead();
    std::vector<Bound*> due;
    // An object asked to read again before its round trip returned has a newer `commitSeq`. The
    // older done then matches nothing, and its reads are committed together by the later one.
    for (auto& [globalID, b] : self->bound)
        if (b->commitSeq == seq)
            due.push_back(b.get());
    for (auto* b : due)
        self->commit(*b);
    // One call however many objects were committed, so a burst of nodes costs the reader a single
    // update.
    if (!due.empty())
        self->changed();
}

// Moves the gathered pods into the mirror. Only parameters that were read this time are replaced;
// the others keep their values. The object may have left the model meanwhile, in which case
// nothing is written.
void PipeWireGraph::Impl::commit(Bound& b) {
    b.commitSeq = -1;
    b.committedOnce = true;
    // Metadata has no pods to parse: onMetadataProperty() applied each key as it came. For it the
    // commit only records that the first full set has arrived.
    if (b.kind == Bound::Kind::metadata)
        return;
    std::lock_guard lock(mutex);
    if (b.kind == Bound::Kind::device) {
        const auto it = model.devices.find(b.id);
        if (it == model.devices.end())
            return;
        changes.devices.insert(b.id);
        // The card's route list is replaced as a whole, so a route that is no longer active
        // disappears. If Route was not among the reads, the old list stands.
        if (const auto r = b.reads.find(SPA_PARAM_Route); r != b.reads.end()) {
            it->second.routes.clear();
            for (const auto& pod : r->second.pods)
                if (auto route = parseRoute(reinterpret_cast<const spa_pod*>(pod.data())))
                    it->second.routes.push_back(std::move(*route));
        }
        b.reads.clear();
        return;
    }
    const auto it = model.nodes.find(b.id);
    if (it == model.nodes.end())
        return;
    changes.nodes.insert(b.id);
    auto& node = it->second;
    // Latency towards the hardware: downstream of a sink's input, upstream of a
    // source's output; a duplex node has both.
    const auto mediaClass = node.property(PW_KEY_MEDIA_CLASS);
    const bool duplex = mediaClass.rfind("Audio/Duplex", 0) == 0;
    const bool sink = duplex || mediaClass.rfind("Audio/Sink", 0) == 0;
    const std::uint32_t latencyDirection = sink ? SPA_DIRECTION_INPUT : SPA_DIRECTION_OUTPUT;
    for (auto& [paramID, read] : b.reads) {
        // These pointers lead into `read.pods`, so they are good until `b.reads` is cleared at the
        // end, after the last parser has run.
        const auto pods = [&] {
            std::vector<const spa_pod*> list;
            for (const auto& pod : read.pods)
                list.push_back(reinterpret_cast<const spa_pod*>(pod.data()));
            return list;
        }();
        switch (paramID) {
        case SPA_PARAM_EnumFormat:
            node.formats.clear();
            for (const auto* pod : pods)
                node.formats.push_back(parseFormat(pod));
            break;
        case SPA_PARAM_Format:
            // An empty answer is meaningful: the node has no format set at present. Clearing first
            // keeps readNode() from using the channels and rate of a format that is gone.
            node.runningFormat.reset();
            if (!pods.empty())
                node.runningFormat = parseFormat(pods.front());
            break;
        case SPA_PARAM_Props: {
            VolumeState volume;
            bool found = false;
            // Of several Props objects (converter and follower), the one with volumes.
            for (const auto* pod : pods) {
                VolumeState candidate;
                // An object holding just a mute is passed over, since the one with levels may
                // follow. If none has levels, the volume goes back to a default state and
                // `hasProps` is false.
                if (parseVolume(pod, candidate) && !candidate.channelVolumes.empty()) {
                    volume = candidate;
                    found = true;
                    break;
                }
            }
            node.hasProps = found;
            node.volume = volume;
            break;
        }
        case SPA_PARAM_Latency:
            node.latency.reset();
            node.captureLatency.reset();
            for (const auto* pod : pods) {
                // For a sink the input side goes to `latency`, and for a source the output side.
                // For a duplex node the input pod goes to `latency` and the output pod, refused by
                // the first test, to `captureLatency`.
                if (auto latency = parseLatency(pod, latencyDirection))
                    node.latency = latency;
                else if (duplex)
                    if (auto capture = parseLatency(pod, SPA_DIRECTION_OUTPUT))
                        node.captureLatency = capture;
            }
            break;
        case SPA_PARAM_ProcessLatency:
            node.processLatency.reset();
            if (!pods.empty())
                node.processLatency = parseProcessLatency(pods.front());
            break;
        default:
            break;
        }
    }
    b.reads.clear();
    // Set last, under the same lock as the values, so a reader that finds the node ready also
    // finds its formats, volume and latency.
    node.ready = true;
}

// Handles both kinds of node proxy. For a stream it just follows the running state and the
// properties; for a device node it also finds which parameters changed and asks for them again.
// The raw update says what is new, the merged info holds the whole.
void PipeWireGraph::Impl::onNodeInfo(void* data, const pw_node_info* update) {
    auto* b = static_cast<Bound*>(data);
    auto* self = b->impl;
    // The merge marks a parameter by raising `user` when its flags differ from the last info, and
    // the daemon flips a serial flag when a value changes. With reset set, marks and change mask
    // cover this update alone.
    b->nodeInfo = pw_node_info_merge(b->nodeInfo, update, true);
    auto* info = b->nodeInfo;
    if (info == nullptr)
        return;
    if (b->kind == Bound::Kind::stream) {
        bool streamChanged = false;
        {
            std::lock_guard lock(self->mutex);
            if (const auto it = self->model.streams.find(b->id); it != self->model.streams.end()) {
                const bool running = info->state == PW_NODE_STATE_RUNNING;
                streamChanged = it->second.running != running;
                it->second.running = running;
                if ((update->change_mask & PW_NODE_CHANGE_MASK_PROPS) != 0 &&
                    update->props != nullptr) {
                    auto props = propertyMap(update->props);
                    streamChanged = streamChanged || props != it->second.props;
                    // The daemon sends the full dictionary when properties change, so the map is
                    // replaced, not merged. This also drops the keys that were removed.
                    it->second.props = std::move(props);
                }
                if (streamChanged)
                    self->changes.streams.insert(b->id);
            }
        }
        if (streamChanged)
            self->changed();
        return;
    }
    bool propsChanged = false;
    if ((update->change_mask & PW_NODE_CHANGE_MASK_PROPS) != 0 && update->props != nullptr) {
        std::lock_guard lock(self->mutex);
        if (const auto it = self->model.nodes.find(b->id); it != self->model.nodes.end()) {
            auto props = propertyMap(update->props);
            // Compared before it is stored, because an info may repeat the same properties, and
            // telling of it would cost the reader an update for nothing.
            if (props != it->second.props) {
                it->second.props = std::move(props);
                self->changes.nodes.insert(b->id);
                propsChanged = true;
            }
        }
    }
    bool requested = false;
    if ((info->change_mask & PW_NODE_CHANGE_MASK_PARAMS) != 0) {
        for (std::uint32_t i = 0; i < info->n_params; ++i) {
            auto& param = info->params[i];
            if (param.user == 0)
                continue;
            // Cleared once seen, whether or not the parameter is wanted, so that the same change
            // does not start a second enumeration.
            param.user = 0;
            const bool wanted = std::find(std::begin(kNodeParams), std::end(kNodeParams),
                                          param.id) != std::end(kNodeParams);
            // Parameters the mirror does not keep are skipped, and so are those without the read
            // flag, which the daemon would refuse to enumerate.
            if (!wanted || (param.flags & SPA_PARAM_INFO_READ) == 0)
                continue;
            self->requestParams(*b, param.id);
            requested = true;
        }
    }
    // One round trip after every read asked for commits them all. A node that offers none
    // of the parameters is still read once.
    if (requested || (!b->committedOnce && b->commitSeq < 0))
        b->commitSeq = pw_core_sync(self->core, PW_ID_CORE, 0);
    // Before the first commit the node is not ready and lookups pass over it, so the change is
    // recorded but not told. The commit tells of it together with the parameters.
    if (propsChanged && b->committedOnce)
        self->changed();
}

// Replaces the few properties of the client's global with the full set from its info. The change
// mask is checked because an info can also come for other reasons and then says nothing new about
// the properties.
void PipeWireGraph::Impl::onClientInfo(void* data, const pw_client_info* info) {
    auto* b = static_cast<Bound*>(data);
    auto* self = b->impl;
    if (info == nullptr || (info->change_mask & PW_CLIENT_CHANGE_MASK_PROPS) == 0 ||
        info->props == nullptr)
        return;
    bool clientChanged = false;
    {
        std::lock_guard lock(self->mutex);
        if (const auto it = self->model.clients.find(b->id); it != self->model.clients.end()) {
            // The daemon drops a client's own writes of "pipewire." keys: what its info
            // says of pipewire.sec.pid is the daemon's word.
            auto props = propertyMap(info->props);
            clientChanged = props != it->second.props;
            it->second.props = std::move(props);
            if (clientChanged)
                self->changes.clients.insert(b->id);
        }
    }
    if (clientChanged)
        self->changed();
}

void PipeWireGraph::Impl::onNodeParam(void* data, int seq, std::uint32_t id,
                                      std::uint32_t /*index*/, std::uint32_t /*next*/,
                                      const spa_pod* param) {
    auto* b = static_cast<Bound*>(data);
    b->impl->collectParam(*b, seq, id, param);
}

// The card's counterpart of onNodeInfo(): the same merge and the same marks, but Route is the one
// parameter read.
void PipeWireGraph::Impl::onDeviceInfo(void* data, const pw_device_info* update) {
    auto* b = static_cast<Bound*>(data);
    auto* self = b->impl;
    b->deviceInfo = pw_device_info_merge(b->deviceInfo, update, true);
    auto* info = b->deviceInfo;
    if (info == nullptr)
        return;
    bool propsChanged = false;
    if ((update->change_mask & PW_DEVICE_CHANGE_MASK_PROPS) != 0 && update->props != nullptr) {
        std::lock_guard lock(self->mutex);
        if (const auto it = self->model.devices.find(b->id); it != self->model.devices.end()) {
            auto props = propertyMap(update->props);
            if (props != it->second.props) {
                it->second.props = std::move(props);
                self->changes.devices.insert(b->id);
                propsChanged = true;
            }
        }
    }
    bool requested = false;
    if ((info->change_mask & PW_DEVICE_CHANGE_MASK_PARAMS) != 0) {
        for (std::uint32_t i = 0; i < info->n_params; ++i) {
            auto& param = info->params[i];
            if (param.user == 0)
                continue;
            param.user = 0;
            if (param.id != SPA_PARAM_Route || (param.flags & SPA_PARAM_INFO_READ) == 0)
                continue;
            self->requestParams(*b, param.id);
            requested = true;
        }
    }
    // One round trip after the reads commits them. A card without routes (a pro-audio
    // profile, say) is still read once.
    if (requested || (!b->committedOnce && b->commitSeq < 0))
        b->commitSeq = pw_core_sync(self->core, PW_ID_CORE, 0);
    // Told even before the first commit, unlike a node's: a card has no ready flag here, and its
    // properties can already be used through the nodes that name it.
    if (propsChanged)
        self->changed();
}

void PipeWireGraph::Impl::onDeviceParam(void* data, int seq, std::uint32_t id,
                                        std::uint32_t /*index*/, std::uint32_t /*next*/,
                                        const spa_pod* param) {
    auto* b = static_cast<Bound*>(data);
    b->impl->collectParam(*b, seq, id, param);
}

// Takes one change from a metadata object. Subject 0 holds the global keys; other subjects are
// object ids. A null key clears the subject, a null value removes the key, and PW_ID_ANY with a
// null key clears all objects. Watchers hear about subject 0 of "default" alone.
int PipeWireGraph::Impl::onMetadataProperty(void* data, std::uint32_t subject, const char* key,
                                            const char* /*type*/, const char* value) {
    auto* b = static_cast<Bound*>(data);
    auto* self = b->impl;
    if (subject != PW_ID_CORE) {
        // Of an object's keys only Tavrin's own are kept: the session manager rewrites
        // the streams' targets all the time, and nothing here reads them.
        if (b->metadataName != "default" ||
            (key != nullptr && !std::string_view(key).starts_with("tavrin.")))
            return 0;
        bool changed = false;
        {
            std::lock_guard lock(self->mutex);
            auto& told = self->model.subjectMetadata;
            if (key == nullptr && subject == PW_ID_ANY) {
                changed = !told.empty();
                told.clear();
            } else if (key == nullptr) {
                changed = told.erase(subject) > 0;
            } else if (value == nullptr) {
                if (const auto it = told.find(subject); it != told.end()) {
                    changed = it->second.erase(key) > 0;
                    // A subject whose last key has gone is removed with it. settleDefaultsRead()
                    // compares the whole map with a fresh read, and an empty leftover would look
                    // like a difference.
                    if (it->second.empty())
                        told.erase(it);
                }
            } else if (subject != PW_ID_ANY) {
                auto& entry = told[subject][key];
                changed = entry != value;
                entry = value;
            }
            // Joined with the earlier value, so a message that changes nothing does not wipe out a
            // change update() has not fetched yet.
            self->changes.metadata = self->changes.metadata || changed;
        }
        // Only what the mirror keeps is a change: a stream's keys going with it are not.
        if (changed)
            self->changed();
        return 0;
    }
    {
        std::lock_guard lock(self->mutex);
        if (b->metadataName == "default") {
            self->changes.metadata = true;
            // Whatever the daemon says of a key ends the assumption about it, even if the value
            // differs from the one Tavrin wrote: from here on the mirror follows the daemon again.
            if (key == nullptr)
                self->assumed.clear();
            else
                self->assumed.erase(key);
            if (key == nullptr)
                self->model.defaults.clear();
            else if (value == nullptr)
                self->model.defaults.erase(key);
            else
                self->model.defaults[key] = value;
        } else if (key != nullptr) {
            auto& clock = self->model.clock;
            const std::string k = key;
            const std::string v = value != nullptr ? value : "";
            // Each of these falls back to a fixed value when the key is removed or holds no
            // number: a deleted "clock.rate" reads as 48000. For the two force keys the fallback
            // is 0.
            if (k == "clock.rate")
                clock.rate = number(v, 48000);
            else if (k == "clock.allowed-rates") {
                auto rates = numbersFromJSONArray(v);
                // An empty or unreadable list leaves the rates known so far in place, as replacing
                // them would leave the graph with no allowed rate.
                if (!rates.empty())
                    clock.allowedRates = std::move(rates);
            } else if (k == "clock.quantum")
                clock.quantum = number(v, 1024);
            else if (k == "clock.min-quantum")
                clock.minimumQuantum = number(v, 32);
            else if (k == "clock.max-quantum")
                clock.maximumQuantum = number(v, 2048);
            else if (k == "clock.force-rate")
                clock.forcedRate = number(v, 0);
            else if (k == "clock.force-quantum")
                clock.forcedQuantum = number(v, 0);
            else
                return 0;
            self->changes.clock = true;
        }
    }
    // After the block, so that a watcher can read the mirror and find the new value already there.
    // The general handler comes last. Changes of "settings" skip the watchers.
    if (b->metadataName == "default")
        self->tellWatchers(key != nullptr ? key : "", key != nullptr && value != nullptr
                                                          ? std::optional<std::string>(value)
                                                          : std::nullopt);
    self->changed();
    return 0;
}

// Brings any number of client arrivals and departures down to few reads. Clients seen at 0, 100
// and 200 ms lead to one read at 250 ms. If a read is already running, the request is remembered
// instead, since only one reader can exist at a time.
void PipeWireGraph::Impl::armDefaultsRead() {
    if (stopped || readTimer == nullptr)
        return;
    if (reader != nullptr) {
        readAgain = true;
        return;
    }
    if (readTimerArmed)
        return;
    readTimerArmed = true;
    const auto wait = std::chrono::nanoseconds(kDefaultsReadDelay).count();
    timespec value{std::time_t(wait / 1'000'000'000), long(wait % 1'000'000'000)};
    pw_loop_update_timer(connection.loop(), readTimer, &value, nullptr, false);
}

void PipeWireGraph::Impl::onReadTimer(void* data, std::uint64_t /*expirations*/) {
    auto* self = static_cast<Impl*>(data);
    // Cleared before the read, so a client that comes from now on can set the timer again even if
    // this read finds nothing to bind.
    self->readTimerArmed = false;
    self->readDefaultsAgain();
}

// Binds the "default" metadata a second time, which makes it send all its keys anew. It does
// nothing until the first proxy has its full set, because there would be no settled mirror to
// compare with, nor while another read is running.
void PipeWireGraph::Impl::readDefaultsAgain() {
    const auto* metadata = defaultMetadata();
    if (stopped || core == nullptr || registry == nullptr || reader != nullptr ||
        metadata == nullptr || !metadata->committedOnce)
        return;
    reader = static_cast<pw_proxy*>(pw_registry_bind(
        registry, metadata->id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
    if (reader == nullptr)
        return;
    // Emptied so that a key missing afterwards really is missing from the metadata, which
    // settleDefaultsRead() takes as a removal.
    readDefaults.clear();
    readSubjects.clear();
    pw_proxy_add_object_listener(reader, &readerListener, &kReaderEvents, this);
    // Every key arrives before this round trip returns: the daemon reads nothing more of
    // this client until the session manager has answered the bind. The connection's end
    // waits for that answer too, so the reader never leaves the session deaf.
    readerSeq = pw_core_sync(core, PW_ID_CORE, 0);
}

// Gathers the second proxy's keys apart from the mirror, with the same meaning of null keys and
// values as onMetadataProperty(). It takes no lock, for these maps are used on the loop side
// alone, and nothing is told until the set is complete.
int PipeWireGraph::Impl::onReaderProperty(void* data, std::uint32_t subject, const char* key,
                                          const char* /*type*/, const char* value) {
    auto* self = static_cast<Impl*>(data);
    if (subject != PW_ID_CORE) {
        auto& read = self->readSubjects;
        if (key == nullptr && subject == PW_ID_ANY)
            read.clear();
        else if (key == nullptr)
            read.erase(subject);
        else if (!std::string_view(key).starts_with("tavrin.") || subject == PW_ID_ANY)
            return 0;
        else if (value == nullptr) {
            if (const auto it = read.find(subject); it != read.end()) {
                it->second.erase(key);
                if (it->second.empty())
                    read.erase(it);
            }
        } else
            read[subject][key] = value;
        return 0;
    }
    if (key == nullptr)
        self->readDefaults.clear();
    else if (value == nullptr)
        self->readDefaults.erase(key);
    else
        self->readDefaults[key] = value;
    return 0;
}

// Brings the mirror in line with the completed read. Differences are first listed in `told` under
// the lock and passed to the watchers after it, so that they see the final state and may read it.
void PipeWireGraph::Impl::settleDefaultsRead() {
    std::vector<std::pair<std::string, std::optional<std::string>>> told;
    bool subjectsDiffer = false;
    {
        std::lock_guard lock(mutex);
        const auto now = std::chrono::steady_clock::now();
        // An assumption older than two seconds is dropped. A key written at 0 s is left alone by a
        // read that settles at 1 s, but one settling at 3 s overrules it if the daemon has said
        // nothing of it.
        std::erase_if(assumed, [&](const auto& entry) { return now - entry.second > kAssumedFor; });
        auto& held = model.defaults;
        for (auto it = held.begin(); it != held.end();) {
            // A key the mirror holds and the read lacks was removed unheard. An assumed key is
            // spared: the daemon may simply not have come to it yet.
            if (readDefaults.count(it->first) == 0 && assumed.count(it->first) == 0) {
                told.emplace_back(it->first, std::nullopt);
                it = held.erase(it);
            } else {
                ++it;
            }
        }
        for (const auto& [key, value] : readDefaults) {
            // The read may show the value from before Tavrin's write, and taking it would make the
            // setting jump back for a moment.
            if (assumed.count(key) != 0)
                continue;
            if (const auto it = held.find(key); it == held.end() || it->second != value) {
                held[key] = value;
                told.emplace_back(key, value);
            }
        }
        // Of a node gone meanwhile, nothing: its keys went with it.
        std::erase_if(readSubjects, [&](const auto& entry) {
            return model.subjectMetadata.count(entry.first) == 0 &&
                   model.nodes.count(entry.first) == 0;
        });
        subjectsDiffer = model.subjectMetadata != readSubjects;
        if (subjectsDiffer)
            model.subjectMetadata = readSubjects;
        if (!told.empty() || subjectsDiffer)
            changes.metadata = true;
    }
    // The reader is released before watchers and handler run. It also clears the gathered maps,
    // which is why everything needed from them has been copied by now.
    dropReader();
    for (const auto& [key, value] : told)
        tellWatchers(key, value);
    if (!told.empty() || subjectsDiffer)
        changed();
    // The flag is cleared as it is read, and the reader is already gone, so armDefaultsRead() sets
    // the timer this time instead of raising the flag again.
    if (std::exchange(readAgain, false))
        armDefaultsRead();
}

// May be called with no read running. The hook is removed before the proxy is destroyed, so no
// event reaches the maps that are cleared below. `readAgain` is left alone for
// settleDefaultsRead() to act on.
void PipeWireGraph::Impl::dropReader() {
    if (reader == nullptr)
        return;
    spa_hook_remove(&readerListener);
    pw_proxy_destroy(reader);
    reader = nullptr;
    readerSeq = -1;
    readDefaults.clear();
    readSubjects.clear();
}

// --- PipeWireGraph ---------------------------------------------------------------------

PipeWireGraph::PipeWireGraph(PipeWireConnection& connection)
    : impl_(std::make_unique<Impl>(connection)) {}

// Impl is the user data of listeners and timers on the loop, so these must be taken down before it
// is freed. After an explicit stop() this does nothing.
PipeWireGraph::~PipeWireGraph() {
    stop();
}

// Runs on the thread that made the change: the loop's for the daemon's events, the caller's for a
// write such as setNodeVolume(). The member is assigned without a lock, so set it before start().
void PipeWireGraph::setChangeHandler(ChangeHandler handler) {
    impl_->handler = std::move(handler);
}

void PipeWireGraph::setLinksHandler(ChangeHandler handler) {
    impl_->linksHandler = std::move(handler);
}

// Waits until the first view is whole, up to the given time. False means a round trip failed;
// running out of time still returns true with what has been read so far. A timeout of 0 does not
// wait at all.
bool PipeWireGraph::start(double timeoutSeconds) {
    impl_->connection.setObserver(this);
    // Globals arrive first; each bound node then answers its info, whose parameters
    // are enumerated and committed a round trip later. A few round trips see it through.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    while (std::chrono::steady_clock::now() < deadline) {
        const double left =
            std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
        // A round trip is given at least 50 ms even when less is left, so the call can run
        // slightly past its deadline rather than fail for want of time.
        if (!impl_->connection.roundTrip(std::max(0.05, left)))
            return false;
        PipeWireConnection::Lock lock(impl_->connection);
        bool settled = true;
        // An object counts as unsettled until its first commit, and also while a later read is in
        // flight. The connection's lock is held because the loop thread changes `bound`.
        for (const auto& [id, b] : impl_->bound)
            if (b->kind != Impl::Bound::Kind::metadata && (!b->committedOnce || b->commitSeq >= 0))
                settled = false;
        if (settled)
            return true;
    }
    // A daemon that answers but is slow to describe some object: the rest is shown now,
    // and that object once it is read.
    return true;
}

// Takes effect once. The observer is detached before the lock is taken, `stopped` is set before
// the teardown so that no event can bind or arm anything anew, and the handler is dropped last:
// disconnected() still uses it to tell of the emptied mirror.
void PipeWireGraph::stop() {
    if (impl_->stopped)
        return;
    impl_->connection.setObserver(nullptr);
    PipeWireConnection::Lock lock(impl_->connection);
    impl_->stopped = true;
    disconnected();
    impl_->handler = nullptr;
}

// Copies the whole mirror and leaves the change sets as they are, so it can be called at will
// without taking changes away from the reader that uses update().
GraphSnapshot PipeWireGraph::snapshot() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->model;
}

namespace {

// The entries of `ids` as `from` has them now: copied, or erased where it has none.
template <class Map>
void copyEntries(const Map& from, Map& to, const std::set<std::uint32_t>& ids) {
    // An id in the set says only that something happened to it. Looking it up now gives the latest
    // state, so an object added and removed between two updates comes out as an erase of nothing.
    for (const auto id : ids) {
        if (const auto it = from.find(id); it != from.end())
            to.insert_or_assign(id, it->second);
        else
            to.erase(id);
    }
}

} // namespace

// Brings `view` up to date and hands over what changed since the last call. The change sets are
// emptied by this, so they serve one reader, which must pass the same view each time: another view
// would miss the changes already handed out.
void PipeWireGraph::update(GraphSnapshot& view, GraphChanges& changes) const {
    std::lock_guard lock(impl_->mutex);
    changes = std::exchange(impl_->changes, GraphChanges{});
    const auto& model = impl_->model;
    if (changes.everything) {
        // Taken for the first call and after a connect or disconnect, when the ids of the old view
        // mean nothing in the new mirror.
        view = model;
        return;
    }
    // A busy desktop changes a few nodes at a time: the rest of the view stands.
    copyEntries(model.nodes, view.nodes, changes.nodes);
    copyEntries(model.devices, view.devices, changes.devices);
    copyEntries(model.clients, view.clients, changes.clients);
    copyEntries(model.streams, view.streams, changes.streams);
    copyEntries(model.ports, view.ports, changes.ports);
    copyEntries(model.links, view.links, changes.links);
    // Copied on each call, as are the flags below: they are small, and copying them costs less
    // than tracking them. The metadata maps can be larger and have a flag of their own.
    view.clock = model.clock;
    if (changes.metadata) {
        view.defaults = model.defaults;
        view.subjectMetadata = model.subjectMetadata;
    }
    view.hasDefaultMetadata = model.hasDefaultMetadata;
    view.ownClient = model.ownClient;
    view.connected = model.connected;
    view.generation = model.generation;
}

// Gives an empty string when the subject has no such key. Only keys beginning with "tavrin." are
// kept for subjects, so any other key reads as empty even if the daemon has it.
std::string PipeWireGraph::subjectMetadata(std::uint32_t subject, const std::string& key) const {
    std::lock_guard lock(impl_->mutex);
    const auto& told = impl_->model.subjectMetadata;
    const auto it = told.find(subject);
    if (it == told.end())
        return {};
    const auto value = it->second.find(key);
    return value == it->second.end() ? std::string() : value->second;
}

// Sets up one connection from scratch. The mirror is reset because ids belong to a daemon's
// session, and both listeners are attached before the sync so that no global and no done event is
// missed.
void PipeWireGraph::connected(pw_core* core) {
    if (impl_->stopped)
        return;
    impl_->core = core;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->model = GraphSnapshot{};
        impl_->model.connected = true;
        impl_->model.generation = impl_->connection.generation();
        impl_->changes.everything = true;
    }
    pw_core_add_listener(core, &impl_->coreListener, &kGraphCoreEvents, impl_.get());
    impl_->registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(impl_->registry, &impl_->registryListener, &kRegistryEvents,
                             impl_.get());
    impl_->firstGlobalsSeen = false;
    // Sent after the registry was asked for, so its answer follows the globals that already
    // existed. Until then bindsLater() lets every device node be bound without delay.
    impl_->firstGlobalsSeq = pw_core_sync(core, PW_ID_CORE, 0);
    // Both timers are created unset and belong to this connection; disconnected() destroys them
    // with it. The arm functions do nothing while their timer is null.
    impl_->bindTimer = pw_loop_add_timer(impl_->connection.loop(), &Impl::onBindTimer, impl_.get());
    impl_->readTimer = pw_loop_add_timer(impl_->connection.loop(), &Impl::onReadTimer, impl_.get());
    impl_->changed();
}

// Undoes connected(), and does nothing when there is no connection, so stop() can call it whether
// or not one was made. The reader and the bound proxies go before the registry they came from. The
// core loses just its listener here; it is not destroyed.
void PipeWireGraph::disconnected() {
    if (impl_->core == nullptr)
        return;
    impl_->dropReader();
    impl_->unbindAll();
    if (impl_->bindTimer != nullptr)
        pw_loop_destroy_source(impl_->connection.loop(), impl_->bindTimer);
    impl_->bindTimer = nullptr;
    impl_->bindTimerDue.reset();
    if (impl_->readTimer != nullptr)
        pw_loop_destroy_source(impl_->connection.loop(), impl_->readTimer);
    impl_->readTimer = nullptr;
    impl_->readTimerArmed = false;
    impl_->readAgain = false;
    impl_->firstGlobalsSeq = -1;
    // The next connection gets a client id of its own. Kept, the old one would make another
    // client's nodes look like Tavrin's, because bindGlobal() asks for the id only while this is
    // 0.
    impl_->ownClient = 0;
    impl_->ownClientText.clear();
    spa_hook_remove(&impl_->registryListener);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(impl_->registry));
    spa_hook_remove(&impl_->coreListener);
    impl_->registry = nullptr;
    impl_->core = nullptr;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->model = GraphSnapshot{};
        impl_->changes.everything = true;
    }
    // Readers learn of the loss through the same handler. Their next update() replaces the whole
    // view with the empty mirror.
    impl_->changed();
}

// --- Writes ----------------------------------------------------------------------------

namespace {

// Writes a Props object with just the parts that are given, so a change of mute alone leaves the
// levels untouched. In the builder each property key must be followed at once by its value.
// Returns null if the caller's buffer was too small.
spa_pod* addVolumeProps(spa_pod_builder& builder, const std::optional<std::vector<float>>& volumes,
                        std::optional<bool> mute) {
    spa_pod_frame frame{};
    spa_pod_builder_push_object(&builder, &frame, SPA_TYPE_OBJECT_Props, SPA_PARAM_Props);
    if (volumes) {
        spa_pod_builder_prop(&builder, SPA_PROP_channelVolumes, 0);
        spa_pod_builder_array(&builder, sizeof(float), SPA_TYPE_Float,
                              std::uint32_t(volumes->size()), volumes->data());
    }
    if (mute) {
        spa_pod_builder_prop(&builder, SPA_PROP_mute, 0);
        spa_pod_builder_bool(&builder, *mute);
    }
    return static_cast<spa_pod*>(spa_pod_builder_pop(&builder, &frame));
}

} // namespace

// Sends the change to the daemon and shows it in the mirror at once, without waiting for the echo;
// a later commit of Props replaces it with what the node really took. False for an id that is not
// a bound device node, streams included, or if the request could not be sent.
bool PipeWireGraph::setNodeVolume(std::uint32_t node,
                                  const std::optional<std::vector<float>>& channelVolumes,
                                  std::optional<bool> mute) {
    {
        PipeWireConnection::Lock lock(impl_->connection);
        const auto it = impl_->bound.find(node);
        if (it == impl_->bound.end() || it->second->kind != Impl::Bound::Kind::node)
            return false;
        // Room enough for the levels Tavrin uses: 32 channels take 128 bytes of floats, plus the
        // headers. The builder does not grow the buffer, and an object that does not fit shows as
        // a null pod below.
        std::uint8_t buffer[1024];
        spa_pod_builder builder{};
        spa_pod_builder_init(&builder, buffer, sizeof(buffer));
        auto* pod = addVolumeProps(builder, channelVolumes, mute);
        if (pod == nullptr)
            return false;
        if (pw_node_set_param(reinterpret_cast<pw_node*>(it->second->proxy), SPA_PARAM_Props, 0,
                              pod) < 0)
            return false;
    }
    {
        // A second scope, entered after the connection's lock is released, so the handler at the
        // end runs with neither lock held. The node may have gone in between; the mirror is then
        // left alone.
        std::lock_guard lock(impl_->mutex);
        const auto it = impl_->model.nodes.find(node);
        if (it != impl_->model.nodes.end()) {
            impl_->changes.nodes.insert(node);
            if (channelVolumes)
                it->second.volume.channelVolumes = *channelVolumes;
            if (mute)
                it->second.volume.mute = mute;
        }
    }
    impl_->changed();
    return true;
}

// Sets the level through the card's route, which is where hardware mixers are controlled. The
// mirror is updated ahead of the daemon as in setNodeVolume(), and the return value follows the
// same rules.
bool PipeWireGraph::setRouteVolume(std::uint32_t device, const DeviceRoute& route,
                                   const std::optional<std::vector<float>>& channelVolumes,
                                   std::optional<bool> mute) {
    {
        PipeWireConnection::Lock lock(impl_->connection);
        const auto it = impl_->bound.find(device);
        if (it == impl_->bound.end() || it->second->kind != Impl::Bound::Kind::device)
            return false;
        std::uint8_t buffer[1024];
        spa_pod_builder builder{};
        spa_pod_builder_init(&builder, buffer, sizeof(buffer));
        spa_pod_frame frame{};
        spa_pod_builder_push_object(&builder, &frame, SPA_TYPE_OBJECT_ParamRoute, SPA_PARAM_Route);
        spa_pod_builder_prop(&builder, SPA_PARAM_ROUTE_index, 0);
        spa_pod_builder_int(&builder, route.index);
        spa_pod_builder_prop(&builder, SPA_PARAM_ROUTE_device, 0);
        spa_pod_builder_int(&builder, route.device);
        spa_pod_builder_prop(&builder, SPA_PARAM_ROUTE_props, 0);
        // Nested as the value of the props key just written. Its result can be ignored, because a
        // buffer too small for it also makes the outer pop return null.
        addVolumeProps(builder, channelVolumes, mute);
        // Saved, so the session manager restores the level as it does the desktop's.
        spa_pod_builder_prop(&builder, SPA_PARAM_ROUTE_save, 0);
        spa_pod_builder_bool(&builder, true);
        auto* pod = static_cast<spa_pod*>(spa_pod_builder_pop(&builder, &frame));
        if (pod == nullptr)
            return false;
        if (pw_device_set_param(reinterpret_cast<pw_device*>(it->second->proxy), SPA_PARAM_Route, 0,
                                pod) < 0)
            return false;
    }
    {
        std::lock_guard lock(impl_->mutex);
        const auto it = impl_->model.devices.find(device);
        if (it != impl_->model.devices.end())
            impl_->changes.devices.insert(device);
        // Both numbers are compared, since one route index can be active for several devices of a
        // card, each with a level of its own.
        if (it != impl_->model.devices.end())
            for (auto& r : it->second.routes)
                if (r.index == route.index && r.device == route.device) {
                    if (channelVolumes)
                        r.volume.channelVolumes = *channelVolumes;
                    if (mute)
                        r.volume.mute = mute;
                }
    }
    impl_->changed();
    return true;
}

// Changes the mirror without writing to the daemon, for values the session manager is expected to
// set by itself. The time noted here protects the key from a read that still shows the old value.
// Watchers are not told, as nothing has been heard yet.
void PipeWireGraph::assumeDefaultMetadata(const std::string& key, const std::string& value) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->assumed[key] = std::chrono::steady_clock::now();
        impl_->model.defaults[key] = value;
        impl_->changes.metadata = true;
    }
    impl_->changed();
}

bool PipeWireGraph::setDefaultMetadata(const std::string& key, const std::string& type,
                                       const std::string& value) {
    return write(key, type, value);
}

// Sets a key of subject 0, or removes it when there is no value, which the metadata interface
// expresses by a null type and value. Fails if there is no "default" metadata or the request
// cannot be sent; the mirror then stays as it was. Watchers hear of it when the daemon reports it
// back.
bool PipeWireGraph::write(const std::string& key, const std::string& type,
                          const std::optional<std::string>& value) {
    {
        PipeWireConnection::Lock lock(impl_->connection);
        auto* metadata = impl_->defaultMetadata();
        if (metadata == nullptr)
            return false;
        if (pw_metadata_set_property(reinterpret_cast<pw_metadata*>(metadata->proxy), PW_ID_CORE,
                                     key.c_str(), value ? type.c_str() : nullptr,
                                     value ? value->c_str() : nullptr) < 0)
            return false;
    }
    {
        std::lock_guard lock(impl_->mutex);
        // Marks the key as ahead of the daemon, also for a removal: the key is then missing from
        // the mirror, and this entry keeps settleDefaultsRead() from putting the old value back.
        impl_->assumed[key] = std::chrono::steady_clock::now();
        if (value)
            impl_->model.defaults[key] = *value;
        else
            impl_->model.defaults.erase(key);
        impl_->changes.metadata = true;
    }
    impl_->changed();
    return true;
}

// As with the other functions named Locked, the caller holds the connection's lock, since `bound`
// is searched without taking it. True once the metadata's first full set of keys has arrived;
// before that an absent key proves nothing.
bool PipeWireGraph::knownLocked() const {
    const auto* metadata = impl_->defaultMetadata();
    return metadata != nullptr && metadata->committedOnce;
}

bool PipeWireGraph::refreshLocked(int) {
    // The mirror keeps its one proxy: what it holds stands.
    return knownLocked();
}

// Takes `mutex` itself, so the caller must not hold that one. An empty result means that the key
// is not set, or set to nothing.
std::string PipeWireGraph::valueLocked(const std::string& key) const {
    std::lock_guard lock(impl_->mutex);
    const auto it = impl_->model.defaults.find(key);
    return it == impl_->model.defaults.end() ? std::string() : it->second;
}

// Counts nodes that are not ready yet, unlike nodeNamed(): the question here is whether the name
// is present in the graph, not whether the node can be used.
bool PipeWireGraph::nodeExistsLocked(const std::string& nodeName) const {
    std::lock_guard lock(impl_->mutex);
    for (const auto& [id, node] : impl_->model.nodes)
        if (node.property(PW_KEY_NODE_NAME) == nodeName)
            return true;
    // A node waiting to be bound exists all the same.
    for (const auto& [id, entry] : impl_->waiting)
        if (entry.name == nodeName)
            return true;
    return false;
}

// Numbers start at 1 and are not given out twice, so removing a watcher that has already gone
// cannot hit a newer one.
int PipeWireGraph::addWatcherLocked(Watcher watcher) {
    const int id = impl_->nextWatcher++;
    impl_->watchers.emplace(id, std::move(watcher));
    return id;
}

void PipeWireGraph::removeWatcherLocked(int watcher) {
    impl_->watchers.erase(watcher);
}

// Tells the session manager which node a stream should go to; an empty name removes the key and
// with it the request. The mirror is not updated, because it keeps only Tavrin's own keys for
// subjects other than 0. The result says that the request was sent, not that the stream has moved.
bool PipeWireGraph::setStreamTarget(std::uint32_t streamNode, const std::string& targetName) {
    PipeWireConnection::Lock lock(impl_->connection);
    auto* metadata = impl_->defaultMetadata();
    if (metadata == nullptr)
        return false;
    auto* proxy = reinterpret_cast<pw_metadata*>(metadata->proxy);
    if (targetName.empty())
        return pw_metadata_set_property(proxy, streamNode, "target.object", nullptr, nullptr) >= 0;
    return pw_metadata_set_property(proxy, streamNode, "target.object", "Spa:String",
                                    targetName.c_str()) >= 0;
}

} // namespace tavrin::platform::audio::pipewire
