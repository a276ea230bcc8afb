#pragma once

#include "platform/audio/pipewire/DefaultMetadata.h"
#include "platform/audio/pipewire/PipeWireConnection.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tavrin::platform::audio::pipewire {

/// PipeWire's properties of an object (node.name, media.class, ...), as it sent them.
using PropertyMap = std::map<std::string, std::string>;

/// One raw audio format a node offers or runs with. Fields PipeWire leaves open read 0.
struct NodeFormat {
    /// Raw PCM (not a compressed pass-through format).
    bool raw = false;
    /// The spa_audio_format (SPA_AUDIO_FORMAT_F32P, ...); 0 when unknown.
    std::uint32_t sampleFormat = 0;
    std::uint32_t channels = 0;
    /// The preferred or running rate.
    std::uint32_t rate = 0;
    /// Rates offered: a list (rateList) or a range (rateMinimum...rateMaximum).
    std::vector<std::uint32_t> rateList;
    std::uint32_t rateMinimum = 0;
    std::uint32_t rateMaximum = 0;

    bool operator==(const NodeFormat&) const = default;
};

/// A latency as PipeWire states it: quanta, frames at the graph rate, and nanoseconds.
/// Each part as a number whatever the release types it (PipeWire 1.4 states them signed,
/// 0.3 unsigned): only their sum is a latency.
struct NodeLatency {
    double quantum = 0;
    double rate = 0;
    double nanoseconds = 0;

    /// The most frames frames() answers: a minute at 384 kHz.
    static constexpr std::uint32_t kMaxLatencyFrames = 60u * 384000u;

    /// In frames at `graphRate` for a graph quantum of `quantumFrames`: 0 for what is not
    /// a positive number, at most kMaxLatencyFrames.
    std::uint32_t frames(double graphRate, double quantumFrames) const;
    bool operator==(const NodeLatency&) const = default;
};

/// The volume part of a node's Props or of a device route's props.
struct VolumeState {
    std::vector<float> channelVolumes;
    std::optional<bool> mute;

    bool operator==(const VolumeState&) const = default;
};

/// A node of the graph, with the parameters Tavrin reads.
struct GraphNode {
    std::uint32_t id = 0;
    /// Unique for the daemon's life (global ids are reused; serials are not).
    std::uint64_t serial = 0;
    PropertyMap props;
    /// Formats, volumes and latencies have been read at least once.
    bool ready = false;
    std::vector<NodeFormat> formats;
    std::optional<NodeFormat> runningFormat;
    VolumeState volume;
    bool hasProps = false;
    /// Latency towards the hardware in the node's direction (a duplex node's playback
    /// side); the capture side of a duplex node; the node's own processing.
    std::optional<NodeLatency> latency;
    std::optional<NodeLatency> captureLatency;
    std::optional<NodeLatency> processLatency;

    std::string property(const std::string& key) const;
    bool operator==(const GraphNode&) const = default;
};

/// A route of a card (its active output or input: speakers, headphones, HDMI).
struct DeviceRoute {
    std::int32_t index = -1;
    /// SPA_DIRECTION_INPUT (0, capture) or SPA_DIRECTION_OUTPUT (1, playback).
    std::uint32_t direction = 0;
    /// The card profile device the route belongs to (a node's card.profile.device).
    std::int32_t device = -1;
    std::string name;
    std::string description;
    VolumeState volume;
    bool hasProps = false;

    bool operator==(const DeviceRoute&) const = default;
};

/// A PipeWire device (a sound card, a Bluetooth headset), with its active routes.
struct GraphDevice {
    std::uint32_t id = 0;
    PropertyMap props;
    std::vector<DeviceRoute> routes;

    std::string property(const std::string& key) const;
    bool operator==(const GraphDevice&) const = default;
};

/// A client of the daemon (an application's connection).
struct GraphClient {
    std::uint32_t id = 0;
    PropertyMap props;

    std::string property(const std::string& key) const;
    bool operator==(const GraphClient&) const = default;
};

/// A node of an application's audio stream (media.class Stream/Output/Audio or
/// Stream/Input/Audio), with whether it runs now.
struct GraphStream {
    std::uint32_t id = 0;
    std::uint64_t serial = 0;
    PropertyMap props;
    bool running = false;

    std::string property(const std::string& key) const;
    /// Plays (Stream/Output/Audio) rather than records.
    bool output() const;
    /// The client that made it (client.id), 0 when unknown.
    std::uint32_t client() const;
    bool operator==(const GraphStream&) const = default;
};

