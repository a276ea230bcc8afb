#pragma once

// Internals of SimulatedAudioServer, shared by its source files. Not for other users.

#include "platform/audio/AudioServer.h"
#include "platform/audio/DriverRegionWriter.h"
#include "platform/audio/OutputMonitor.h"
#include "platform/audio/SimulatedAudioServer.h"
#include "platform/audio/SimulatedClient.h"

#include <QObject>
#include <QPointer>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

namespace tavrin::platform::audio::detail {

struct PropertyEntry {
    PropertyValue value;
    bool settable = false;
};

/// One process tap: what it captures and the frames captured for its reader. Device
/// cycles push into `fifo`; the cycle of an aggregate device that lists the tap takes
/// them out. `readers` counts aggregates listing it with a started IO proc; while it is
/// above 0 a tap with mute behaviour "muted when tapped" silences what it captures.
struct SimTap {
    AudioObjectID id = 0;
    AudioObjectID owner = 0; ///< the process object that created it; dies with it
    /// Its processes change under processesMutex (the cycles read them).
    ProcessTapDescription description;
    mutable std::mutex processesMutex;
    std::string uid;
    std::atomic<int> readers{0};
    std::mutex fifoMutex;
    std::vector<float> fifo; ///< interleaved stereo, oldest first
    bool primed = false;     ///< the reader has a cushion of frames (fifoMutex)

    bool captures(AudioObjectID process) const;
    /// [any cycle] Appends stereo frames; keeps at most one second at 48 kHz x 4.
    void push(const float* frames, std::uint32_t count, std::uint32_t channels);
    /// [reader's cycle] Takes `count` stereo frames into `destination` (zeros while
    /// priming or short).
    void pull(float* destination, std::uint32_t count);
};

struct IOProcEntry {
    IOProcID id = 0;
    AudioDeviceIOProc proc = nullptr;
    void* clientData = nullptr;
    bool started = false;
    /// The creating process's object; kUnknownObject stands for this process, whose
    /// object may not exist yet (or may be remade after it ended).
    AudioObjectID owner = kUnknownObject;
};

/// What a device's input carries, on one time line shared by the device's own cycle
/// and every aggregate that lists it as a sub-device, so that reading it through an
/// aggregate never advances a client's signal twice. A client-fed input is rendered by
/// whichever reader gets ahead first; a loopback device appends what it played.
/// Positions count frames since the device appeared.
struct InputFeed {
    /// Guards the feed. Taken inside a cycle (of the device or of an aggregate) and
    /// under the server's mutex; only a SimulatedClient's own lock is taken inside it.
    std::mutex mutex;
    std::uint32_t channels = 0;  ///< fixed at creation
    std::uint64_t end = 0;       ///< frames produced so far
    std::uint64_t own = 0;       ///< the device's own next frame
    std::uint64_t lastCycle = 0; ///< where the device's latest cycle (or block) began
    std::uint64_t cycles = 0;    ///< the device's own reads (or appended blocks)
    std::vector<float> history;  ///< interleaved, the newest produced frames up to `end`
    int aggregateReaders = 0;    ///< aggregates listing the device
};

/// What an output's speakers put into the room, for the inputs that hear it
/// (AcousticPath), on a time line of air frames: the host clock counted in frames at the
/// output's rate, so that an output and an input cycling on threads of their own agree
/// on when a frame was played. Written by the output's cycle, read by a hearing input's
/// cycle, each under `mutex` (taken last: no other lock inside it).
struct AirFeed {
    std::mutex mutex;
    std::uint32_t channels = 0;
    std::uint64_t capacity = 0; ///< frames the ring holds
    std::vector<float> ring;    ///< interleaved; air frame f at (f mod capacity)
    std::int64_t start = 0;     ///< the oldest air frame held
    std::int64_t end = 0;       ///< one past the newest
    /// Set once an input's cycle hears the output: only then does the output write.
    std::atomic<bool> heard{false};
};

/// An aggregate's place in a sub-device's feed (the aggregate's ioMutex).
struct FeedReader {
    static constexpr std::uint64_t kUnread = UINT64_MAX;
    std::uint64_t position = kUnread; ///< its next frame
    std::uint64_t resyncedAt = 0;     ///< the feed's `cycles` when it last rejoined the device
};

/// One device's run-time state. Lock order: ioMutex, then the server's mutex (a proc
/// may call into the server from its cycle), then regionMutex or an InputFeed's mutex
/// (never both). Nothing holding the server's mutex takes an ioMutex, and no cycle
/// holds two devices' ioMutexes: an aggregate reads its sub-devices through their
/// feeds.
struct SimDevice {
    AudioObjectID id = 0;
    DeviceDescription description;
    bool pluginMain = false; ///< the plug-in's TavrinDevice
    int mixSlot = -1;        ///< 0...3 for the plug-in's mix devices
    /// Started procs (kept by procsChanged under ioMutex; read under the server's mutex).
    std::atomic<int> runningProcs{0};

