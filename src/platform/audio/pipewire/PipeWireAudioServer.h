#pragma once

// The audio server over PipeWire, in two halves that share this class:
//
// - The core (PipeWireAudioServer.cpp, PipeWireConnection, PipeWireGraph, PipeWireText):
//   the connection and its thread loop, the mirror of the registry (nodes, cards, clients,
//   the "default" and "settings" metadata, node and route parameters), devices and their
//   properties, the default devices, volume and mute, and property listeners fed from
//   the mirror's changes.
// - The stream side (PipeWireAudioServerIO.cpp, PipeWireMachineControl): IO procs as
//   pw_streams, Tavrin's own null-sink nodes (the virtual device, the mix devices) and
//   machine control (test clients, hearing an output). It reaches the core through
//   connection(), graph(), deviceNode() and a DeviceExtension for properties of its own
//   devices, and keeps its state in `IO`, defined in its own file.
//
// README.md beside this file says what each property is on PipeWire.

#include "platform/audio/AudioServer.h"
#include "platform/audio/pipewire/PipeWireConnection.h"
#include "platform/audio/pipewire/PipeWireGraph.h"
#include "platform/audio/pipewire/PipeWireProcesses.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tavrin::platform::audio::pipewire {

class PipeWireDefaultOutputGuard;
class PipeWireMachineControl;

/// A property of a device object as the server keeps it.
struct DeviceProperty {
    PropertyValue value;
    bool settable = false;

    bool operator==(const DeviceProperty&) const = default;
};
using DevicePropertyTable = std::map<PropertyAddress, DeviceProperty>;

/// What the server knows of the node behind one of its device ids. A plain value.
struct DeviceNode {
    AudioObjectID device = kUnknownObject;
    /// The device's UID: its node.name, or for a sink of Tavrin's its UID.
    std::string nodeName;
    /// The node.name the server holds for a sink of Tavrin's, where another node had the
    /// UID first ("TavrinDevice_UID.2"); empty when it is `nodeName`.
    std::string heldName;
    std::uint32_t globalID = 0;
    std::uint64_t serial = 0;
    std::uint32_t outputChannels = 0;
    std::uint32_t inputChannels = 0;
    double sampleRate = 0;
    std::uint32_t bufferFrames = 0;

    /// What names the node to PipeWire: a stream's target, the `default` metadata.
    const std::string& pipewireName() const { return heldName.empty() ? nodeName : heldName; }
};

/// A device of an extension's own (a mix slot). While `globalID` is 0 it has no node
/// (nobody else can see or choose it) and the core lists `standIn` in its place; else the
/// node of that id is the device (the stand-in, carrying that id, until the mirror shows
/// the node), and another node of the same name is left out (any client could take the
/// name). Either way the device keeps one id for as long as the
/// connection lasts, so its listeners stay when its node is made again.
struct OwnDevice {
    GraphNode standIn;
    std::uint32_t globalID = 0;

    bool operator==(const OwnDevice&) const = default;
};

/// Properties of devices that the core cannot derive from PipeWire (the stream side's
/// mix-device slots, say). addProperties and ownDevices run under the server's lock:
/// they must not call into the server or into PipeWire. setProperty runs without it, on
/// the writer's thread: it may call PipeWire under the connection's lock (not from the
/// loop thread); the server reads the mirror again after a write it accepted. A change
/// of the graph makes again only the devices of the nodes it touched (addProperties runs
/// for those) and does not ask for ownDevices: a change of the extension's own state
/// ends with refresh(), as a write it accepted does, which asks for both again.
class DeviceExtension {
public:
    virtual ~DeviceExtension() = default;
    /// The extension's own devices, by node.name (the stand-in's).
    virtual std::vector<OwnDevice> ownDevices() const { return {}; }
    /// Adds or replaces properties of the device made from `node`.
    virtual void addProperties(const GraphNode& node, DevicePropertyTable& properties) = 0;
    /// A write of one of the extension's own addresses: its status. Nothing when the
    /// address is not the extension's, and the core handles it.
    virtual std::optional<OSStatus> setProperty(const DeviceNode& device,
                                                const PropertyAddress& address,
                                                const PropertyValue& value) = 0;
};