/// A port of any node, as the registry announces it.
struct GraphPort {
    std::uint32_t id = 0;
    std::uint32_t node = 0;
    bool output = false;
    /// A sink's monitor port (what it plays, read back).
    bool monitor = false;
    std::string name;    ///< port.name
    std::string channel; ///< audio.channel (FL, FR, MONO, AUX0...), empty when none
    /// port.id: its place among its node's ports of its direction.
    std::uint32_t index = 0;

    bool operator==(const GraphPort&) const = default;
};

/// A link between two ports, as the registry announces it.
struct GraphLink {
    std::uint32_t id = 0;
    std::uint32_t outputNode = 0;
    std::uint32_t outputPort = 0;
    std::uint32_t inputNode = 0;
    std::uint32_t inputPort = 0;

    bool operator==(const GraphLink&) const = default;
};

/// The graph's clock as the "settings" metadata states it.
struct GraphClock {
    double rate = 48000;
    std::vector<double> allowedRates{48000};
    double quantum = 1024;
    double minimumQuantum = 32;
    double maximumQuantum = 2048;
    double forcedRate = 0;
    double forcedQuantum = 0;

    double effectiveRate() const { return forcedRate > 0 ? forcedRate : rate; }
    double effectiveQuantum() const { return forcedQuantum > 0 ? forcedQuantum : quantum; }
    bool operator==(const GraphClock&) const = default;
};

/// What the mirror knows at one moment. A plain value.
struct GraphSnapshot {
    bool connected = false;
    /// PipeWireConnection::generation() of the core it was read from.
    std::uint64_t generation = 0;
    std::map<std::uint32_t, GraphNode> nodes;
    std::map<std::uint32_t, GraphDevice> devices;
    std::map<std::uint32_t, GraphClient> clients;
    std::map<std::uint32_t, GraphStream> streams;
    std::map<std::uint32_t, GraphPort> ports;
    /// Every link; one that comes or goes alone publishes no change: it shows in the next.
    std::map<std::uint32_t, GraphLink> links;
    GraphClock clock;
    /// The "default" metadata (subject 0), key -> value.
    PropertyMap defaults;
    /// The "default" metadata's keys in Tavrin's own namespace ("tavrin.") on other
    /// subjects, by subject (a node's id): what was told of that object. Other keys of
    /// other subjects (the session manager's stream targets) are not kept.
    std::map<std::uint32_t, PropertyMap> subjectMetadata;
    bool hasDefaultMetadata = false;
    /// The client id of this connection (Tavrin's own client), 0 while unknown. What it
    /// made carries it as client.id; a name or a pid claim any other client can copy.
    std::uint32_t ownClient = 0;

    /// The node named `nodeName` that is ready, or null.
    const GraphNode* nodeNamed(const std::string& nodeName) const;
    /// Whether this connection's client made the node.
    bool ownedByThisClient(const GraphNode& node) const;
    /// The node named `nodeName` that is ready and this connection made, or null: a node
    /// of another client wearing the name is not it.
    const GraphNode* ownNodeNamed(const std::string& nodeName) const;
    /// The node's name from a default key ("default.audio.sink"); empty when unset.
    std::string defaultNodeName(const std::string& key) const;
};

/// What changed in the mirror between two reads of it: the ids of the objects of each
/// kind that appeared, changed or went, and the graph-wide parts. A plain value.
struct GraphChanges {
    std::set<std::uint32_t> nodes;
    std::set<std::uint32_t> devices;
    std::set<std::uint32_t> clients;
    std::set<std::uint32_t> streams;
    std::set<std::uint32_t> ports;
    std::set<std::uint32_t> links;
    /// The "settings" metadata (the graph's clock).
    bool clock = false;
    /// The "default" metadata (the defaults, or Tavrin's keys of an object).
    bool metadata = false;
    /// The connection came or went, or this connection's client became known: nothing of
    /// the earlier view holds.
    bool everything = false;

    /// Everything changed (the first view, a view of a new connection).
    static GraphChanges all() {
        GraphChanges changes;
        changes.everything = true;
        return changes;
    }
    bool operator==(const GraphChanges&) const = default;
};