    std::mutex ioMutex; ///< held for a whole cycle and for every proc change
    std::vector<IOProcEntry> procs;
    std::vector<float> loopback; ///< last cycle's mix (interleaved output channels)
    std::uint32_t loopbackChannels = 0;
    std::unique_ptr<AudioBufferListStorage> input;
    std::unique_ptr<AudioBufferListStorage> output;
    std::vector<float> mix;
    // Per-cycle scratch kept across cycles so the device thread doesn't allocate once
    // the format settles.
    std::vector<float> heard;
    std::vector<AudioBuffer> inputBuffers;
    std::uint64_t sampleTime = 0;
    /// Guards `region` only. Taken inside a cycle and under the server's mutex, never
    /// while taking another lock, so that the server's mutex never waits for a cycle
    /// (a proc may call into the server while its cycle holds ioMutex).
    std::mutex regionMutex;
    std::unique_ptr<DriverRegionWriter> region; ///< the export (plug-in device only)

    std::atomic<std::uint64_t> cycles{0};
    // How late the machine woke the live thread, since the last take (written by that
    // thread alone, taken by exchange).
    std::atomic<std::uint64_t> wakeCycles{0};
    std::atomic<std::uint64_t> missedDeadlines{0};
    std::atomic<std::uint64_t> latestWakeNanos{0};
    std::atomic<std::uint64_t> wakeDelayNanos{0}; ///< a late wake-up asked for (a fault)
    std::atomic<bool> stalled{false};
    std::atomic<bool> invalidTimestamps{false};
    std::atomic<bool> nullInputBuffer{false};
    std::atomic<bool> removed{false};
    std::atomic<bool> realtime{false};

    OutputMonitor monitor;
    /// Its speakers' sound in the room (a physical output).
    AirFeed air;
    /// An input that hears a room: the air frame its next cycle ends at (ioMutex).
    std::optional<std::int64_t> airNext;

    InputFeed inputFeed;
    /// Stream objects: the input stream(s) first, then the output stream.
    std::vector<AudioObjectID> streams;

    // --- private aggregate devices (fixed at creation unless noted) ---
    bool aggregate = false;
    AudioObjectID owner = 0; ///< the process object that created it; dies with it
    /// Channels of each input stream: the sub-devices' streams, then 2 per tap. Each
    /// stream is one interleaved buffer.
    std::vector<std::uint32_t> inputLayout;
    /// Sub-devices, in list order; a removed one is heard as silence.
    std::vector<std::shared_ptr<SimDevice>> subdevices;
    /// Its places in the sub-devices' feeds (ioMutex).
    std::vector<FeedReader> subdeviceReaders;
    /// The taps, one stereo input stream each, after the sub-devices' streams.
    std::vector<std::shared_ptr<SimTap>> tapInputs;
    bool readingTaps = false; ///< counted in its taps' readers (ioMutex)

    std::thread thread;
    std::atomic<bool> stopThread{false};
    /// Wakes the live thread of an idle device (something started, or stop).
    std::mutex idleMutex;
    std::condition_variable idleWake;
    bool wakeRequested = false; ///< idleMutex
    void wake() {
        {
            std::lock_guard lock(idleMutex);
            wakeRequested = true;
        }
        idleWake.notify_all();
    }
};

struct SimObject {
    AudioObjectID id = 0;
    std::uint32_t classCode = 0;
    std::map<PropertyAddress, PropertyEntry> properties;
    std::shared_ptr<SimDevice> device;
    std::shared_ptr<SimulatedClient> client;
};

struct Listener {
    AudioObjectID object = 0;
    PropertyAddress address;
    std::shared_ptr<dispatch::SerialQueue> queue;
    PropertyListenerBlock block;
};

using FaultKey = std::tuple<AudioObjectID, std::uint32_t, std::uint32_t>;

/// What a cycle needs from the server, copied under its lock.
struct CycleParams {
    std::uint32_t frames = 0;
    double rate = 0;
    std::uint32_t inputChannels = 0;
    std::uint32_t outputChannels = 0;
    bool interleaved = true;
    bool loopback = false;
    bool physicalOutput = false;
    std::vector<float> outputGains; ///< per output channel: volume x (not muted)
    std::vector<std::shared_ptr<SimulatedClient>> clients;      ///< into the output mix
    std::vector<std::shared_ptr<SimulatedClient>> inputClients; ///< into the input
    std::vector<std::shared_ptr<SimTap>> taps;                  ///< every tap with a reader
    /// The output whose room this input is in (AcousticPath), at the input's rate, and
    /// its arrivals: delay in frames, gain.
    std::shared_ptr<SimDevice> heardOutput;
    std::vector<std::pair<std::uint32_t, float>> arrivals;
    AudioObjectID selfProcess = 0;
    /// An aggregate's sub-devices, in list order: what their inputs need this cycle.
    struct Subdevice {
        bool present = false; ///< false: unplugged, heard as silence
        bool loopback = false;
        double rate = 0;
        std::vector<std::shared_ptr<SimulatedClient>> inputClients;
    };
    std::vector<Subdevice> subdevices;
};

} // namespace tavrin::platform::audio::detail

