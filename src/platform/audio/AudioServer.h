#pragma once

#include "platform/audio/AudioBuffers.h"
#include "platform/audio/AudioServerConstants.h"
#include "platform/audio/MachineControl.h"
#include "platform/audio/ProcessTapDescription.h"
#include "platform/audio/PropertyAddress.h"
#include "platform/audio/PropertyValue.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QObject;

namespace tavrin::platform::dispatch {
class SerialQueue;
}

namespace tavrin::platform::audio {

/// Receives property-change notices: the number of changed addresses and the addresses.
using PropertyListenerFunction = std::function<void(std::uint32_t, const PropertyAddress*)>;
/// A listener block. Registration and removal must hand over the same block object.
using PropertyListenerBlock = std::shared_ptr<const PropertyListenerFunction>;

/// Identifies one IO proc on a device; 0 is never a valid id.
using IOProcID = std::uint64_t;

/// What the desktop knows of a running process: the registry of running applications
/// and the process table, as far as the audio side needs them. A plain value.
struct RunningProcess {
    std::int32_t pid = 0;
    std::int32_t parentPID = 1;
    std::string bundleID;
    std::string name;
    std::string iconName;
    /// Listed in the registry of running applications (not a helper process).
    bool isApplication = true;

    bool operator==(const RunningProcess&) const = default;
};

/// The machine's audio server: objects with properties, property listeners, and IO
/// procs on devices. One process-wide instance (`current()`), replaceable in tests.
///
/// Property rules: a set that leaves the value unchanged succeeds without notice; a
/// change notifies every listener of the address (whoever wrote it), on the listener's
/// queue, after the change. A listener on an object that goes away simply stops.
///
/// IO rules: several procs may run on one device; their output buffers are zeroed
/// before each proc and the outputs summed. Once stopIOProc or destroyIOProc returns,
/// that proc is not running and never runs again (also when a proc ends itself).
///
/// Threading: every method is safe from any thread except a real-time one (they
/// lock and allocate), with one exception: an IO proc may stop or destroy itself from
/// inside its own call, which then takes no lock, allocates nothing and lets nothing go
/// on the real-time thread (the rest of its teardown waits for the next call from
/// outside a proc). Another proc is ended from outside a proc; from inside one, a server
/// may refuse it (kStatusIllegalOperation).
class AudioServer {
public:
    virtual ~AudioServer() = default;

    virtual OSStatus getProperty(AudioObjectID object, const PropertyAddress& address,
                                 PropertyValue& value) = 0;
    virtual OSStatus setProperty(AudioObjectID object, const PropertyAddress& address,
                                 const PropertyValue& value) = 0;
    virtual bool hasProperty(AudioObjectID object, const PropertyAddress& address) = 0;
    virtual OSStatus isPropertySettable(AudioObjectID object, const PropertyAddress& address,
                                        bool& settable) = 0;

    /// Registers `block` for `address` on `object`, delivered on `queue`.
    virtual OSStatus addPropertyListener(AudioObjectID object, const PropertyAddress& address,
                                         std::shared_ptr<dispatch::SerialQueue> queue,
                                         PropertyListenerBlock block) = 0;
    /// Removes a registration made with the same object, address, queue and block.
    virtual OSStatus removePropertyListener(AudioObjectID object, const PropertyAddress& address,
                                            const std::shared_ptr<dispatch::SerialQueue>& queue,
                                            const PropertyListenerBlock& block) = 0;

    virtual OSStatus createIOProc(AudioObjectID device, AudioDeviceIOProc proc, void* clientData,
                                  IOProcID& procID) = 0;
    virtual OSStatus destroyIOProc(AudioObjectID device, IOProcID procID) = 0;
    virtual OSStatus startIOProc(AudioObjectID device, IOProcID procID) = 0;
    virtual OSStatus stopIOProc(AudioObjectID device, IOProcID procID) = 0;

