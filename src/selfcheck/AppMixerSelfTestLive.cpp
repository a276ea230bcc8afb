#include "appstate/AppState.h"
#include "appstate/MixerController.h"
#include "audioengine/AudioEngine.h"
#include "audioengine/EngineWatchdog.h"
#include "capture/AppAudioCapture.h"
#include "capture/AppAudioTapSource.h"
#include "capture/ProcessObjects.h"
#include "devices/AudioProperties.h"
#include "engine/realtime/FrameRing.h"
#include "platform/audio/AudioServer.h"
#include "platform/audio/AudioServerConstants.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/permissions/Permissions.h"
#include "selfcheck/AppMixerSelfTest.h"
#include "selfcheck/SelfTestAppState.h"
#include "selfcheck/detail/EQSelfCheckSupport.h"
#include "selfcheck/detail/EngineSelfTestSupport.h"
#include "selfcheck/detail/SelfCheckCommon.h"
#include "state/AppMixerState.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <initializer_list>
#include <numbers>

namespace tavrin::selfcheck {

namespace audio = platform::audio;
namespace dispatch = platform::dispatch;

namespace {

// Generous, for a loaded machine: only how long a start may take, never a verdict.
constexpr dispatch::Seconds kStartLimit{10.0};
/// Below this a tone is not heard (a muted player), in dB against the players' amplitude.
constexpr double kSteadyFloorDB = -40.0;

struct LiveDevice {
    AudioObjectID id = 0;
    std::string name;
};

/// The system's default output, else the first output that is not the plug-in's device.
std::optional<LiveDevice> liveOutputDevice() {
    if (const auto device = defaultDevice(audio::kPropertyDefaultOutputDevice))
        return LiveDevice{*device, deviceName(*device).value_or("?")};
    for (const DeviceListEntry& entry : outputDeviceList()) {
        const auto uid = deviceUID(entry.id);
        if (!uid || uid->empty() || *uid != audio::kPluginDeviceUID)
            return LiveDevice{entry.id, entry.name};
    }
    return std::nullopt;
}

/// Starts a leg and waits for its answer; false when none came within the limit.
bool startAndWait(EngineInputSource& source, FrameRing* ring, double rate) {
    auto answer = std::make_shared<std::optional<bool>>();
    source.startAsync(ring, rate, 2, [answer](bool started) { *answer = started; });
    dispatch::waitUntil([answer] { return answer->has_value(); }, kStartLimit);
    return answer->value_or(false);
}

/// The RMS of what the tap source mixed during a window of `seconds`, from the
/// differences of its running meter (never reset, so no race with the capture thread).
double measureMixRMS(double seconds, const AppAudioTapSource& source) {
    const double sum0 = source.meterSumSq();
    const std::int64_t n0 = source.meterSamples();
    eqcheck::pace(seconds);
    const std::int64_t n = source.meterSamples() - n0;
    if (n < 1)
        return 0.0;
    return std::sqrt(std::max(0.0, source.meterSumSq() - sum0) / double(n));
}

/// The mix's RMS over `seconds` once the taps carry audio again after a change (a new
/// level may rebuild them, and capture pauses meanwhile); 0 when they never do.
double settledMixRMS(double seconds, const AppAudioTapSource& source) {
    for (int attempt = 0; attempt < 10; ++attempt) {
        const std::int64_t n0 = source.meterSamples();
        eqcheck::pace(0.1);
        if (source.meterSamples() > n0 && source.mode() == AppMixerCaptureMode::capturing)
            return measureMixRMS(seconds, source);
    }
    return 0.0;
}

/// The mix's RMS in a state, as the louder of two windows of `seconds`: a player process
/// that misses cycles on a busy machine leaves a dip in one window, which would read as a
/// change of the mixer's; a muted lane reads low in both, so a muting still shows.
double steadyMixRMS(double seconds, const AppAudioTapSource& source) {
    const double first = measureMixRMS(seconds, source);
    return std::max(first, measureMixRMS(seconds, source));
}

/// One second of a tone at 48 kHz: whole periods of both pitches, so the loop is seamless.
std::vector<float> loopedTone(double frequency) {
    return AppMixerSelfTest::makeStereoSine(48000, AppMixerTestPlayers::kAmplitude, frequency);
}

/// The amplitude of `frequency` in one channel of interleaved stereo, in dB against the
/// players' amplitude (floor −200 dB): the largest Hann-windowed DFT bin within 0.6 % of
/// it, as the engine's drift control may play a few tenths of a percent fast or slow,
/// which a bin fixed on the exact frequency would read as a drop in level.
double toneDB(const std::vector<float>& stereo, int channel, double frequency, double rate) {
    const std::size_t frames = stereo.size() / 2;
    if (frames < 2)
        return -200.0;
    std::vector<double> windowed(frames);
    double weights = 0.0;
    for (std::size_t i = 0; i < frames; ++i) {
        const double w =
            0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(i) / double(frames - 1));
        windowed[i] = w * double(stereo[2 * i + std::size_t(channel)]);
        weights += w;
    }
    double amplitude = 0.0;
    for (int step = -12; step <= 12; ++step) {
        const double f = frequency * (1.0 + 0.0005 * step);
        double re = 0.0, im = 0.0;
        for (std::size_t i = 0; i < frames; ++i) {
            const double phase = 2.0 * std::numbers::pi * f * double(i) / rate;
            re += windowed[i] * std::cos(phase);
            im -= windowed[i] * std::sin(phase);
        }
        amplitude = std::max(amplitude, 2.0 * std::hypot(re, im) / weights);
    }
    return 20.0 * std::log10(std::max(amplitude, 1e-10) / AppMixerTestPlayers::kAmplitude);
}

/// Whether every tone heard in `stereo` keeps its level through the stretch: on a busy
/// machine a player process can miss cycles of its own, and a stretch with a hole in a
/// tone reads it low whatever the mixer did. Tones below `floorDB` (a muted player) are
/// not judged.
bool tonesSteady(const std::vector<float>& stereo, double rate,
                 std::initializer_list<double> frequencies, double floorDB) {
    constexpr int kBlocks = 5;
    constexpr double kSpreadDB = 0.3;
    const std::size_t blockFrames = stereo.size() / 2 / kBlocks;
    for (const double frequency : frequencies)
        for (int c = 0; c < 2; ++c) {
            if (toneDB(stereo, c, frequency, rate) < floorDB)
                continue;
            double low = 1e9, high = -1e9;
            for (int b = 0; b < kBlocks; ++b) {
                const auto from = stereo.begin() + std::ptrdiff_t(2 * blockFrames * b);
                const std::vector<float> block(from, from + std::ptrdiff_t(2 * blockFrames));
                const double level = toneDB(block, c, frequency, rate);
                low = std::min(low, level);
                high = std::max(high, level);
            }
            if (high - low > kSpreadDB)
                return false;
        }
    return true;
}

/// Both players' tones as the speakers hear them, each channel on its own.
struct HeardTones {
    bool heard = false;    ///< a steady stretch of both channels was listened to
    int unsteadyTakes = 0; ///< takes left out for a hole in a player's tone
    double firstDB[2] = {-200.0, -200.0};
    double secondDB[2] = {-200.0, -200.0};

