#pragma once

#include "platform/audio/AudioServer.h"
#include "platform/audio/ClientDescription.h"
#include "platform/audio/DeviceDescription.h"
#include "platform/audio/DriverRegionWriter.h"
#include "platform/audio/MachineDescription.h"
#include "platform/audio/PluginDescription.h"
#include "platform/audio/SimulatedMachineControl.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tavrin::platform::audio {

/// The simulated machine behind AudioServer: physical devices of every transport (each
/// with one stream object per scope that has channels, 'stm#'), the system object's
/// device list and defaults, hot-plug (a device that returns gets a new id), clock
/// drift, client processes that play into the default output (following it), a named
/// device or a named device's input, one monitor per output ("the speakers"), the
/// plug-in's virtual devices with their loopback and shared-memory export, process taps
/// and private aggregate devices, process death, and fault injection for tests.
///
/// Process taps and aggregates belong to the process that created them (today always
/// this one) and vanish with it (endProcess()). An aggregate's input buffer list has one
/// interleaved buffer per stream: each sub-device's input stream first, in list order,
/// then one stereo buffer per tap, in tap order. A sub-device's stream carries what the
/// device's own input carries: both read one time line of that input, so reading it
/// through an aggregate never changes what the device's own procs hear.
///
/// Two ways to drive it. Stepped (the default): nothing moves until tick() runs device
/// cycles on the caller's thread, and drainListeners() waits until every notice posted
/// so far has been delivered. Live (startLive()): one thread per device, woken on
/// absolute deadlines, period = buffer frames / rate x (1 + drift ppm / 1e6), with
/// SCHED_FIFO when the system permits it.
///
/// A cycle of a device: its input buffers are filled (a loopback device hears what it
/// played in the previous cycle, so loopback latency is exactly one cycle), every
/// started IO proc runs with pre-zeroed output buffers, their outputs and the playing
/// clients' audio are summed into the device's mix, the mix goes to the monitor (after
/// volume and mute) or, for a loopback device, to next cycle's input and, for the
/// plug-in's device while clients play, to the shared-memory export. An aggregate's
/// cycle fills its sub-device streams and its taps' frames in place of an input.
///
/// Threading: every method is safe from any thread but a real-time one.
class SimulatedAudioServer final : public AudioServer {
public:
    /// An empty machine: only the system object.
    SimulatedAudioServer();
    explicit SimulatedAudioServer(const MachineDescription& machine);
    ~SimulatedAudioServer() override;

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
    OSStatus createIOProc(AudioObjectID device, AudioDeviceIOProc proc, void* clientData,
                          IOProcID& procID) override;
    OSStatus destroyIOProc(AudioObjectID device, IOProcID procID) override;
    OSStatus startIOProc(AudioObjectID device, IOProcID procID) override;
    OSStatus stopIOProc(AudioObjectID device, IOProcID procID) override;
    /// Refused ('nope') without the system-audio recording permission.
    OSStatus createProcessTap(const ProcessTapDescription& description,
                              AudioObjectID& tap) override;
    OSStatus destroyProcessTap(AudioObjectID tap) override;
    OSStatus setProcessTapDescription(AudioObjectID tap,
                                      const ProcessTapDescription& description) override;
    /// Refused, with nothing made, when a sub-device UID names no device ('!dev'), an
    /// aggregate or a device without input channels ('nope'), or a tap UID no tap
    /// ('!obj').
    OSStatus createAggregateDevice(const AggregateDeviceDescription& description,
                                   AudioObjectID& device) override;
    OSStatus destroyAggregateDevice(AudioObjectID device) override;
    /// Its clients, in creation order.
    std::vector<RunningProcess> runningProcesses() override;
    std::string kindName() const override { return "simulated machine"; }
    bool devicesNeedDriver() const override { return devicesNeedDriver_; }
    /// Plays a server on which Tavrin makes its own devices (as on PipeWire).
    void setDevicesNeedDriver(bool need) { devicesNeedDriver_ = need; }
    /// Off by default: a stepped machine plays its outputs only as the test ticks them.
    bool playsOutputsSideBySide() const override { return sideBySide_; }
    void setPlaysOutputsSideBySide(bool sideBySide) { sideBySide_ = sideBySide; }
    MachineControl& machineControl() override;