    /// Process taps and private aggregate devices: how every capture leg hears other
    /// applications. A server without them refuses (kStatusUnsupportedOperation).
    ///
    /// A tap is an object with a UID ('tuid') that captures a stereo mixdown of the
    /// processes its description names (or of all but those), muted on the devices as
    /// its mute behaviour says while a reader's IO proc runs. It carries no IO itself:
    /// a capture leg lists it in a private aggregate and runs an IO proc there.
    virtual OSStatus createProcessTap(const ProcessTapDescription& /*description*/,
                                      AudioObjectID& /*tap*/) {
        return kStatusUnsupportedOperation;
    }
    virtual OSStatus destroyProcessTap(AudioObjectID /*tap*/) {
        return kStatusUnsupportedOperation;
    }
    /// The tap hears the processes `description` names from now on, its readers, links
    /// and mute kept: a process an application starts joins its tap without a new tap,
    /// aggregate or IO proc, each of which costs the outputs a cycle or more. Only the
    /// processes may differ from the tap's own description (else kStatusIllegalOperation);
    /// kStatusBadObject when there is no such tap.
    virtual OSStatus setProcessTapDescription(AudioObjectID /*tap*/,
                                              const ProcessTapDescription& /*description*/) {
        return kStatusUnsupportedOperation;
    }
    /// The aggregate's IO procs receive, as their input, a buffer list with one
    /// interleaved buffer per stream, in this order, which the capture legs rely on:
    /// first each sub-device's input stream, in the order of `description.subdevices`
    /// (its channel count is the device's input channels), then one stereo buffer per
    /// tap, in the order of `description.taps`. A tap's buffer carries what the tapped
    /// processes played (silence while too little has arrived, never the same frames
    /// twice). Reading a sub-device through an aggregate never changes what the device's
    /// own IO procs hear. The aggregate has no output streams.
    ///
    /// Refused, with nothing made, when the UID is empty or taken
    /// (kStatusIllegalOperation), a sub-device UID names no device
    /// (kStatusBadDevice), names an aggregate or a device without input channels
    /// (kStatusIllegalOperation), or a tap UID names no tap (kStatusBadObject).
    virtual OSStatus createAggregateDevice(const AggregateDeviceDescription& /*description*/,
                                           AudioObjectID& /*device*/) {
        return kStatusUnsupportedOperation;
    }
    virtual OSStatus destroyAggregateDevice(AudioObjectID /*device*/) {
        return kStatusUnsupportedOperation;
    }

    /// Where in the graph's cycle whenDelivering()'s `done` runs.
    enum class DeliveringPhase {
        /// As soon as the proc is seen delivering.
        atOnce,
        /// Where the session manager, told then of a new default output, relinks the
        /// applications early in a cycle, not in the moment before one.
        beforeRelinking,
    };
    /// `done` runs once `proc`, a started playback on `device`, has played a cycle into the
    /// graph (its node linked and run), or after a bound: what it plays from then on is
    /// heard. Nothing waits: where the server has to watch the graph, it does so in short
    /// steps on the main queue, each guarded by `context` (gone, the rest is dropped and
    /// `done` never runs), and `done` runs there. At once, inside the call, where a
    /// started proc plays at once (the default). [main thread]
    virtual void whenDelivering(AudioObjectID /*device*/, IOProcID /*proc*/, QObject* /*context*/,
                                std::function<void()> done,
                                DeliveringPhase /*phase*/ = DeliveringPhase::atOnce) {
        if (done)
            done();
    }
    /// As whenDelivering(), for a playback that is to take the render over from `running`, a
    /// started playback on `runningDevice`: `done(true)` once `proc` has played into its links
    /// in the very cycles `running` plays in, on one driver (a render handed over in the cycle
    /// reads what that cycle's leg wrote); `done(false)` where it has not within half a second
    /// of its own cycles, or a bound (taken then, the render would read the leg on another
    /// clock). The default is whenDelivering()'s, with true. [main thread]
    virtual void whenDeliveringBeside(AudioObjectID device, IOProcID proc,
                                      AudioObjectID /*runningDevice*/, IOProcID /*running*/,
                                      QObject* context, std::function<void(bool)> done) {
        whenDelivering(device, proc, context, [done = std::move(done)] {
            if (done)
                done(true);
        });
    }