    std::string text() const {
        if (!heard && unsteadyTakes > 0)
            return fmt::format("{} takes each with a hole in a player's tone (a player kept "
                               "from playing by a busy machine, or audio lost on its way "
                               "through the mixer)",
                               unsteadyTakes);
        return fmt::format("first L {:+.2f} R {:+.2f} dB, second L {:+.2f} R {:+.2f} dB",
                           firstDB[0], firstDB[1], secondDB[0], secondDB[1]);
    }
};

/// Lets what the engine queued reach the speakers, then listens to half a second of
/// them during which the engine never starved and neither player left a hole in its tone
/// (a few tries on a busy machine).
HeardTones hearTones(const AudioEngine& engine, const LiveDevice& device, double rate,
                     const AppMixerTestPlayers& players) {
    audio::MachineControl& machine = audio::AudioServer::current().machineControl();
    HeardTones tones;
    const std::uint32_t channels =
        machine.monitorOutput(device.id) ? machine.monitoredChannels(device.id) : 0;
    if (channels < 2 || !engine.bridge() || !engine.isRunning())
        return tones;
    const std::uint64_t queued = engine.bridge().capacityFrames();
    if (!eqcheck::waitForFlow(engine, framesRead(engine), queued + std::uint64_t(rate * 0.1)))
        return tones;
    const auto wanted = std::uint64_t(rate * 0.5);
    for (int attempt = 0; attempt < 5; ++attempt) {
        const std::uint64_t starved = underrunFrames(engine);
        (void)machine.takeMonitoredFrames(device.id);
        const std::uint64_t start = machine.monitoredFrameCount(device.id);
        if (!dispatch::waitUntil(
                [&] { return machine.monitoredFrameCount(device.id) >= start + wanted; },
                kStartLimit))
            return tones;
        std::vector<float> heard = machine.takeMonitoredFrames(device.id, wanted);
        if (underrunFrames(engine) != starved || heard.size() < channels * wanted)
            continue;
        std::vector<float> stereo(2 * wanted);
        for (std::size_t f = 0; f < wanted; ++f) {
            stereo[2 * f] = heard[f * channels];
            stereo[2 * f + 1] = heard[f * channels + 1];
        }
        if (!tonesSteady(stereo, rate, {players.first().frequency, players.second().frequency},
                         kSteadyFloorDB)) {
            ++tones.unsteadyTakes;
            continue;
        }
        tones.heard = true;
        for (int c = 0; c < 2; ++c) {
            tones.firstDB[c] = toneDB(stereo, c, players.first().frequency, rate);
            tones.secondDB[c] = toneDB(stereo, c, players.second().frequency, rate);
        }
        return tones;
    }
    return tones;
}

/// The mixer's row of a player (its key is what the server vouches for, not the
/// player's own bundle id), found by the name it plays under.
std::optional<std::string> mixerKeyOf(const AppAudioCapture& capture,
                                      const AppMixerTestPlayers::Player& player) {
    for (const MixerApp& app : capture.apps())
        if (!app.isSystemBucket && app.name == player.name)
            return app.key;
    return std::nullopt;
}

/// What the speakers hear of the two players as the mixer sets them: both, on both
/// channels; the first at half volume 6 dB down and the second unchanged; the first
/// muted gone and the second unchanged.
void checkHeardPlayers(SelfCheckReport& report, const AudioEngine& engine, MixerController& mixer,
                       AppAudioCapture& capture, const LiveDevice& device, double rate,
                       const AppMixerTestPlayers& players) {
    const auto firstKey = mixerKeyOf(capture, players.first());
    const auto secondKey = mixerKeyOf(capture, players.second());
    if (!players.playing() || !firstKey || !secondKey) {
        report.check(false, "the speakers hear each player as the mixer sets it — the players "
                            "are not both playing and listed");
        return;
    }
    const QString first = QString::fromStdString(*firstKey);
    const QString second = QString::fromStdString(*secondKey);
    // What the speakers hear once the mix settled on the mixer's last change.
    const auto hearSettled = [&](const char* what) {
        (void)settledMixRMS(0.1, capture.source());
        const HeardTones tones = hearTones(engine, device, rate, players);
        report.log(std::string("   ") + what + ": " + tones.text());
        return tones;
    };
    constexpr double kHeardDB = -40.0;
    constexpr double kToleranceDB = 0.5;

    mixer.setAppVolume(first, 1.0);
    mixer.setAppVolume(second, 1.0);
    const HeardTones full = hearSettled("both at full volume");
    bool bothHeard = full.heard;
    for (int c = 0; c < 2; ++c)
        bothHeard = bothHeard && full.firstDB[c] > kHeardDB && full.secondDB[c] > kHeardDB;
    report.check(bothHeard,
                 "the speakers hear both players on both channels (" + full.text() + ")");
    if (!bothHeard)
        return;

    mixer.setAppVolume(first, 0.5);
    const HeardTones half = hearSettled("the first at half volume");
    bool halfHolds = half.heard;
    for (int c = 0; c < 2; ++c)
        halfHolds =
            halfHolds &&
            std::fabs(half.firstDB[c] - full.firstDB[c] - 20.0 * std::log10(0.5)) <= kToleranceDB &&
            std::fabs(half.secondDB[c] - full.secondDB[c]) <= kToleranceDB;
    report.check(halfHolds, "the first player's half volume is 6.02 ± 0.5 dB down on both "
                            "channels and the second's level stays (" +
                                half.text() + ")");

    mixer.setAppMuted(first, true);
    const HeardTones muted = hearSettled("the first muted");
    bool mutedHolds = muted.heard;
    for (int c = 0; c < 2; ++c)
        mutedHolds = mutedHolds && muted.firstDB[c] < full.firstDB[c] - 40.0 &&
                     std::fabs(muted.secondDB[c] - full.secondDB[c]) <= kToleranceDB;
    report.check(mutedHolds, "muting the first player from the mixer leaves only the second on "
                             "the speakers, both channels (" +
                                 muted.text() + ")");
    mixer.setAppMuted(first, false);
}

/// The machine lets this program record what applications play: a tap that then does
/// not engage is a fault, never the user's choice.
bool captureAllowed() {
    namespace permissions = platform::permissions;
    return permissions::state(permissions::PermissionKind::systemAudioRecording) ==
           permissions::PermissionState::authorized;
}

/// The machine itself keeps the taps away: it has none, or the user has not allowed
/// capture. Any other mode but capturing is a tap that failed.
bool tapsRefused(AppMixerCaptureMode mode) {
    return mode == AppMixerCaptureMode::unsupportedOS ||
           (mode == AppMixerCaptureMode::needsPermission && !captureAllowed());
}

/// What the taps were to capture, by the names the mixer shows.
std::string plannedTaps(const AppAudioCapture& capture) {
    std::string names;
    for (const MixerApp& app : capture.apps())
        names += (names.empty() ? "" : ", ") + app.name;
    return names.empty() ? std::string("no application") : names;
}

/// Process objects by the bundle ids (else pids) the server gives them.
std::string processNames(const std::vector<AudioObjectID>& objects) {
    std::string names;
    for (const AudioObjectID object : objects) {
        std::string name = processBundleID(object).value_or("");
        if (name.empty())
            name = fmt::format("pid {}", processPID(object).value_or(0));
        names += (names.empty() ? "" : ", ") + name;
    }
    return names;
}

std::vector<AudioObjectID> producingProcesses() {
    std::vector<AudioObjectID> producing;
    for (const AudioObjectID object : processObjectIDs())
        if (processIsRunningOutput(object))
            producing.push_back(object);
    return producing;
}

} // namespace

