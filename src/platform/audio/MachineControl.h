#pragma once

#include "platform/audio/AudioBuffers.h"
#include "platform/audio/DeviceDescription.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::platform::audio {

/// A sound a test or a self-check plays as another application would. A plain value.
struct TestClientDescription {
    std::string name = "Tone Player";
    std::string bundleID = "com.quarrowhill.tavrin.selftest-tone-player";
    /// Interleaved stereo frames at `sampleRate`, played once (or looped).
    std::vector<float> frames;
    double sampleRate = 48000;
    bool loops = false;
    /// UID of the output it plays to; empty follows the default output.
    std::string deviceUID;
    /// Listed among the running applications (the app mixer shows it by name), as a
    /// program the user started would be; else a helper process that only plays. A
    /// server whose clients are processes of their own lists every one (PipeWire).
    bool isApplication = false;
};

/// Identifies a test client; 0 is never valid.
using TestClientID = std::uint64_t;

/// What the program's start-up, the self-checks and the live tests ask of the machine
/// itself, beyond the audio server's own interface: keep it running, play a sound as
/// another application, quiet the machine's other players, and hear what reaches an
/// output's speakers. Every server answers it (`AudioServer::machineControl()`); a
/// server that cannot do one of these says so (false, 0) and a check that needs it
/// fails rather than passes.
///
/// Threading: any thread but a real-time one.
class MachineControl {
public:
    virtual ~MachineControl() = default;

    /// Runs the machine in real time. A real server always runs: start and stop do
    /// nothing there and isLive() is true.
    virtual void startLive() = 0;
    virtual void stopLive() = 0;
    virtual bool isLive() const = 0;

    /// Plays `description` as a client of its own. 0 when refused.
    virtual TestClientID playTestClient(const TestClientDescription& description) = 0;
    /// Ends the client (its sound stops at once). False when unknown.
    virtual bool stopTestClient(TestClientID client) = 0;
    /// Still on the machine and still playing (a one-shot sound that ended is not).
    virtual bool testClientIsPlaying(TestClientID client) const = 0;
    /// The server's object of the test client (for a tap of that one process), 0 when none.
    virtual AudioObjectID testClientProcessObject(TestClientID client) const = 0;

    /// Pauses every client that plays now, but test clients; returns a token to resume
    /// exactly those. A server that cannot pause other applications returns an empty token.
    virtual std::vector<std::uint64_t> pausePlayingClients() = 0;
    virtual void resumeClients(const std::vector<std::uint64_t>& paused) = 0;

    /// Begins keeping what reaches the output device's speakers (after its volume and
    /// mute). False when this server cannot hear that output.
    virtual bool monitorOutput(AudioObjectID device) = 0;
    /// Removes and returns the oldest kept frames, interleaved in the output's channels.
    virtual std::vector<float> takeMonitoredFrames(AudioObjectID device,
                                                   std::size_t maxFrames = SIZE_MAX) = 0;
    /// Frames the speakers received since monitoring began, kept or not.
    virtual std::uint64_t monitoredFrameCount(AudioObjectID device) const = 0;
    /// Channels of what monitoring keeps for the device (0 when not monitored).
    virtual std::uint32_t monitoredChannels(AudioObjectID device) const = 0;

    /// The devices other applications can choose (a withdrawn mix device is not among
    /// them).
    virtual std::vector<AudioObjectID> clientVisibleDeviceIDs() const = 0;

    // --- What only some servers are or can do (the answers of a real server) --------
    /// The server itself keeps the user's defaults, volumes and mutes between sessions.
    /// A machine that starts from a description every time does not, and the program
    /// keeps that memory for it.
    virtual bool remembersMachineItself() const { return true; }
    /// Ends this process's audio objects as the server ends those of a killed process
    /// (its IO procs, aggregates and taps go; what they muted is heard again), so a
    /// check can measure what a crash leaves behind without crashing. False when the
    /// server cannot do that to a living process.
    virtual bool endOwnAudioObjects() { return false; }
    /// A process this one starts (a copy of the program) plays, taps and mutes on the
    /// machine this one hears, as every client of a real server does. False where each
    /// process runs a machine of its own.
    virtual bool sharedWithChildProcesses() const { return true; }
    /// How the input hears an output's speakers through the room, where the server was
    /// told (a simulated machine's description). Nothing for a real room: only a
    /// measurement can say what that does.
    virtual std::optional<AcousticPath> acousticPath(AudioObjectID input) const {
        (void)input;
        return std::nullopt;
    }
    /// A tap hands on the producer's samples unchanged, a fact pinned for this server.
    /// False when the server makes no such promise (it may convert them first).
    virtual bool tapsKeepProducerSamples() const { return false; }
    /// The product's own devices are loopback pairs: what is played into one comes out
    /// of input streams of its own, which other applications choose as a microphone.
    /// False where such a device is an output only and the server records it through a
    /// monitor of its own making (an IO proc on the device still hears that side).
    virtual bool ownDevicesHaveInputStreams() const { return true; }
};

} // namespace tavrin::platform::audio
