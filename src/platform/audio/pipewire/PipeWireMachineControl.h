#pragma once

#include "platform/audio/MachineControl.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

struct pw_thread_loop;
struct pw_core;

namespace tavrin::platform::audio::pipewire {

class MonitorRing;
class PipeWireStream;

/// The key of the "default" metadata, on an input's node, that tells the room it stands
/// in: JSON in the shape of a machine file's "hears" (see acousticPathFromJson). Only a
/// test harness writes it; a real microphone's room is known only by measuring it.
inline constexpr const char* kAcousticPathMetadataKey = "tavrin.acoustic-path";

/// What machine control needs to know of a device, from the server's mirror.
struct MonitoredNode {
    std::string nodeName;
    std::uint32_t channels = 2;
    std::uint32_t rate = 48000;
    /// A sink (it has a monitor); sources cannot be monitored.
    bool isSink = false;
    /// The node's id in the daemon's registry, and its input channels (a source's).
    std::uint32_t globalID = 0;
    std::uint32_t inputChannels = 0;
    /// The room told for the node (kAcousticPathMetadataKey), as written; empty when none.
    std::string acousticPath = {};
    /// The node.name PipeWire knows it by, where it is not `nodeName` (a sink of Tavrin's
    /// held under another name); empty otherwise.
    std::string heldName = {};

    const std::string& pipewireName() const { return heldName.empty() ? nodeName : heldName; }
};

/// A player's output ports and a source's input ports (global ids), each in its node's
/// own order, as the server's mirror shows them.
struct PlayerPorts {
    std::uint32_t playerNode = 0;
    std::vector<std::uint32_t> outputs;
    std::vector<std::uint32_t> inputs;
};

/// Machine control on the desktop's real server. The server always runs (start and stop
/// do nothing). A test client is a player program of its own (TavrinTestPlayer, see
/// PipeWireTestPlayer.h), started with posix_spawn: one process, one client of the daemon,
/// one process object, named with the description's name (application.name), playing to
/// the named output or following the default. It dies with this process (its parent-death
/// signal) and is killed and reaped when the client is stopped. Named after an input (a
/// source), it plays into it: the session manager links no player to a source, so the
/// player plays in the source's channels (a mono source hears the mean of both sides) and
/// is linked to it here. Other applications are never paused on a real desktop: the token
/// is empty. Monitoring an output is a capture stream on the sink's monitor (what the sink
/// plays after its volume and mute) whose process callback writes a lock-free ring of the
/// last ten seconds that the getters read.
///
/// Threading: any thread but a real-time one; not with the thread loop's lock held. A
/// player ends when the thread that started it does (the kernel's parent-death signal
/// follows the thread): start test clients from a thread that outlives them.
class PipeWireMachineControl final : public MachineControl {
public:
    using NodeLookup = std::function<std::optional<MonitoredNode>(AudioObjectID)>;
    using DeviceList = std::function<std::vector<AudioObjectID>()>;
    /// The server's process object of a pid, 0 when none.
    using ProcessLookup = std::function<AudioObjectID(pid_t)>;
    /// Makes the node of one of Tavrin's own sinks that has none yet (by node.name).
    using NodeMaker = std::function<void(const std::string&)>;
    /// The ports of the player named `playerNodeName` and of the source `sourceNode` as
    /// the mirror shows them now (none while it does not show them, or shows another
    /// core's graph).
    using PortLookup =
        std::function<PlayerPorts(const std::string& playerNodeName, std::uint32_t sourceNode)>;

    /// `lookup` answers for a device id from the server's mirror; `visibleDevices` lists
    /// the devices other applications see; `processes` finds a player's process object;
    /// `makeNode` is asked before a player plays into a named device or an output is
    /// monitored, so one of Tavrin's own sinks listed without a node becomes one; `ports`
    /// finds what a player sent to an input is linked with (none: such a player is
    /// refused). Nothing here reads the registry: the core has one, the server's mirror.
    PipeWireMachineControl(pw_thread_loop* loop, pw_core* core, NodeLookup lookup,
                           DeviceList visibleDevices, ProcessLookup processes = {},
                           NodeMaker makeNode = {}, PortLookup ports = {});
    ~PipeWireMachineControl() override;

    void startLive() override {}
    void stopLive() override {}
    bool isLive() const override { return true; }

    TestClientID playTestClient(const TestClientDescription& description) override;
    bool stopTestClient(TestClientID client) override;
    bool testClientIsPlaying(TestClientID client) const override;
    /// The player's process object, once the server lists its process (0 until then).
    AudioObjectID testClientProcessObject(TestClientID client) const override;
    /// The player's process id (0 when unknown), for tests.
    pid_t testClientPID(TestClientID client) const;

    std::vector<std::uint64_t> pausePlayingClients() override { return {}; }
    void resumeClients(const std::vector<std::uint64_t>&) override {}

    bool monitorOutput(AudioObjectID device) override;
    std::vector<float> takeMonitoredFrames(AudioObjectID device,
                                           std::size_t maxFrames = SIZE_MAX) override;
    std::uint64_t monitoredFrameCount(AudioObjectID device) const override;
    std::uint32_t monitoredChannels(AudioObjectID device) const override;

    std::vector<AudioObjectID> clientVisibleDeviceIDs() const override;
    /// The room told for an input; nothing when none was, or when what was told is not
    /// a room (logged: it is another program's text).
    std::optional<AcousticPath> acousticPath(AudioObjectID input) const override;
    /// Tavrin's devices are null sinks; other programs record one through its monitor.
    bool ownDevicesHaveInputStreams() const override { return false; }

    /// Ends monitoring of the device (it went away, or a test is done with it).
    void stopMonitoring(AudioObjectID device);
    /// The daemon came back with a new core: the test clients and monitors of the old
    /// one ended with it and are forgotten; what is asked from now on goes to `core`,
    /// made only while `coreAlive` (asked under the loop's lock; none: always) says the
    /// connection still holds it.
    void rebind(pw_core* core, std::function<bool()> coreAlive = {});

    struct TestClient;
    struct Monitor;

private:
    pw_core* core() const;
    /// Whether something may be made on `core` now: it is still the one bound and the
    /// connection holds it. [the loop's lock held]
    bool coreAliveLocked(pw_core* core) const;
    bool linkIntoSource(TestClient& client, std::uint32_t source);
    void unlink(TestClient& client);
    /// Kills the player, reaps it and takes its links away.
    void end(TestClient& client);

    pw_thread_loop* loop_;
    pw_core* core_;                   // guarded by mutex_
    std::function<bool()> coreAlive_; // guarded by mutex_
    NodeLookup lookup_;
    DeviceList visibleDevices_;
    ProcessLookup processes_;
    NodeMaker makeNode_;
    PortLookup ports_;
    mutable std::mutex mutex_;
    std::map<TestClientID, std::shared_ptr<TestClient>> clients_;
    std::map<AudioObjectID, std::shared_ptr<Monitor>> monitors_;
    TestClientID nextClient_ = 1;
};

} // namespace tavrin::platform::audio::pipewire