// --- The suite's players ----------------------------------------------------------------

AppMixerTestPlayers::AppMixerTestPlayers()
    : players_{{"Tavrin Check Low", "com.quarrowhill.tavrin.selfcheck-low", 400.0, 0},
               {"Tavrin Check High", "com.quarrowhill.tavrin.selfcheck-high", 900.0, 0}} {
    audio::MachineControl& machine = audio::AudioServer::current().machineControl();
    for (Player& player : players_) {
        audio::TestClientDescription description;
        description.name = player.name;
        description.bundleID = player.bundleID;
        description.frames = loopedTone(player.frequency);
        description.sampleRate = 48000;
        description.loops = true;
        description.deviceUID = audio::kPluginDeviceUID;
        description.isApplication = true;
        player.client = machine.playTestClient(description);
    }
}

AppMixerTestPlayers::~AppMixerTestPlayers() {
    audio::MachineControl& machine = audio::AudioServer::current().machineControl();
    for (const Player& player : players_)
        if (player.client != 0)
            machine.stopTestClient(player.client);
}

bool AppMixerTestPlayers::playing() const {
    const audio::MachineControl& machine = audio::AudioServer::current().machineControl();
    return std::all_of(std::begin(players_), std::end(players_), [&](const Player& player) {
        return player.client != 0 && machine.testClientIsPlaying(player.client);
    });
}