/// The mirror of the daemon's registry: nodes, devices, clients, application streams
/// (with their running state), ports, and the "default" and
/// "settings" metadata are bound as their globals appear and forgotten when they go,
/// with each node's formats, Props and latencies and each device's active routes.
/// Another client's device node (and its ports) shows only once it has stood 150-200 ms:
/// one gone sooner is never bound. A
/// change reaches the change handler (on the loop thread, with no lock of the mirror
/// held) after the snapshot shows it. Writes go to the daemon and into the mirror at
/// once, so a getter right after a write reads what was written; the daemon's own
/// answer then replaces it.
///
/// The core's one registry and its one proxy of the "default" metadata are the mirror's:
/// what else of the server needs the metadata reads and writes it here (DefaultMetadata),
/// and machine control finds a player's ports in the snapshot.
///
/// Threading: snapshot() from any thread; the write methods from any thread but the
/// loop's, without holding the connection's lock.
class PipeWireGraph final : public PipeWireConnection::Observer, public DefaultMetadata {
public:
    using ChangeHandler = std::function<void()>;

    explicit PipeWireGraph(PipeWireConnection& connection);
    ~PipeWireGraph() override;
    PipeWireGraph(const PipeWireGraph&) = delete;
    PipeWireGraph& operator=(const PipeWireGraph&) = delete;

    /// Set before start(); runs on the loop thread.
    void setChangeHandler(ChangeHandler handler);
    /// Set before start(); runs on the loop thread, with no lock of the mirror held, as
    /// soon as a link came or went (the snapshot shows it), where the change handler hears
    /// of links only with the next other change.
    void setLinksHandler(ChangeHandler handler);
    /// Binds the current core's registry and waits until the first view of the graph
    /// (every node's parameters included) is mirrored, at most `timeoutSeconds`. False
    /// when the daemon stopped answering.
    bool start(double timeoutSeconds);
    /// Unbinds everything; no change is reported afterwards.
    void stop();

    GraphSnapshot snapshot() const;
    /// Brings `view` (what the previous call left) up to the mirror as it is now, copying
    /// only the objects that changed since then, and says in `changes` which they were
    /// (everything on the first call, and when the connection came or went). One reader
    /// keeps a view: the server's rebuild.
    void update(GraphSnapshot& view, GraphChanges& changes) const;
    /// One key of GraphSnapshot::subjectMetadata, without copying the rest; empty when
    /// unset.
    std::string subjectMetadata(std::uint32_t subject, const std::string& key) const;

    /// Sets a node's Props volumes (one value per channel) and/or mute.
    bool setNodeVolume(std::uint32_t node, const std::optional<std::vector<float>>& channelVolumes,
                       std::optional<bool> mute);
    /// Sets the volumes and/or mute of a device's route (saved, as the desktop does).
    bool setRouteVolume(std::uint32_t device, const DeviceRoute& route,
                        const std::optional<std::vector<float>>& channelVolumes,
                        std::optional<bool> mute);
    /// Writes a key of the "default" metadata (subject 0) with the given type.
    bool setDefaultMetadata(const std::string& key, const std::string& type,
                            const std::string& value);
    /// Moves an application's stream to the node named `targetName` (its "target.object"
    /// in the "default" metadata); empty lets the session manager place it again. By
    /// name, not serial: WirePlumber 0.4's restore-stream saves a target it finds by
    /// serial as the application's own for next time, and a name it cannot look up so
    /// not at all. Any thread, the loop's included; the mirror is not touched and no
    /// change is reported.
    bool setStreamTarget(std::uint32_t streamNode, const std::string& targetName);
    /// Shows a key of the "default" metadata in the mirror as if the daemon had set it,
    /// without sending anything (what the session manager is expected to write next).
    void assumeDefaultMetadata(const std::string& key, const std::string& value);

    // DefaultMetadata: the mirror's keys of subject 0; known once a round trip after the
    // bind has returned. A watcher hears the daemon's changes, not the mirror's own
    // writes (which the daemon then echoes).
    bool knownLocked() const override;
    bool refreshLocked(int timeoutMs) override;
    std::string valueLocked(const std::string& key) const override;
    bool nodeExistsLocked(const std::string& nodeName) const override;
    bool write(const std::string& key, const std::string& type,
               const std::optional<std::string>& value) override;
    int addWatcherLocked(Watcher watcher) override;
    void removeWatcherLocked(int watcher) override;

    void connected(pw_core* core) override;
    void disconnected() override;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace tavrin::platform::audio::pipewire