    // --- The machine ---------------------------------------------------------------
    /// Adds every device, default, client and the plug-in of a description.
    void loadMachine(const MachineDescription& machine);
    /// Plugs a device in; 'dev#' notifies. Returns its new id (0 when the UID is taken).
    AudioObjectID addDevice(const DeviceDescription& description);
    /// Unplugs a device: its procs never run again, listeners on it stop, and a
    /// default that pointed at it moves to another device (with notice). The description is
    /// remembered for replugDevice().
    bool removeDevice(const std::string& uid);
    /// Plugs a removed device back in, with a new id.
    AudioObjectID replugDevice(const std::string& uid);
    /// The device's id, 0 when not present.
    AudioObjectID deviceID(const std::string& uid) const;
    std::vector<AudioObjectID> deviceIDs() const;
    /// The device list other processes see: a mix device whose 'tact' is not "1" is
    /// withdrawn from it (this process still finds every device).
    std::vector<AudioObjectID> clientVisibleDeviceIDs() const;

    // --- The plug-in ---------------------------------------------------------------
    /// Loads the plug-in: its virtual device and mix devices appear, 'dev#' notifies.
    /// Mix devices carry 'tnam', 'tact' and 'tchn' (see AudioServerConstants.h): a
    /// channel count write changes both scopes' stream layout ('slay' notifies).
    void installPlugin(const PluginDescription& description = PluginDescription{true});
    void uninstallPlugin();
    bool pluginInstalled() const;
    /// The export's region name ("/tavrin.<token>") while linked, else empty.
    std::string sharedMemoryRegionName() const;

    // --- Clients -------------------------------------------------------------------
    AudioObjectID addClient(const ClientDescription& description);
    bool removeClient(AudioObjectID client);
    /// 'piro' and 'pir?' follow (with notice).
    bool setClientPlaying(AudioObjectID client, bool playing);
    /// Empty UID: follow the default output.
    bool setClientDevice(AudioObjectID client, const std::string& uid);
    std::vector<AudioObjectID> clientIDs() const;
    /// This process's own process object (made on first need, as the server does on
    /// a process's first call that needs it).
    AudioObjectID selfProcessObject();
    std::size_t processTapCount() const;
    std::size_t aggregateDeviceCount() const;
    /// The process dies. A client: as removeClient(). This process's own object (a
    /// crash of Tavrin): every IO proc it created stops and is destroyed, its aggregates
    /// and then its taps are destroyed (what they muted is heard again at once), hog mode
    /// it held is released, its object leaves 'prs#' and listeners on the vanished
    /// objects are dropped; the next call that needs its object makes a new one, with a
    /// new id, as a relaunch would. False when `process` is no process object. Call it
    /// from a test's thread, not from an IO proc.
    bool endProcess(AudioObjectID process);

    // --- Monitors ------------------------------------------------------------------
    /// Removes and returns what reached the device's speakers (interleaved).
    std::vector<float> takeMonitoredFrames(AudioObjectID device, std::size_t maxFrames = SIZE_MAX);
    std::uint64_t monitoredFrameCount(AudioObjectID device) const;
    float monitoredPeak(AudioObjectID device) const;

    // --- Driving -------------------------------------------------------------------
    /// Runs `cycles` cycles of the device on this thread. Refused ('nope') while live.
    OSStatus tick(AudioObjectID device, std::uint32_t cycles = 1);
    /// Waits until every listener notice posted so far (and those they cause) has run.
    /// Never call from a listener queue.
    void drainListeners();
    void startLive();
    void stopLive();
    bool isLive() const;
    /// Seconds between two cycles of the device in live mode (0 when unknown).
    double cyclePeriodSeconds(AudioObjectID device) const;
    /// Cycles the device has run.
    std::uint64_t cycleCount(AudioObjectID device) const;
    /// Whether the device's live thread got real-time scheduling.
    bool hasRealtimePriority(AudioObjectID device) const;

    /// How late the machine itself woke devices' live threads for their cycles: the
    /// reference a real-time test judges Tavrin's audio against. A wake-up's lateness
    /// counts from its deadline, or from the end of the cycle before when that ran past
    /// the deadline, so the time the device's procs take is not the machine's; but the
    /// time the machine held the thread up within that cycle (runnable, without a CPU)
    /// is, and counts in the next wake-up's lateness.
    struct WakeLateness {
        std::uint64_t cycles = 0;          ///< cycles run live
        std::uint64_t missedDeadlines = 0; ///< of those, woken a whole period late or more
        double longestSeconds = 0;         ///< the latest wake-up
        AudioObjectID longestDevice = 0;   ///< the device it was late for
    };
    /// What happened on the device since its last take.
    WakeLateness takeWakeLateness(AudioObjectID device);
    /// Every present device's takes (aggregates too), summed; the longest names its device.
    WakeLateness takeWakeLateness();