std::vector<AudioObjectID> AppMixerTestPlayers::processObjects() const {
    const audio::MachineControl& machine = audio::AudioServer::current().machineControl();
    std::vector<AudioObjectID> objects;
    for (const Player& player : players_) {
        const AudioObjectID object =
            player.client != 0 ? machine.testClientProcessObject(player.client) : 0;
        if (object != audio::kUnknownObject)
            objects.push_back(object);
    }
    return objects;
}

// --- Step 6 ----------------------------------------------------------------------------

void AppMixerSelfTest::stepEnumeration(SelfCheckReport& report,
                                       const AppMixerTestPlayers& players) {
    report.stepHeader(
        "6. ENUMERATION — the audio server's real process listing; System/Other always "
        "present (FR-MIX-1/6)");
    report.log("   the audio server offers per-app taps: true");
    const auto objects = processObjectIDs();
    const auto producing = producingProcesses();
    report.log(fmt::format("   process objects: {}; currently producing output: {}", objects.size(),
                           producing.size()));
    report.note(
        fmt::format("process enumeration ran without error ({} processes)", objects.size()));
    auto owner = makeMixerState();
    AppAudioCapture& capture = owner->state().mixer().appMixerCapture();
    capture.refreshProcesses();
    // Two players of the suite's own, in processes of their own: the mixer must name them.
    const bool playing = players.playing();
    report.check(playing, "the suite's two players play as applications of their own (" +
                              players.first().name + ", " + players.second().name + ")");
    if (playing) {
        const auto bothListed = [&] {
            capture.refreshProcesses();
            return mixerKeyOf(capture, players.first()) && mixerKeyOf(capture, players.second());
        };
        dispatch::waitUntil(bothListed, kStartLimit);
        report.check(bothListed(), "the mixer lists both players by the names they play under");
    }
    std::string names;
    bool hasBucket = false;
    for (const MixerApp& app : capture.apps()) {
        if (app.isSystemBucket) {
            hasBucket = true;
            continue;
        }
        names += (names.empty() ? "" : ", ") + app.name;
    }
    report.log("   attributed apps: " + (names.empty() ? std::string("(none playing)") : names));
    report.check(hasBucket, "the System / Other bucket is always present so unattributable audio "
                            "is never lost (FR-MIX-6)");
}

