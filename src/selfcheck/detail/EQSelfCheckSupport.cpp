/*
 * Builds probe tones and bands, measures sample buffers offline, and drives a live engine bridge
 * whose sound is read back from the output device's monitor. A live step picks an output, starts
 * the tone bridge on it, then listens, and the captured frames go through the same RMS and decibel
 * helpers as offline buffers. Waiting is done by polling conditions under a time limit, so a
 * stalled stream ends as a failed result. The engine holds the state that the live helpers share:
 * they read its ring and frame counters, so a bridge must be running before a level can be heard.
 */
#include "selfcheck/detail/EQSelfCheckSupport.h"

#include "audioengine/EngineWatchdog.h"
#include "devices/AudioProperties.h"
#include "platform/audio/AudioServer.h"
#include "platform/dispatch/Dispatch.h"
#include "selfcheck/SelfCheckSandbox.h"
#include "selfcheck/ToneInputSource.h"

#include <QDir>
#include <QUuid>
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <numbers>

namespace tavrin::selfcheck::eqcheck {

namespace audio = platform::audio;
namespace dispatch = platform::dispatch;

namespace {
// A loaded two-core machine may hold the main thread for a while; the limits only
// bound a run whose audio has really stopped.
constexpr double kFlowLimitSeconds = 10.0;
// Stands for a measurement that failed. It exceeds every finite limit, so a check of the form
// "difference below limit" fails on it.
constexpr float kInfinity = std::numeric_limits<float>::infinity();
} // namespace

std::vector<float> makeStereoTone(std::int64_t frames, float amplitude, double frequency) {
    // A negative count is clamped before the cast, which would otherwise wrap to a huge size; the
    // result is then an empty buffer.
    std::vector<float> buffer(std::size_t(std::max<std::int64_t>(0, frames)) * 2);
    for (std::int64_t i = 0; i < frames; ++i) {
        // The phase comes from the frame index, not a running sum, so rounding does not build up
        // over long buffers. At 1000 Hz a period is 48 frames.
        const float s =
            float(std::sin(2.0 * std::numbers::pi * frequency * double(i) / 48000.0)) * amplitude;
        buffer[std::size_t(2 * i)] = s;
        buffer[std::size_t(2 * i + 1)] = s;
    }
    return buffer;
}

std::vector<float> processed(const std::vector<float>& buffer, AudioEffect& effect) {
    std::vector<float> copy = buffer;
    // The whole buffer goes in as one block, and the count is in frames: 9600 samples are 4800
    // stereo frames. Whatever state the effect keeps carries over into its next use.
    effect.process(copy.data(), std::int64_t(copy.size() / 2), 2);
    return copy;
}

float maxAbsDifference(std::span<const float> a, std::span<const float> b) {
    if (a.size() != b.size())
        return kInfinity;
    float largest = 0.0f;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const float d = std::fabs(a[i] - b[i]);
        // NaN has to be caught by hand: std::max(largest, NaN) compares false and keeps largest,
        // which would hide the broken sample. Equal infinities on both sides also land here, since
        // their difference is NaN.
        if (std::isnan(d))
            return kInfinity;
        largest = std::max(largest, d);
    }
    return largest;
}

float peakAbs(std::span<const float> buffer) {
    float peak = 0.0f;
    for (const float v : buffer) {
        if (std::isnan(v))
            return kInfinity;
        peak = std::max(peak, std::fabs(v));
    }
    return peak;
}

float maxChannelStep(std::span<const float> interleavedStereo, int channel) {
    float largest = 0.0f;
    // Starts at the channel's second sample, so that i - 2 exists: channel 1 begins by comparing
    // index 3 with index 1. With fewer than two frames the loop does not run and the result is 0.
    for (std::size_t i = std::size_t(channel) + 2; i < interleavedStereo.size(); i += 2) {
        const float d = std::fabs(interleavedStereo[i] - interleavedStereo[i - 2]);
        if (std::isnan(d))
            return kInfinity;
        largest = std::max(largest, d);
    }
    return largest;
}