    /// Stops `proc`, a started playback on `device` whose render let go and plays silence,
    /// once a whole cycle of it has played since the call, early in one of its cycles just
    /// after the graph ran it: a sink that leaves the running graph for a driver of its own
    /// as that node goes begins its first cycle where the one it left ends, not up to a
    /// cycle later. Then `done` runs on the main queue (the proc is stopped; destroying it is
    /// the caller's). Nothing waits; guarded by `context` as whenDelivering(). At once by
    /// default: stopIOProc(). [main thread]
    virtual void stopEarlyInCycle(AudioObjectID device, IOProcID proc, QObject* /*context*/,
                                  std::function<void()> done) {
        stopIOProc(device, proc);
        if (done)
            done();
    }

    /// Whether what `device`, a private aggregate read in the engine's cycle, writes in a
    /// cycle is read after it in every cycle from now on, whatever the graph's links do
    /// meanwhile: no older aggregate goes ahead of the outputs beside it. A newer plan's
    /// aggregate takes the ring over only then. True by default: nothing to order.
    /// [main thread]
    virtual bool aggregateLeadsAlone(AudioObjectID /*device*/) { return true; }

    /// Whether what `captureProc` on `captureDevice` (a device's capture, or a private
    /// aggregate's reader) writes in a cycle is read after it by `outputProc`, a started
    /// playback on `outputDevice`, in every cycle from now on: the server has ordered the
    /// capture ahead of that playback, and its cycles have taken the order in. A render that
    /// took a leg over before then could run ahead of it in a cycle and read nothing. Asking
    /// is the wish to lead that playback: the captures the server runs this one after give
    /// their own order there up (they run before it through this one), and the answer is
    /// true only once that too is in the graph, so the leg taken over is never one whose
    /// link into the playback changes. True by default, and where there is nothing to order
    /// (a capture carried in the playback's own node, or outside its cycle). [main thread]
    virtual bool captureLeads(AudioObjectID /*captureDevice*/, IOProcID /*captureProc*/,
                              AudioObjectID /*outputDevice*/, IOProcID /*outputProc*/) {
        return true;
    }

    /// Processing hands the applications back to their own path with no gap and never
    /// twice: `proc`, a playback on `device`, fades out and plays silence; then
    /// `defaultOutput` (where not 0) becomes the default output, in the cycle the order
    /// needs and not when the main thread next runs, `giveBack` runs, and the taps `taps`
    /// stop muting while their readers read on, so each application goes back where it
    /// plays without leaving the driver it runs on; `done` runs once every application that played
    /// into `leaving` (a device of Tavrin's) or into the taps' silent sink is linked elsewhere, or
    /// after a bound. Stopping the readers and the playback is the caller's, in `done`. Nothing
    /// waits: the server watches the graph in short steps on the main queue, each guarded by
    /// `context` (gone, the rest is dropped and neither callback runs again), and both callbacks
    /// run there, never inside the call. By default `giveBack` and `done` at once, inside the call,
    /// and the caller's `giveBack` sets the default output. [main thread]
    virtual void handBack(AudioObjectID /*device*/, IOProcID /*proc*/,
                          const std::vector<AudioObjectID>& /*taps*/, AudioObjectID /*leaving*/,
                          AudioObjectID /*defaultOutput*/, QObject* /*context*/,
                          std::function<void()> giveBack, std::function<void()> done) {
        if (giveBack)
            giveBack();
        if (done)
            done();
    }

