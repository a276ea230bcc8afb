#pragma once

#include "appstate/ShellHost.h"
#include "engine/realtime/EngineInputSource.h"
#include "engine/realtime/FrameRing.h"
#include "platform/audio/AudioServer.h"
#include "routing/RoutingEngine.h"
#include "selfcheck/SelfTestAppState.h"
#include "selfcheck/SelfTestTonePlayer.h"
#include "state/ExpertEQParams.h"

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

/// What the routing self-check's sections share: a per-channel input meter, the outside
/// tone, the in-process tone, the isolated application state, ring and curve levels, and
/// the fixed resolvers the plans are derived with.
namespace tavrin::selfcheck {

/// The plug-in's main mix device (slot 0) and its second slot device.
inline constexpr const char* kMixDeviceUID = platform::audio::kPluginMixDeviceUIDs[0];
inline constexpr const char* kSecondSlotUID = platform::audio::kPluginMixDeviceUIDs[1];

/// Meters the leading channels of one device's input from an IO proc of its own.
///
/// The proc only adds into sums allocated at construction; a listening window is the
/// difference of two readings (reading()), so the proc is never reset while it runs.
/// A callback whose first buffer has fewer interleaved channels than metered adds
/// nothing, not even frames.
///
/// Threading: construction, start(), stop(), reading() on the main thread; the proc on
/// the device's real-time thread (no lock, no allocation, no call).
class NChannelInputMeter {
public:
    /// Fewer than 2 channels meter exactly one.
    NChannelInputMeter(platform::audio::AudioObjectID device, int channels);
    ~NChannelInputMeter();
    NChannelInputMeter(const NChannelInputMeter&) = delete;
    NChannelInputMeter& operator=(const NChannelInputMeter&) = delete;

    /// False (and nothing left behind) when the proc cannot be made or started.
    bool start();
    /// Stops and removes the proc; again: nothing.
    void stop();

    struct Reading {
        std::vector<double> sumSq;
        std::int64_t frames = 0;
    };
    /// The sums so far.
    Reading reading() const;
    /// sqrt(sumSq ÷ max(frames, 1)) per channel of what was added after `since`.
    std::vector<double> rmsPerChannel(const Reading& since) const;
    /// The same for everything added since start.
    std::vector<double> rmsPerChannel() const { return rmsPerChannel(Reading{}); }

    int channels() const { return channels_; }
    platform::audio::AudioObjectID device() const { return device_; }

    /// [audio thread] Adds one callback's input.
    void add(const platform::audio::AudioBufferList* input) noexcept;

private:
    platform::audio::AudioObjectID device_;
    int channels_;
    std::unique_ptr<std::atomic<double>[]> sumSq_;
    std::atomic<std::int64_t> frames_{0};
    std::optional<platform::audio::IOProcID> procID_;
};

/// Frames that were waiting in a stereo ring and the RMS of what was read, over both
/// channels and per channel; emptying it.
struct RingLevel {
    std::uint32_t frames = 0;
    double rms = 0;
    double left = 0;
    double right = 0;

    /// Both channels above `floor`: a check that audio arrived listens to each side.
    bool bothAbove(double floor) const { return left > floor && right > floor; }
};
RingLevel drainRingRMS(FrameRing* ring);

/// Drains the ring until at least `frames` frames were read or `limitSeconds` passed
/// (the event loop runs meanwhile); the RMS covers everything read. A window measured in
/// captured audio, not in wall time, so a slow machine measures as much as a fast one.
RingLevel measureRing(FrameRing* ring, std::uint32_t frames, double limitSeconds);

/// Runs the event loop for `seconds` (audio, timers and the routing engine's rebuilds go
/// on meanwhile).
void pauseSeconds(double seconds);
/// Runs the event loop until `done` holds or `limitSeconds` passed; whether it held.
bool waitFor(const std::function<bool()>& done, double limitSeconds);

/// The bundle's live process objects: [object] for "com.example.player", else none.
std::vector<std::uint32_t> testProcessObjects(const std::string& bundleID, std::uint32_t object);
/// True only for the device UID "spk".
bool isTestMonitorDevice(const std::string& uid);

/// The outside tone: a 440 Hz mono 16-bit 44.1 kHz WAV ("tavrin-routing-tone.wav" in the
/// suite's private temporary folder, written once per run: the first request decides
/// its length, at least 1 s) played in real time by a test client of the machine to the
/// default output.
class RoutingTestTone {
public:
    /// False when the file cannot be written or the machine cannot play it.
    bool start(double seconds);
    void stop() { player_.stop(); }
    bool isPlaying() const { return player_.client().has_value(); }

    /// The canonical 44-byte-header PCM file of `seconds` (below 2: 1 s) at 44100 Hz:
    /// sample i = trunc(sin(i·2π·440/44100)·12000).
    static std::vector<unsigned char> toneFileBytes(double seconds);
    static QString toneFilePath();

private:
    SelfTestTonePlayer player_;
};

/// A 440 Hz, 0.25 stereo sine as the bridge's capture leg.
std::shared_ptr<EngineInputSource> makeRoutingTestToneSource();

/// An application state on a fresh state file and presets folder of the suite's private
/// temporary folder, with a shell that reports the extra mix devices as ready (a step
/// never starts the plug-in installation).
struct RoutingTestState {
    std::unique_ptr<SelfTestAppState> owner;
    std::unique_ptr<ShellHost> shell;
    AppState& state() { return owner->state(); }
    ~RoutingTestState();
};
std::unique_ptr<RoutingTestState> makeRoutingTestState();

/// The engine's mode as its case name with its payload: "active(lanes: 1)",
/// "needsMicrophonePermission(denied: false)", "failed(message: \"…\")", "inactive".
std::string modeText(const RoutingEngine::Mode& mode);

/// 100 Hz at 0.25 on both channels through a monitor's correction stage at `rate`.
std::vector<float> renderThroughMonitorEQ(const ExpertEQParams& params, int frames, double rate);
/// The input renderThroughMonitorEQ() processes.
std::vector<float> monitorEQReference(int frames, double rate);
/// RMS of the last `lastSamples` samples, summed in float.
float tailRMS(const std::vector<float>& samples, int lastSamples = 4096);

/// The device's nominal rate, or `fallback` when unreadable or not above 0.
double rateOr(platform::audio::AudioObjectID device, double fallback);

/// Whether a device of this UID is in the device list other applications see, as the
/// machine tells it (inactive mix devices are withdrawn from it).
bool isVisibleToOtherApps(const std::string& uid);

} // namespace tavrin::selfcheck