// --- Step 7 ----------------------------------------------------------------------------

void AppMixerSelfTest::stepLiveRoute(SelfCheckReport& report, const AppMixerTestPlayers& players) {
    report.stepHeader("7. LIVE ROUTE — the real process-tap source drives real hardware; audio "
                      "keeps flowing (FR-MIX-4 / NFR-REL-3)");
    const auto device = liveOutputDevice();
    if (!device) {
        report.log("   (no physical output device — skipping)");
        return;
    }
    const auto nominal = nominalSampleRate(device->id);
    const double rate = nominal && *nominal > 0 ? *nominal : 48000.0;
    report.log(fmt::format("   routing through: {} @ {} Hz", device->name, std::int64_t(rate)));

    auto owner = makeMixerState();
    AppState& state = owner->state();
    AudioEngine& engine = state.engine();
    AppAudioCapture& capture = state.mixer().appMixerCapture();
    const auto tapSourceForEngine = [&capture]() -> std::shared_ptr<EngineInputSource> {
        capture.refreshProcesses();
        capture.source().stagePlan(capture.lanePlan());
        if (capture.onMembershipChanged)
            capture.onMembershipChanged();
        return capture.sharedSource();
    };
    auto answer = std::make_shared<std::optional<bool>>();
    engine.startDirectBridge(device->id, tapSourceForEngine, 2, false, rate,
                             [answer](bool started) { *answer = started; });
    dispatch::waitUntil([answer] { return answer->has_value(); }, kStartLimit);
    const bool started = answer->value_or(false);
    report.check(started && engine.isRunning(),
                 "engine started with the per-app tap source as its input");
    if (!started) {
        eqcheck::stopBridge(engine);
        return;
    }
    engine.watchdog().stop();
    eqcheck::waitForFlow(engine, 0);

    const AppMixerCaptureMode mode = capture.source().mode();
    const auto bridge = engine.bridge();
    report.log(fmt::format("   capture mode: {} | framesRead={} framesWritten={} underruns={}",
                           appMixerCaptureModeName(mode), bridge.framesRead(),
                           bridge.framesWritten(), bridge.underrunFrames()));
    switch (mode) {
    case AppMixerCaptureMode::capturing:
        report.check(true, "per-app process taps engaged — capturing live per-app audio");
        break;
    case AppMixerCaptureMode::unsupportedOS:
        report.log("   SKIP — this machine has no per-app taps; the loopback fallback carries the "
                   "audio");
        break;
    case AppMixerCaptureMode::needsPermission:
        if (captureAllowed()) {
            // The mode reads as a refusal, but nothing refused: the taps failed.
            report.check(false, "per-app process taps engaged — capture is allowed on this "
                                "machine, yet the taps of " +
                                    plannedTaps(capture) +
                                    " did not engage (mode needsPermission); only the mixed "
                                    "loopback carries the audio");
            break;
        }
        report.log("   ⓘ taps blocked by the audio-capture permission — gracefully using the "
                   "mixed loopback.");
        report.log("     Allow it once (setup's \"Allow System Audio Access\"), then re-run for "
                   "live per-app capture.");
        report.log("   SKIP — the user has not allowed audio capture on this machine; the mixed "
                   "loopback carries the audio (FR-MIX-4)");
        break;
    case AppMixerCaptureMode::inactive:
    case AppMixerCaptureMode::fallbackError:
        // Capture is allowed here and the machine has taps: a tap that did not engage is a fault.
        report.check(false, "per-app process taps engaged — tap setup failed (mode " +
                                std::string(appMixerCaptureModeName(mode)) + ")");
        break;
    }
    report.check(engine.isRunning() && engine.bridge() && framesRead(engine) > 0,
                 "audio kept flowing the whole time — the mixer never silenced the system "
                 "(NFR-REL-3)");

    // Every lane at 0.3, then at 0.7: what the taps hand the engine must follow the gain
    // (a linear 0.3 / 0.7 is −7.4 dB), or the setting never reached the audio.
    const auto setEveryVolume = [&](double volume) {
        state.mixer().setAppVolume(QString::fromLatin1(AppMixerState::systemOtherKey), volume);
        for (const MixerApp& app : capture.apps())
            state.mixer().setAppVolume(QString::fromStdString(app.key), volume);
    };
    setEveryVolume(0.3);
    const double low = settledMixRMS(0.3, capture.source());
    setEveryVolume(0.7);
    const double high = settledMixRMS(0.3, capture.source());
    eqcheck::waitForFlow(engine, framesRead(engine));
    const double changeDB = 20.0 * std::log10(std::max(low, 1e-9) / std::max(high, 1e-9));
    if (mode == AppMixerCaptureMode::capturing)
        report.check(engine.isRunning() && high > 0.001 &&
                         std::fabs(changeDB - 20.0 * std::log10(0.3 / 0.7)) < 1.0,
                     fmt::format("live per-app gain changes did not disrupt the running engine "
                                 "and reached the audio (0.3 vs 0.7: {:+.2f} dB, RMS {:.5f})",
                                 changeDB, high));
    else if (tapsRefused(mode))
        report.log("   SKIP — without per-app taps no per-app gain acts on the audio");
    else
        report.log("   (no per-app gain to hear: the taps did not engage, as failed above)");
    if (mode == AppMixerCaptureMode::capturing)
        checkHeardPlayers(report, engine, state.mixer(), capture, *device, rate, players);
    eqcheck::stopBridge(engine);
    report.check(!engine.isRunning(), "clean teardown");
}