    /// The processes of the machine the server knows of (its clients); empty when it
    /// knows none (capture's runningProcesses() then reads the kernel's process table).
    virtual std::vector<RunningProcess> runningProcesses() { return {}; }

    /// The machine itself: run live, test clients, pausing players, hearing an output.
    virtual MachineControl& machineControl() = 0;

    /// What the server is, for the user ("PipeWire 0.3.65", "simulated machine").
    virtual std::string kindName() const { return "audio server"; }
    /// Whether Tavrin's devices come from a driver that has to be installed (the
    /// plug-in), or Tavrin makes them itself and there is nothing to install.
    virtual bool devicesNeedDriver() const { return true; }
    /// Whether two started playbacks on two devices each play every cycle of the graph in
    /// real time, side by side, so a render may be handed from one to the other while both
    /// run (AudioEngine's change of output). False: another output is a bridge rebuilt.
    virtual bool playsOutputsSideBySide() const { return false; }
    /// Processing starts: where Tavrin makes its devices itself, the virtual device is
    /// made now (none exists before, so the desktop's sound settings list nothing of
    /// Tavrin's during setup) and the call returns once it is; whatever must hold from then
    /// on (the guard of the user's default output) starts. Where a driver makes them,
    /// nothing to do. Not from the server's own threads.
    virtual void makeOwnDevices() {}
    /// Processing stopped: where Tavrin makes its devices itself, the virtual device goes
    /// unless something of Tavrin's still plays or listens there (it is made again as
    /// processing or a use needs it), so the desktop's sound settings list it only while
    /// it is in use. Where a driver makes them, nothing to do. Not from the server's own
    /// threads.
    virtual void releaseOwnDevices() {}

    /// Chooses the process-wide server, once, and installs it (a server installed
    /// before stays): TAVRIN_AUDIO_SERVER=pipewire or simulated forces one; a machine
    /// file (TAVRIN_AUDIO_MACHINE, or "audio-machine.json" in the application-support
    /// folder) means the simulated machine; otherwise PipeWire when a daemon answers on
    /// this session's socket, else the simulated machine. False, with `error` saying
    /// which socket was tried, when a forced PipeWire does not answer: nothing is
    /// installed then. Logs the server chosen. Any thread.
    static bool select(std::string* error = nullptr);

    /// Why the simulated machine plays, when it does: asked for (TAVRIN_AUDIO_SERVER or
    /// a machine file), a session with no PipeWire at all, or a PipeWire that was
    /// expected but did not answer within the wait.
    enum class SimulatedBecause { notSimulated, asked, noPipeWire, pipeWireDidNotAnswer };
    /// Since the server was chosen (notSimulated before, and for a server a test
    /// installed). Any thread.
    static SimulatedBecause simulatedBecause();

    /// The session's PipeWire socket when select() should wait for it first: nothing
    /// forces a server or names a machine file, and the socket does not answer yet while
    /// this session plainly has PipeWire (the socket is there, or its runtime folder is
    /// there and the `pipewire` program is installed, so a daemon may be on its way, as
    /// at login). Empty when select() can choose at once. Any thread.
    static std::string pipeWireSocketToAwait();
    /// A wait for the socket ended without an answer: the next select() takes the
    /// simulated machine for it (pipeWireDidNotAnswer), even if the daemon answers by
    /// then. Any thread.
    static void stopWaitingForPipeWire();
    /// The process-wide server. When none was chosen yet, select() chooses; when that
    /// fails, the simulated machine stands in (with an error in the log). Any thread.
    static AudioServer& current();
    static std::shared_ptr<AudioServer> currentShared();
    /// Replaces the process-wide server (tests, start-up); returns the previous one. A
    /// wait for PipeWire given up before counts no more.
    /// Nothing may be using the old one through `current()` meanwhile.
    static std::shared_ptr<AudioServer> install(std::shared_ptr<AudioServer> server);
};

} // namespace tavrin::platform::audio
