#pragma once

#include "platform/audio/MachineControl.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct pw_thread_loop;
struct pw_core;

namespace tavrin::platform::audio::pipewire {

class MonitorRing;
class PipeWireStream;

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
};

/// Machine control on the desktop's real server. The server always runs (start and stop
/// do nothing). A test client is a playback stream of its own, a node that names itself
/// with the description's name (application.name) and plays to the named output or
/// follows the default. Named after an input (a source), it plays into it: the session
/// manager links no player to a source, so the client's stream is made in the source's
/// channels (a mono source hears the mean of both sides) and linked to it here. Other applications
/// are never paused on a real desktop: the token is empty. Monitoring an output is a capture stream
/// on the sink's monitor (what the sink plays after its volume and mute) whose process callback
/// writes a lock-free ring of the last ten seconds that the getters read.
///
/// Threading: any thread but a real-time one; not with the thread loop's lock held.
class PipeWireMachineControl final : public MachineControl {
public:
    using NodeLookup = std::function<std::optional<MonitoredNode>(AudioObjectID)>;
    using DeviceList = std::function<std::vector<AudioObjectID>()>;

    /// `lookup` answers for a device id from the server's mirror; `visibleDevices` lists
    /// the devices other applications see.
    PipeWireMachineControl(pw_thread_loop* loop, pw_core* core, NodeLookup lookup,
                           DeviceList visibleDevices);
    ~PipeWireMachineControl() override;

    void startLive() override {}
    void stopLive() override {}
    bool isLive() const override { return true; }

    TestClientID playTestClient(const TestClientDescription& description) override;
    bool stopTestClient(TestClientID client) override;
    bool testClientIsPlaying(TestClientID client) const override;
    /// No process object of its own yet: the stream's client is Tavrin's.
    AudioObjectID testClientProcessObject(TestClientID client) const override;

    std::vector<std::uint64_t> pausePlayingClients() override { return {}; }
    void resumeClients(const std::vector<std::uint64_t>&) override {}

    bool monitorOutput(AudioObjectID device) override;
    std::vector<float> takeMonitoredFrames(AudioObjectID device,
                                           std::size_t maxFrames = SIZE_MAX) override;
    std::uint64_t monitoredFrameCount(AudioObjectID device) const override;
    std::uint32_t monitoredChannels(AudioObjectID device) const override;

    std::vector<AudioObjectID> clientVisibleDeviceIDs() const override;

    /// Ends monitoring of the device (it went away, or a test is done with it).
    void stopMonitoring(AudioObjectID device);
    /// The daemon came back with a new core: the test clients and monitors of the old
    /// one ended with it and are forgotten; what is asked from now on goes to `core`.
    void rebind(pw_core* core);

    struct TestClient;
    struct Monitor;

private:
    pw_core* core() const;
    bool linkIntoSource(TestClient& client, std::uint32_t source);
    void unlink(TestClient& client);

    pw_thread_loop* loop_;
    pw_core* core_; // guarded by mutex_
    NodeLookup lookup_;
    DeviceList visibleDevices_;
    mutable std::mutex mutex_;
    std::map<TestClientID, std::shared_ptr<TestClient>> clients_;
    std::map<AudioObjectID, std::shared_ptr<Monitor>> monitors_;
    TestClientID nextClient_ = 1;
};

} // namespace tavrin::platform::audio::pipewire