// --- Step 8 ----------------------------------------------------------------------------

void AppMixerSelfTest::stepLiveSeparation(SelfCheckReport& report,
                                          const AppMixerTestPlayers& players) {
    report.stepHeader("8. LIVE SEPARATION — two real sources, separate lanes; muting one changes "
                      "only its contribution (FR-MIX-2/3)");
    const auto owner = makeIsolatedState();
    // The suite's own players where the server names their processes, else any two.
    auto producing = players.processObjects();
    const bool ownPlayers = producing.size() >= 2;
    if (!ownPlayers)
        producing = producingProcesses();
    if (producing.size() < 2) {
        report.log(fmt::format("   (need ≥2 audio-producing processes to demo separation — found "
                               "{}; skipping)",
                               producing.size()));
        report.log("   SKIP — fewer than two applications play on this machine; deterministic "
                   "separation proven in §1");
        return;
    }
    producing.resize(2);
    const std::string sources =
        ownPlayers ? players.first().name + ", " + players.second().name : processNames(producing);
    const detail::RingPtr ring(ringBufferCreate(32768, 2));
    if (!ring) {
        report.fail("   [FAIL] could not create a capture ring");
        return;
    }
    AppAudioTapSource& source = owner->state().mixer().appMixerCapture().installTestPlan(producing);
    const bool started = startAndWait(source, ring.get(), 48000.0);
    report.check(started, "started a per-process tap of 2 live audio sources");
    if (!started) {
        source.stop();
        return;
    }
    if (source.mode() != AppMixerCaptureMode::capturing) {
        report.log(fmt::format("   taps did not engage (mode={}) — separation needs live capture; "
                               "deterministic proof stands (§1)",
                               appMixerCaptureModeName(source.mode())));
        if (tapsRefused(source.mode()))
            report.log("   SKIP — this machine does not let the program tap applications");
        else
            report.check(false, fmt::format("the taps of the two live sources ({}) engaged — they "
                                            "did not (mode {}{})",
                                            sources, appMixerCaptureModeName(source.mode()),
                                            captureAllowed() ? ", though capture is allowed" : ""));
        source.stop();
        return;
    }
    measureMixRMS(0.2, source); // warm-up
    const double a = steadyMixRMS(0.3, source);
    source.setLaneGain(0.0f, "test.0");
    const double b = steadyMixRMS(0.3, source);
    source.setLaneGain(0.0f, "test.1");
    const double c = steadyMixRMS(0.3, source);
    source.setLaneGain(1.0f, "test.0");
    source.setLaneGain(1.0f, "test.1");
    const double d = steadyMixRMS(0.3, source);
    report.log(fmt::format("   summed RMS — all on: {:.5f} | source0 muted: {:.5f} | both muted: "
                           "{:.5f} | restored: {:.5f}",
                           a, b, c, d));
    if (a > 0.001) {
        report.check(b < 0.97 * a, "muting ONE source lowered the summed mix → only that app's "
                                   "contribution changed (live FR-MIX-2/3)");
        report.check(c < 0.97 * b,
                     "muting the SECOND source lowered the mix further — the two lanes are "
                     "independent");
        report.check(d > c, "un-muting restored the contribution — per-app control is reversible "
                            "on live audio");
    } else {
        // Two applications play and their taps engaged: a silent mix is lost capture.
        report.check(false, fmt::format("the two tapped sources are heard in the mix (RMS {:.5f}, "
                                        "silent)",
                                        a));
    }
    source.stop();
}

} // namespace tavrin::selfcheck