namespace tavrin::platform::audio {

struct SimulatedAudioServer::Impl {
    mutable std::mutex mutex;
    std::map<AudioObjectID, detail::SimObject> objects;
    std::vector<AudioObjectID> deviceOrder; ///< 'dev#' order
    std::vector<AudioObjectID> clientOrder;
    std::map<std::string, DeviceDescription> unplugged;
    std::vector<detail::Listener> listeners;
    /// Registrations dropped with their object. Their queues may be held nowhere else,
    /// and a queue must not be destroyed under `mutex` (its pending blocks may call
    /// in), so the public methods release these after unlocking.
    std::vector<detail::Listener> droppedListeners;
    std::vector<std::weak_ptr<dispatch::SerialQueue>> postedQueues;
    std::uint64_t postCount = 0;
    AudioObjectID nextID = 40;
    std::map<AudioObjectID, std::shared_ptr<detail::SimTap>> taps;
    std::vector<AudioObjectID> aggregates;
    AudioObjectID selfProcess = 0; ///< this process's object, made on first need
    IOProcID nextProcID = 1;
    bool live = false;
    PluginDescription plugin;

    std::map<detail::FaultKey, OSStatus> readFaults;
    std::map<detail::FaultKey, OSStatus> writeFaults;
    std::map<detail::FaultKey, std::uint64_t> writeCounts;
    OSStatus listenerFault = 0;
    std::map<AudioObjectID, OSStatus> createFaults;
    std::map<AudioObjectID, OSStatus> startFaults;
    std::map<AudioObjectID, std::set<double>> refusedRates;
    std::map<AudioObjectID, double> settleDelays;
    struct PendingRate {
        double rate;
        std::uint64_t dueHostTime;
    };
    std::map<AudioObjectID, PendingRate> pendingRates;
    DriverRegionWriter::Fault regionFault = DriverRegionWriter::Fault::none;
    std::uint64_t regionGeneration = 0;
    /// The plug-in's 'tshm' answers wait for releaseSharedMemoryAnswers().
    bool holdLinkAnswers = false;
    struct HeldAnswer {
        AudioObjectID object;
        std::string text;
    };
    std::optional<HeldAnswer> heldLinkAnswer;
    /// Hand-backs and first deliveries held for a test (holdHandBacks), each with the
    /// context that guards it. Touched on the main thread only.
    struct HeldHandBack {
        QPointer<QObject> context;
        std::function<void()> giveBack;
        std::function<void()> done;
        std::vector<AudioObjectID> taps;
    };
    bool holdHandBacks = false;
    std::vector<HeldHandBack> heldHandBacks;
    std::vector<HeldHandBack> heldDeliveries;