/// AudioServer on the desktop's PipeWire daemon (see the top of this file and the
/// README). Devices are nodes of class Audio/Sink, Audio/Source and Audio/Duplex (and
/// their /Virtual kinds), keyed by node.name, each with an id of its own that is never
/// reused (a node that comes back gets a new one). Getters answer from the mirror and
/// never wait on the daemon; writes go to the daemon and show at once.
///
/// Threading: as AudioServer; listeners are delivered on their queues, posted from the
/// PipeWire loop thread or from the writing thread.
class PipeWireAudioServer final : public AudioServer {
public:
    /// Connects to the daemon of this environment and mirrors its graph. Null with
    /// `error` set (naming the socket tried) when it does not answer in time.
    static std::shared_ptr<PipeWireAudioServer> connect(std::string& error,
                                                        double timeoutSeconds = 3.0);
    ~PipeWireAudioServer() override;

    OSStatus getProperty(AudioObjectID object, const PropertyAddress& address,
                         PropertyValue& value) override;
    OSStatus setProperty(AudioObjectID object, const PropertyAddress& address,
                         const PropertyValue& value) override;
    bool hasProperty(AudioObjectID object, const PropertyAddress& address) override;
    OSStatus isPropertySettable(AudioObjectID object, const PropertyAddress& address,
                                bool& settable) override;
    OSStatus addPropertyListener(AudioObjectID object, const PropertyAddress& address,
                                 std::shared_ptr<dispatch::SerialQueue> queue,
                                 PropertyListenerBlock block) override;
    OSStatus removePropertyListener(AudioObjectID object, const PropertyAddress& address,
                                    const std::shared_ptr<dispatch::SerialQueue>& queue,
                                    const PropertyListenerBlock& block) override;

    // The stream side (PipeWireAudioServerIO.cpp).
    OSStatus createIOProc(AudioObjectID device, AudioDeviceIOProc proc, void* clientData,
                          IOProcID& procID) override;
    OSStatus destroyIOProc(AudioObjectID device, IOProcID procID) override;
    OSStatus startIOProc(AudioObjectID device, IOProcID procID) override;
    OSStatus stopIOProc(AudioObjectID device, IOProcID procID) override;
    void whenDelivering(AudioObjectID device, IOProcID proc, QObject* context,
                        std::function<void()> done, DeliveringPhase phase) override;
    void stopEarlyInCycle(AudioObjectID device, IOProcID proc, QObject* context,
                          std::function<void()> done) override;
    void whenDeliveringBeside(AudioObjectID device, IOProcID proc, AudioObjectID runningDevice,
                              IOProcID running, QObject* context,
                              std::function<void(bool)> done) override;
    bool aggregateLeadsAlone(AudioObjectID device) override;
    bool captureLeads(AudioObjectID captureDevice, IOProcID captureProc, AudioObjectID outputDevice,
                      IOProcID outputProc) override;
    void handBack(AudioObjectID device, IOProcID proc, const std::vector<AudioObjectID>& taps,
                  AudioObjectID leaving, AudioObjectID defaultOutput, QObject* context,
                  std::function<void()> giveBack, std::function<void()> done) override;
    MachineControl& machineControl() override;

    // Taps and private aggregates (PipeWireTaps, through PipeWireAudioServerIO.cpp).
    OSStatus createProcessTap(const ProcessTapDescription& description,
                              AudioObjectID& tap) override;
    OSStatus destroyProcessTap(AudioObjectID tap) override;
    OSStatus setProcessTapDescription(AudioObjectID tap,
                                      const ProcessTapDescription& description) override;
    OSStatus createAggregateDevice(const AggregateDeviceDescription& description,
                                   AudioObjectID& device) override;
    OSStatus destroyAggregateDevice(AudioObjectID device) override;

    /// The daemon's clients that play or record, Tavrin itself left out; a helper's
    /// parent is listed as the application it belongs to.
    std::vector<RunningProcess> runningProcesses() override;