    // --- Faults and inspection (tests) ---------------------------------------------
    /// Reads of (object, selector, scope), any element, return `status`.
    void failPropertyReads(AudioObjectID object, std::uint32_t selector, std::uint32_t scope,
                           OSStatus status = kStatusIllegalOperation);
    void failPropertyWrites(AudioObjectID object, std::uint32_t selector, std::uint32_t scope,
                            OSStatus status = kStatusIllegalOperation);
    /// Changes whether an existing property may be written.
    void setPropertySettable(AudioObjectID object, const PropertyAddress& address, bool settable);
    /// Sets a property's value directly (as the hardware would), with notice.
    void forcePropertyValue(AudioObjectID object, const PropertyAddress& address,
                            const PropertyValue& value);
    /// Removes a property from an object.
    void removeProperty(AudioObjectID object, const PropertyAddress& address);
    /// Listener registrations return `status` (0 restores normal behaviour).
    void failListenerRegistration(OSStatus status);
    void failIOProcCreate(AudioObjectID device, OSStatus status);
    void failIOProcStart(AudioObjectID device, OSStatus status);
    /// A stalled device stops calling its procs (its cycles do nothing).
    void setDeviceStalled(AudioObjectID device, bool stalled);
    /// The device's live thread wakes `seconds` after its next deadline, once, as on a
    /// machine too busy to run it in time (it then catches up, as it always does).
    void wakeLate(AudioObjectID device, double seconds);
    /// Writes of this nominal rate are refused with '!dat'.
    void refuseSampleRate(AudioObjectID device, double rate);
    /// Accepted rate writes take effect (and notify) only after this delay.
    void setSampleRateSettleDelay(AudioObjectID device, double seconds);
    /// Another process holds (pid) or nobody holds (-1) the device's hog mode.
    void setHogOwner(AudioObjectID device, std::int32_t pid);
    /// Input time stamps carry no valid host time.
    void setInvalidTimestamps(AudioObjectID device, bool invalid);
    /// The device hands its procs an input buffer whose data pointer is null (the
    /// second buffer of a planar layout, the only one otherwise).
    void setNullInputBuffer(AudioObjectID device, bool null);
    /// Defect of the next shared-memory region the plug-in creates.
    void setRegionFault(DriverRegionWriter::Fault fault);
    /// The export's writer restarts its count (new generation) / jumps ahead.
    bool restartRegionProducer();
    bool jumpRegionWriter(std::uint64_t frames);
    /// Writes `rate` into the live region's header, as a producer retuned by another
    /// application would, leaving the device's nominal rate alone. False without a region.
    bool setRegionSampleRate(double rate);
    /// While held, the plug-in acts on 'tshm' writes but reports the state they lead to
    /// ("linked", "on") only when released, as a slow plug-in would.
    void holdSharedMemoryAnswers(bool hold);
    /// While held, a hand-back (handBack) and a started output's first delivery
    /// (whenDelivering) wait for the test, as on a server whose graph takes cycles to
    /// answer: nothing of theirs runs inside the call. [main thread]
    void holdHandBacks(bool hold);
    /// The held hand-backs give the default output back (their `giveBack`), or finish
    /// (`giveBack` where it has not run, then `done`); the held deliveries deliver. Those
    /// whose context is gone are dropped. How many ran. [main thread]
    std::size_t giveBackHeld();
    std::size_t finishHeldHandBacks();
    std::size_t deliverHeld();
    /// The taps the held hand-backs stop muting (their `taps`). [main thread]
    std::vector<AudioObjectID> heldHandBackTaps() const;
    /// Truncates the live export to its header behind the readers' back, as a faulty
    /// plug-in could; the writer stops writing frames. False without a region.
    bool shrinkRegion();
    /// Drops every injected fault.
    void clearFaults();
    /// Successful writes of (object, selector, scope), changed or not.
    std::uint64_t propertyWriteCount(AudioObjectID object, std::uint32_t selector,
                                     std::uint32_t scope) const;
    std::size_t listenerCount() const;

    void whenDelivering(AudioObjectID device, IOProcID proc, QObject* context,
                        std::function<void()> done, DeliveringPhase phase) override;
    void handBack(AudioObjectID device, IOProcID proc, const std::vector<AudioObjectID>& taps,
                  AudioObjectID leaving, AudioObjectID defaultOutput, QObject* context,
                  std::function<void()> giveBack, std::function<void()> done) override;

    struct Impl;

private:
    friend class SimulatedMachineControl;

    /// Runs `change` on the export's writer under its lock; false when there is none.
    bool withRegionWriter(const std::function<void(DriverRegionWriter&)>& change);

    std::unique_ptr<Impl> impl_;
    SimulatedMachineControl machineControl_{*this};
    std::atomic<bool> devicesNeedDriver_{true};
    std::atomic<bool> sideBySide_{false};
};

} // namespace tavrin::platform::audio