    // --- helpers; "Locked" ones expect `mutex` held ---
    detail::SimObject* objectLocked(AudioObjectID id);
    std::shared_ptr<detail::SimDevice> simDeviceLocked(AudioObjectID id);
    /// Takes `mutex` for the lookup only.
    std::shared_ptr<detail::SimDevice> simDevice(AudioObjectID id);
    /// Sets a value and posts notices when it changed.
    void updateLocked(AudioObjectID object, const PropertyAddress& address, PropertyValue value);
    void notifyLocked(AudioObjectID object, const PropertyAddress& address);
    /// The plug-in reports a new 'tshm' state (or holds it back, see holdLinkAnswers).
    void answerLinkLocked(AudioObjectID object, std::string text);
    void defineLocked(detail::SimObject& object, const PropertyAddress& address,
                      PropertyValue value, bool settable);
    /// `inputLayout`, for an aggregate: the channels of each of its input streams.
    AudioObjectID addDeviceLocked(const DeviceDescription& description, bool pluginMain,
                                  std::vector<std::shared_ptr<detail::SimDevice>>& started,
                                  const std::vector<std::uint32_t>& inputLayout = {});
    /// A stream object (class only); its id.
    AudioObjectID addStreamLocked();
    /// Removes the device object; the caller joins its thread and clears its procs.
    std::shared_ptr<detail::SimDevice> removeDeviceLocked(AudioObjectID id);
    void dropListenersLocked(AudioObjectID id);
    void refreshDeviceListLocked();
    void refreshProcessListLocked();
    /// Re-points defaults that name missing or unsuitable devices.
    void repairDefaultsLocked();
    AudioObjectID pickDefaultLocked(std::uint32_t scope) const;
    AudioObjectID deviceIDLocked(const std::string& uid) const;
    /// The playing clients heard by a device's input (a source in front of a microphone).
    std::vector<std::shared_ptr<SimulatedClient>>
    inputClientsLocked(const DeviceDescription& description) const;
    void applyDueRatesLocked();
    std::optional<detail::CycleParams> cycleParamsLocked(AudioObjectID device);
    OSStatus setSharedMemoryLinkLocked(detail::SimObject& object, const std::string& text);
    void startThread(const std::shared_ptr<detail::SimDevice>& device);
    /// This process's object (made on first need).
    AudioObjectID selfProcessLocked();
    /// 'id2p': the pid comes in as the value, the object goes out in its place.
    OSStatus translatePIDLocked(PropertyValue& value);
    /// After a proc of `device` started or stopped (its ioMutex held).
    static void procsChanged(detail::SimDevice& device);
    /// Stops and destroys every proc of `device` created by `owner` (kUnknownObject:
    /// this process). Takes the device's ioMutex unless this thread cycles it.
    static void endProcsOf(detail::SimDevice& device, AudioObjectID owner);
    /// A cycle's client audio: heard by the taps that capture it, and added to the
    /// mix unless a reading tap mutes it.
    static void renderClients(const detail::CycleParams& p, detail::SimDevice& device,
                              std::uint32_t frames);
    /// Reads `frames` frames of a device's input (interleaved) into `destination` for
    /// `reader` (null: the device's own cycle), rendering `clients` when this reader is
    /// the first to get there and `renders` (false for a loopback device, whose cycle
    /// appends). The device's own reads are never disturbed: an aggregate whose clock
    /// runs apart from a cycling device's rejoins the device's latest cycle instead (a
    /// crude drift compensation); one reading a device that does not cycle leads alone.
    /// A feed whose width is no longer `destinationChannels` (a mix device given another
    /// channel count) reads as silence.
    static void readInputFeed(detail::InputFeed& feed, detail::FeedReader* reader,
                              const std::vector<std::shared_ptr<SimulatedClient>>& clients,
                              bool renders, double rate, std::uint32_t frames, float* destination,
                              std::uint32_t destinationChannels);
    /// A write of a mix device's 'tnam', 'tact' or 'tchn', as the plug-in takes it.
    OSStatus setMixSlotPropertyLocked(detail::SimObject& object, const PropertyAddress& address,
                                      const std::string& text);
    /// An output's cycle: what its speakers played (after volume and mute) goes into the
    /// room, at the air frame of `hostTime`.
    static void playIntoAir(detail::AirFeed& air, const float* mix, std::uint32_t frames,
                            std::uint32_t channels, double rate, std::uint64_t hostTime);
    /// An input's cycle in a room: adds what it hears of the output's speakers (every
    /// arrival) to `heard` (interleaved, `channels` wide), for the input time of
    /// `hostTime`.
    static void hearAir(const detail::CycleParams& p, detail::SimDevice& device, float* heard,
                        std::uint32_t frames, std::uint32_t channels, std::uint64_t hostTime);
    /// A loopback device's cycle: what it played becomes what its input carries next,
    /// kept while an aggregate reads it.
    static void appendInputFeed(detail::InputFeed& feed, const float* mix, std::uint32_t frames,
                                std::uint32_t mixChannels);
    /// An aggregate's cycle: its sub-devices' inputs, then its taps' frames, into the
    /// input buffers (one per stream).
    static void fillSubdeviceInputs(const detail::CycleParams& p, detail::SimDevice& device,
                                    AudioBufferListStorage& input, std::uint32_t frames);
    static void fillTapInputs(detail::SimDevice& device, AudioBufferListStorage& input,
                              std::uint32_t frames);

    /// Runs one cycle (takes ioMutex unless this thread already cycles the device).
    void runCycle(AudioObjectID id, const std::shared_ptr<detail::SimDevice>& device,
                  std::uint64_t hostTime);
    static void stopThread(detail::SimDevice& device);
    /// Whether the device runs at all: something started it, plays into it or reads it.
    bool wantsCyclesLocked(AudioObjectID id, detail::SimDevice& device);
    /// Lets every idle device look again at once (a client started playing).
    void wakeDevicesLocked() {
        for (auto& [id, object] : objects)
            if (object.device)
                object.device->wake();
    }
    static void liveLoop(SimulatedAudioServer::Impl* impl,
                         std::shared_ptr<detail::SimDevice> device);
};

} // namespace tavrin::platform::audio