double channelRMS(std::span<const float> interleavedStereo, int channel, std::int64_t fromFrame) {
    const auto frames = std::int64_t(interleavedStereo.size() / 2);
    const std::int64_t first = std::max<std::int64_t>(0, fromFrame);
    // Also keeps the division below from dividing by zero.
    if (first >= frames)
        return 0.0;
    double sum = 0.0;
    for (std::int64_t i = first; i < frames; ++i) {
        const double v = interleavedStereo[std::size_t(2 * i + channel)];
        sum += v * v;
    }
    // The mean is over the frames actually summed: 10 frames read from frame 4 divide by 6.
    return std::sqrt(sum / double(frames - first));
}

bool hasSharedHole(std::span<const float> interleavedStereo, std::int64_t minFrames) {
    const auto frames = std::int64_t(interleavedStereo.size() / 2);
    std::int64_t run = 0;
    bool hole = false;
    bool sound = false;
    for (std::int64_t i = 0; i < frames; ++i) {
        const bool silent = interleavedStereo[std::size_t(2 * i)] == 0.0f &&
                            interleavedStereo[std::size_t(2 * i + 1)] == 0.0f;
        // Sound on either channel resets the run. A tone's zero crossing gives a run of only a
        // frame or so, well short of the 48 frames that listen() asks for at 48000 Hz.
        run = silent ? run + 1 : 0;
        hole = hole || run >= minFrames;
        sound = sound || !silent;
    }
    return hole && sound;
}

double levelDB(double rms, double reference) {
    // The floor keeps log10 away from zero: an RMS of 0 against 0.1414 gives about -223 dB instead
    // of minus infinity. The reference has no floor and must be positive.
    return 20.0 * std::log10(std::max(rms, 1e-12) / reference);
}

double toneReferenceRMS(float amplitude) {
    return double(amplitude) / std::numbers::sqrt2;
}

ParametricBand band(FilterType type, double frequency, double gainDB, double q) {
    ParametricBand b;
    b.type = type;
    b.frequency = frequency;
    b.gainDB = gainDB;
    b.q = q;
    b.bandwidthUnit = BandwidthUnit::q;
    b.isEnabled = true;
    b.isSoloed = false;
    b.isDynamic = false;
    b.dynThresholdDB = -24.0;
    b.color = std::nullopt;
    return b;
}

std::string fixed(double value, int decimals) {
    return format("%.*f", decimals, value);
}

std::string format(const char* pattern, ...) {
    char buffer[512];
    va_list arguments;
    va_start(arguments, pattern);
    const int n = std::vsnprintf(buffer, sizeof buffer, pattern, arguments);
    va_end(arguments);
    if (n < 0)
        return {};
    // vsnprintf returns the length the full text would have had, so it is clamped to what the
    // buffer holds: a 600-character result is cut to 511.
    return std::string(buffer, std::size_t(std::min<int>(n, int(sizeof buffer) - 1)));
}

QString temporaryPath(const QString& name) {
    return QDir(SelfCheckSandbox::suiteTemporaryFolder()).filePath(name);
}

// --- Live ------------------------------------------------------------------------------

std::optional<LiveOutput> pickLiveOutput() {
    LiveOutput output;
    if (const auto device = defaultDevice(audio::kPropertyDefaultOutputDevice);
        device && *device != 0) {
        output.device = *device;
        output.name = deviceName(*device).value_or("?");
    } else {
        bool found = false;
        for (const DeviceListEntry& entry : outputDeviceList()) {
            if (deviceUID(entry.id).value_or("") == audio::kPluginDeviceUID)
                continue;
            output.device = entry.id;
            output.name = entry.name;
            found = true;
            break;
        }
        if (!found)
            return std::nullopt;
    }
    const auto rate = nominalSampleRate(output.device);
    // Rate and budget change together or keep their defaults together. At 44100 Hz the budget is
    // 8820 frames.
    if (rate && *rate > 0) {
        output.rate = *rate;
        output.glitchBudget = std::uint64_t(*rate / 5.0);
    }
    return output;
}