    /// "PipeWire <daemon version>".
    std::string kindName() const override;
    /// Tavrin's sinks are nodes it makes over its own connection.
    bool devicesNeedDriver() const override { return false; }
    bool playsOutputsSideBySide() const override { return true; }
    /// Processing starts: makes the virtual device and mix slot 0 (until now listed
    /// without a node) and returns once the virtual device is its node, and starts the
    /// guard that gives the user's default output back should Tavrin die. Not from the
    /// loop thread.
    void makeOwnDevices() override;
    void releaseOwnDevices() override;

    // --- Inner API of the stream side ---------------------------------------------
    PipeWireConnection& connection();
    PipeWireGraph& graph();
    /// The node behind a device id; nothing for an id that is no device (now).
    std::optional<DeviceNode> deviceNode(AudioObjectID device) const;
    /// The device id of the node named `nodeName`; 0 when it is no device (now).
    AudioObjectID deviceForNodeName(const std::string& nodeName) const;
    /// Installs the extension (null removes it); it must outlive the installation.
    void setDeviceExtension(DeviceExtension* extension);
    /// Reads the mirror into properties again, with notices for what changed (after the
    /// extension's own state changed).
    void refresh();
    /// The process objects and what each one is now.
    std::vector<std::pair<AudioObjectID, ProcessReading>> processes() const;
    /// Hears every change of the graph, on the loop thread with its lock held (null
    /// removes it). It must not call refresh() or wait on the server's writers. Takes the
    /// loop's lock: not under the server's own locks but the start's.
    void setGraphObserver(std::function<void(const GraphSnapshot&)> observer);
    /// An object of the stream side's own (a tap, an aggregate) with fixed properties,
    /// listed with the rest until removed. Not from the loop thread.
    AudioObjectID addObject(std::uint32_t classCode, DevicePropertyTable properties);
    void removeObject(AudioObjectID object);
    /// Tests: runs on the thread that starts the stream side again, once it has taken the
    /// core of `generation` and before it makes anything on it (a test kills the daemon
    /// there). Null removes it.
    void setStartingIOHook(std::function<void(std::uint64_t generation)> hook);
    /// Runs as a caller's relink of the taps begins, before it takes the loop's lock
    /// (tests; PipeWireTaps::setBeforeRelinkForTest). Null removes it.
    void setBeforeTapRelinkForTest(std::function<void()> hook);
    /// Tests: runs (under the server's lock: it must not call the server) with the node
    /// name of each device the server makes from the mirror, and not for a device a
    /// change elsewhere left as it was. Null removes it.
    void setDeviceMadeHookForTest(std::function<void(const std::string& nodeName)> hook);
    /// Tests: the daemon refuses every link of the taps' aggregates while `refuse` is set
    /// (PipeWireTaps::setRefuseLinksForTest).
    void setRefuseTapLinksForTest(bool refuse);
    /// Tests: the daemon refuses every link of Tavrin's cycle (a proc's with its sink, the
    /// order links) while `refuse` is set.
    void setRefuseCycleLinksForTest(bool refuse);
    /// Tests: the aggregate reads as if none of its ports had a buffer, for good or
    /// only until its node is made again (PipeWireTaps::setDeafenedForTest).
    void setTapAggregateDeafenedForTest(AudioObjectID aggregate, bool deafened,
                                        bool untilNodeRemade = false);
    /// Tests: some of the aggregate's input ports, by index, read as if they had no buffer
    /// (PipeWireTaps::setPortsDeafenedForTest).
    void setTapAggregatePortsDeafenedForTest(AudioObjectID aggregate, std::uint64_t ports);
    /// Tests: so from its first cycle, the next aggregate made
    /// (PipeWireTaps::setNextPortsDeafenedForTest).
    void setNextTapAggregatePortsDeafenedForTest(std::uint64_t ports);