bool startToneBridge(AudioEngine& engine, const LiveOutput& output, double frequency,
                     float amplitude) {
    // Shared ownership lets the callback outlive this call: an answer that arrives after the time
    // limit still writes to valid memory.
    const auto answer = std::make_shared<std::optional<bool>>();
    engine.startDirectBridge(
        output.device,
        [frequency, amplitude]() -> std::shared_ptr<EngineInputSource> {
            return std::make_shared<ToneInputSource>(frequency, amplitude);
        },
        2, false, output.rate, [answer](bool started) { *answer = started; });
    if (!answer->has_value())
        dispatch::waitUntil([answer] { return answer->has_value(); },
                            dispatch::Seconds(kFlowLimitSeconds));
    // No answer within the limit counts as a failed start, and the bridge is torn down so that a
    // late start is not left running.
    if (!answer->has_value()) {
        stopBridge(engine);
        return false;
    }
    engine.watchdog().stop();
    return **answer;
}

void stopBridge(AudioEngine& engine) {
    engine.stopDirectBridge();
}

QString isolatedPresetsFolder(const char* suite) {
    // Only the path is made here, not the folder. The fresh UUID gives two calls for the same
    // suite different paths.
    return temporaryPath(QStringLiteral("tavrin-") + QLatin1String(suite) +
                         QStringLiteral("-presets-") +
                         QUuid::createUuid().toString(QUuid::WithoutBraces));
}

void pace(double seconds) {
    // The condition never holds, so the wait lasts for the full time given.
    dispatch::waitUntil([] { return false; }, dispatch::Seconds(seconds));
}

bool waitForFlow(const AudioEngine& engine, std::uint64_t baseline, std::uint64_t margin) {
    return dispatch::waitUntil(
        [&engine, baseline, margin] {
            // The ring is tested first, because it may not exist yet while the engine is starting.
            // The comparison is strict: baseline 1000 with margin 0 needs 1001 frames.
            return engine.bridge() && framesRead(engine) > baseline + margin;
        },
        dispatch::Seconds(kFlowLimitSeconds));
}

bool flowing(const AudioEngine& engine, std::uint64_t baseline) {
    // A look at this instant, without waiting; waitForFlow() is the one that gives the audio time
    // to move.
    return engine.isRunning() && engine.bridge() && framesRead(engine) > baseline;
}

HeardLevel listen(const AudioEngine& engine, const LiveOutput& output, double referenceRMS) {
    audio::MachineControl& machine = audio::AudioServer::current().machineControl();
    HeardLevel level;
    // Both channels are judged: a monitor that keeps fewer cannot tell.
    const std::uint32_t channels =
        machine.monitorOutput(output.device) ? machine.monitoredChannels(output.device) : 0;
    if (channels < 2) {
        level.outcome = HeardLevel::Outcome::noMonitor;
        return level;
    }
    if (!engine.bridge() || !engine.isRunning())
        return level;
    // Everything already queued in the ring, and the 12 ms glides behind it, must have
    // been played before the stretch that is judged starts.
    const std::uint64_t queued = engine.bridge().capacityFrames();
    // The current read count is the baseline, so the margin covers only what plays from now on. At
    // 48000 Hz the extra 0.05 s is 2400 frames, longer than the glides. If the frames never pass,
    // the outcome stays notHeard.
    if (!waitForFlow(engine, framesRead(engine), queued + std::uint64_t(output.rate * 0.05)))
        return level;
    // A tenth of a second holds five whole periods of the slowest tone the suites play
    // (50 Hz).
    const auto wanted = std::uint64_t(output.rate * 0.1);
    for (int attempt = 0; attempt < 5; ++attempt) {
        // The underrun count is taken before old monitor frames are discarded, so starvation
        // anywhere in the new stretch shows up as a changed count.
        const std::uint64_t starved = underrunFrames(engine);
        (void)machine.takeMonitoredFrames(output.device);
        const std::uint64_t start = machine.monitoredFrameCount(output.device);
        if (!dispatch::waitUntil(
                [&] { return machine.monitoredFrameCount(output.device) >= start + wanted; },
                dispatch::Seconds(kFlowLimitSeconds)))
            return level;
        std::vector<float> heard = machine.takeMonitoredFrames(output.device);
        if (channels > 2) {
            // The first two channels are the tone's left and right.
            for (std::size_t f = 0; f < heard.size() / channels; ++f) {
                // Packing in place is safe from front to back, because a frame is written at or
                // before the place it is read from: with 6 channels, frame 1 moves from samples 6
                // and 7 to 2 and 3.
                heard[2 * f] = heard[f * channels];
                heard[2 * f + 1] = heard[f * channels + 1];
            }
            heard.resize(heard.size() / channels * 2);
        }
        // A stretch with a gap in it says nothing about the level: listen again. So with a
        // cycle both channels missed together (a millisecond of exact silence in a tone):
        // one quantum in this tenth of a second reads as a level a decibel low. A hole on
        // one side alone is no late cycle and stays in the level.
        if (underrunFrames(engine) != starved || heard.size() < 2 * wanted ||
            hasSharedHole(heard, std::int64_t(output.rate / 1000.0)))
            continue;
        level.outcome = HeardLevel::Outcome::heard;
        level.leftDB = levelDB(channelRMS(heard, 0, 0), referenceRMS);
        level.rightDB = levelDB(channelRMS(heard, 1, 0), referenceRMS);
        return level;
    }
    return level;
}

double outputVolumeDB(const LiveOutput& output) {
    const auto volume = outputVolume(output.device);
    // A volume of 0.5 is about -6 dB, and a volume of 0 reaches levelDB()'s floor at -240 dB.
    return volume ? levelDB(double(*volume), 1.0) : 0.0;
}

HeardLevel checkHeard(SelfCheckReport& report, const AudioEngine& engine, const LiveOutput& output,
                      double referenceRMS, double expectedDB, double toleranceDB,
                      const std::string& text) {
    // The volume is read once, before listening, so it must not change until the measurement ends.
    // An expected -3 dB at volume 0.5 becomes about -9 dB.
    expectedDB += outputVolumeDB(output);
    const HeardLevel heard = listen(engine, output, referenceRMS);
    switch (heard.outcome) {
    case HeardLevel::Outcome::noMonitor:
        report.check(false, text + " — " + kCannotListenLine);
        break;
    case HeardLevel::Outcome::notHeard:
        report.check(false, text + " (nothing steady reached the speakers)");
        break;
    case HeardLevel::Outcome::heard:
        // Silence fails even where the output's own volume would explain it.
        report.check(heard.leftDB > kSilenceDB && heard.rightDB > kSilenceDB &&
                         std::fabs(heard.leftDB - expectedDB) <= toleranceDB &&
                         std::fabs(heard.rightDB - expectedDB) <= toleranceDB,
                     text + format(" (heard L %+.2f dB, R %+.2f dB, expected %+.2f ± %.2f dB)",
                                   heard.leftDB, heard.rightDB, expectedDB, toleranceDB));
        break;
    }
    return heard;
}

QuietPlayers::QuietPlayers()
    : paused_(audio::AudioServer::current().machineControl().pausePlayingClients()) {}

QuietPlayers::~QuietPlayers() {
    audio::AudioServer::current().machineControl().resumeClients(paused_);
}

void checkGlitchFree(SelfCheckReport& report, const AudioEngine& engine, const LiveOutput& output,
                     const std::string& what, const std::string& text) {
    const std::uint64_t u = underrunFrames(engine);
    report.log("   under live " + what + ": underrunFrames=" + std::to_string(u) +
               " droppedFrames=" + std::to_string(overrunFrames(engine)));
    // The caller's text must end with an open parenthesis, which is closed here. Only underruns
    // are judged, and the budget itself already fails: at 48000 Hz 9599 passes and 9600 does not.
    // Dropped frames are just logged.
    report.check(u < output.glitchBudget, text + std::to_string(u) + " underrun frames)");
}

} // namespace tavrin::selfcheck::eqcheck