    struct Impl;
    struct IO;

private:
    /// A hand-back under way (PipeWireAudioServerIO.cpp).
    struct HandBack;
    /// One step of it on the main queue: it watches the graph, moves on or posts itself
    /// again.
    void handBackStep(const std::shared_ptr<HandBack>& run);
    /// Makes the node named `pipewireName` the default output (`input`: input) as the
    /// desktop's settings do; false when no metadata is bound or the daemon refused. Any
    /// thread, the loop's too.
    bool writeDefaultNode(bool input, const std::string& pipewireName);
    /// whenDelivering() and whenDeliveringBeside() (no `running`: 0 for both).
    void watchDelivering(AudioObjectID device, IOProcID proc, AudioObjectID runningDevice,
                         IOProcID running, QObject* context, std::function<void(bool)> done,
                         DeliveringPhase phase);
    /// Posts `step` on the main queue after `delay` seconds, guarded by `context`, and
    /// dropped too once this server is gone.
    void postStep(double delay, QObject* context, std::function<void()> step);
    PipeWireAudioServer();
    /// The stream side of the connection's current core, started again first when the
    /// daemon came back since; while disconnected, the last one (whose streams are
    /// empty shells).
    std::shared_ptr<IO> currentIO();
    /// A playback of Tavrin's cycle into `sinkNode` starts held silent while an application
    /// a tap mutes still plays straight into that sink (PipeWireStream::holdUntilReleased).
    void holdWhileHeardStraight(IO& io, AudioObjectID device, IOProcID procID,
                                std::uint32_t sinkNode);
    /// [loop thread] A link came or went: a held playback whose sink no longer hears the
    /// muted applications straight is released.
    void linksChanged();
    /// Machine control, the drop handler, the first stream side and its restarter.
    void beginIO();
    void startIO();
    void stopIO();
    /// Runs until stopIO(): starts the stream side again as soon as the daemon is back,
    /// so the virtual device returns without waiting for a caller.
    void restartIOWhenReconnected();
    /// Makes the node of Tavrin's own sink named `nodeName` when it has none yet (see
    /// PipeWireOwnSinks), and returns once the device is that node (up to 3 s). True when
    /// it is a node now; false for any other name, a withdrawn slot or no daemon. Made
    /// again after the daemon restarts. Not from the loop thread.
    bool makeOwnSink(const std::string& nodeName);
    /// The device of that id is one of Tavrin's own sinks: makeOwnSink(). True at once for
    /// any other device.
    bool makeOwnSinkOf(AudioObjectID device);
    /// Waits (up to 3 s) until the device of `nodeName` is the node itself; false at once
    /// when the connection no longer holds `generation`.
    bool waitUntilNode(const std::string& nodeName, std::uint64_t generation);
    /// Starts the guard of the default output, once: Tavrin may hold that output from then on.
    void startGuard();

    std::unique_ptr<Impl> impl_;
    // The stream side: replaced whole after the daemon restarted; callers hold the
    // instance they use (ioMutex_ guards only the pointer and is taken innermost).
    std::mutex ioMutex_;
    std::shared_ptr<IO> io_;
    /// One start of the stream side at a time.
    std::mutex startMutex_;
    std::unique_ptr<PipeWireMachineControl> machine_;
    std::function<void(std::uint64_t)> startingIOHook_; // guarded by startMutex_
    std::thread restarter_;
    std::condition_variable restartWake_;
    bool stopping_ = false; // guarded by ioMutex_
    /// Tavrin's own sinks made so far: made again after the daemon restarts. Guarded by
    /// startMutex_.
    std::set<std::string> ownSinksMade_;
    /// Gives the default output back when this process dies without a word.
    std::unique_ptr<PipeWireDefaultOutputGuard> guard_;
    /// Expires with this server: its steps posted on the main queue then do nothing.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

/// Test only: every main-queue step of a hand-back (AudioServer::handBack()) and of an
/// output's hand-over (whenDeliveringBeside(), stopEarlyInCycle()) runs `late` after it was
/// due, as on a starved main thread.
void setHandBackStepsLateForTesting(std::chrono::milliseconds late);

/// Test only: a playback held at power on while the applications still play straight into
/// its sink lets go `late` after the loop thread heard their last link there go, as on a
/// starved loop thread, and links its sense ports `late` after it began holding; its own
/// cycle may let go sooner (PipeWireStream::releaseWhenSensed()).
void setHoldReleasedLateForTesting(std::chrono::milliseconds late);

/// Test only: an engine's capture aggregate of the outputs' cycle links nothing and names no
/// application for `late` after it is made, as if a starved main thread had made it that
/// much later; no thread waits for it.
void setCycleCaptureMadeLateForTesting(std::chrono::milliseconds late);

} // namespace tavrin::platform::audio::pipewire
