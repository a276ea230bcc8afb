/*
 * Plays a tone into the virtual device and measures what the device's input delivers. verify()
 * checks device and engine, then attaches the probe, reads the engine's counters and starts the
 * tone, in that order. poll() compares the figures every tenth of a second until they pass or the
 * deadline is over, and finishRun() removes both procs and posts the outcome. A Run holds the
 * memory both real-time procs work on, so it must outlive them, and its destructor stops them
 * first. Between polls running_ keeps it alive, as a waiting poll holds only a weak reference.
 */
#include "onboarding/AudioFlowVerifier.h"

#include "platform/audio/AudioServer.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/log/Log.h"

#include <atomic>
#include <cmath>
#include <numbers>

namespace tavrin {

using namespace platform::audio;
using platform::dispatch::mainQueue;
using platform::dispatch::Seconds;

const char* const AudioFlowVerifier::kEngineNotRunningMessage = "The audio engine is not running.";
const char* const AudioFlowVerifier::kCaptureUnavailableMessage =
    "Could not open the Tavrin input to measure audio.";
const char* const AudioFlowVerifier::kToneUnavailableMessage =
    "Could not start the test tone on the Tavrin device.";

namespace {

// Created at first use; C++ initialises a local static once even when threads race for it.
const platform::log::Logger& verifyLog() {
    static const auto log = platform::log::makeLogger("audio-flow-verify");
    return log;
}
const platform::log::Logger& probeLog() {
    static const auto log = platform::log::makeLogger("verify-probe");
    return log;
}
const platform::log::Logger& toneLog() {
    static const auto log = platform::log::makeLogger("verify-tone");
    return log;
}

/// Written by the capture proc, read by the main thread. Atomics rather than a lock:
/// the proc runs on the device's real-time thread.
struct ProbeState {
    std::atomic<std::int64_t> blocks{0};
    std::atomic<std::int64_t> frames{0};
    // A maximum over the whole run, whereas lastRMS is replaced by each callback that has samples.
    std::atomic<double> peak{0};
    std::atomic<double> lastRMS{0};
};

// Measures one callback. Sums and peak are gathered in locals over all buffers and published to
// the atomics at the end. Samples are read as 32-bit floats, and every channel's values count.
OSStatus probeProc(AudioObjectID, const AudioTimeStamp*, const AudioBufferList* input,
                   const AudioTimeStamp*, AudioBufferList*, const AudioTimeStamp*, void* data) {
    auto& state = *static_cast<ProbeState*>(data);
    if (!input)
        return 0;
    double sum = 0;
    double peak = 0;
    std::int64_t count = 0;
    for (std::uint32_t b = 0; b < input->numberBuffers; ++b) {
        const AudioBuffer& buffer = (*input)[b];
        // Fewer than four bytes do not hold a single float.
        if (!buffer.data || buffer.dataByteSize < 4)
            continue;
        const auto* values = static_cast<const float*>(buffer.data);
        const std::uint32_t n = buffer.dataByteSize / 4;
        for (std::uint32_t i = 0; i < n; ++i) {
            const double x = values[i];
            sum += x * x;
            peak = std::max(peak, std::abs(x));
        }
        count += n;
    }
    // A callback without samples leaves every figure as it was, so blocks counts deliveries of
    // data. It also keeps the division below from being zero by zero.
    if (count == 0)
        return 0;
    // Relaxed order suffices because no figure guards another. A reader may see a new count beside
    // an older peak, and the next poll catches up.
    state.blocks.fetch_add(1, std::memory_order_relaxed);
    state.frames.fetch_add(count, std::memory_order_relaxed);
    state.lastRMS.store(std::sqrt(sum / double(count)), std::memory_order_relaxed);
    double seen = state.peak.load(std::memory_order_relaxed);
    // Only ever raises the stored peak. A failed exchange reloads seen, and the loop ends once the
    // stored value is as high: with 0.10 stored, a block peaking at 0.18 is written and one at
    // 0.05 is not.
    while (peak > seen &&
           !state.peak.compare_exchange_weak(seen, peak, std::memory_order_relaxed)) {
    }
    return 0;
}

/// The tone, built on the main thread before the proc starts; the proc only reads it.
struct ToneState {
    std::vector<float> samples;
    // Frames handed out so far. It keeps growing after the tone has ended.
    std::atomic<std::size_t> position{0};
};

// Spreads the mono tone over every channel of every buffer. All buffers of one callback start at
// the same position, so they carry the same stretch of the tone.
OSStatus toneProc(AudioObjectID, const AudioTimeStamp*, const AudioBufferList*,
                  const AudioTimeStamp*, AudioBufferList* output, const AudioTimeStamp*,
                  void* data) {
    auto& tone = *static_cast<ToneState*>(data);
    if (!output || output->numberBuffers == 0)
        return 0;
    const std::size_t start = tone.position.load(std::memory_order_relaxed);
    std::size_t frames = 0;
    for (std::uint32_t b = 0; b < output->numberBuffers; ++b) {
        AudioBuffer& buffer = (*output)[b];
        if (!buffer.data || buffer.numberChannels == 0)
            continue;
        auto* out = static_cast<float*>(buffer.data);
        const std::uint32_t channels = buffer.numberChannels;
        // Bytes to frames: 4096 bytes in two channels are 1024 floats and so 512 frames.
        const std::size_t n = buffer.dataByteSize / 4 / channels;
        frames = std::max(frames, n);
        // The second condition ends the copy at the tone's last sample; beyond it nothing is
        // written to the buffer.
        for (std::size_t i = 0; i < n && start + i < tone.samples.size(); ++i)
            for (std::uint32_t c = 0; c < channels; ++c)
                out[i * channels + c] = tone.samples[start + i];
    }
    // Moves on once per callback, by the longest buffer, not once per buffer.
    tone.position.store(start + frames, std::memory_order_relaxed);
    return 0;
}

// A peak of 0.18 reads "-14.9 dBFS" and one of 0.003 "-50.5 dBFS". Zero has no logarithm and is
// written as "-inf".
std::string decibels(double peak) {
    return peak > 0 ? fmt::format("{:.1f} dBFS", 20 * std::log10(peak)) : std::string("-inf");
}

} // namespace

// One verification, from its first proc to its answer. The procs are given plain pointers to probe
// and tone, so a Run must stay at its address while they are attached.
struct AudioFlowVerifier::Run {
    AudioObjectID device = kUnknownObject;
    ProbeState probe;
    ToneState tone;
    IOProcID probeProcID = 0;
    IOProcID toneProcID = 0;
    // In the probe's unit, float values over all channels, and not in frames per channel.
    std::int64_t minimumCount = 0;
    double deadline = 0;
    AudioEngine::BridgeDiagnostics before;
    EngineView engine;
    std::function<void(Outcome)> done;
    Metrics copy;

    // A proc ID of zero means none is attached, so a repeated call returns at once. The same holds
    // for stopProbe().
    void stopTone() {
        if (toneProcID == 0)
            return;
        AudioServer::current().stopIOProc(device, toneProcID);
        AudioServer::current().destroyIOProc(device, toneProcID);
        toneProcID = 0;
    }
    void stopProbe() {
        if (probeProcID == 0)
            return;
        AudioServer::current().stopIOProc(device, probeProcID);
        AudioServer::current().destroyIOProc(device, probeProcID);
        probeProcID = 0;
    }
    // Runs before the members are destroyed, so neither proc can still be using probe or tone when
    // their memory goes. Dropping the last reference is therefore enough to end a run.
    ~Run() {
        stopTone();
        stopProbe();
    }
};

// Keeps the engine's address and asks it anew at each call, so the engine must outlive every copy
// of the view, including the one stored in a Run.
AudioFlowVerifier::EngineView AudioFlowVerifier::EngineView::of(const AudioEngine& engine) {
    const AudioEngine* e = &engine;
    return {[e] { return e->status(); },
            [e] {
                return e->bridgeDiagnostics();
            }};
}

AudioFlowVerifier::AudioFlowVerifier(QObject* parent)
    : QObject(parent) {}

AudioFlowVerifier::~AudioFlowVerifier() = default;

std::vector<float> AudioFlowVerifier::makeToneBuffer(double rate, double frequency, float amplitude,
                                                     double seconds) {
    // 2.2 seconds at 48000 give 105600 samples. A product that is not finite, is below one or
    // exceeds 32 bits gives a single sample, which is silent because the sine starts at zero.
    const double n = std::floor(seconds * rate);
    const std::size_t length =
        std::isfinite(n) && n >= 1 && n <= double(UINT32_MAX) ? std::size_t(n) : 1;
    // At 48000 this is the smaller of 26400 and 1440, so 1440 samples. A tone under four samples
    // gets no fade, which also avoids dividing by zero below.
    const std::size_t fade = std::min(length / 4, std::size_t(0.03 * rate));
    std::vector<float> samples(length);
    double phase = 0;
    const double step = 2 * std::numbers::pi * frequency / rate;
    for (std::size_t i = 0; i < length; ++i) {
        double envelope = 1;
        if (fade >= 1) {
            // The first and the last sample both get an envelope of zero, so the tone begins and
            // ends without a jump.
            if (i < fade)
                envelope = double(i) / double(fade);
            else if (i >= length - fade)
                envelope = double(length - 1 - i) / double(fade);
        }
        samples[i] = float(std::sin(phase) * envelope) * amplitude;
        phase += step;
        // Keeps the phase within one turn, so the sine's argument does not grow and lose precision
        // over the tone.
        if (phase > 2 * std::numbers::pi)
            phase -= 2 * std::numbers::pi;
    }
    return samples;
}

void AudioFlowVerifier::verify(const EngineView& engine, double listenSeconds,
                               std::function<void(Outcome)> done) {
    // Even an immediate refusal is posted, so done never runs inside verify() and the caller can
    // finish its own setup first.
    auto answer = [this, done](Outcome outcome) {
        mainQueue().post([done, outcome] { done(outcome); }, this);
    };
    const auto device = AudioEngine::findProductDeviceID();
    if (!device) {
        verifyLog().error("Verify: Tavrin device not present.");
        answer({Outcome::Kind::deviceMissing, {}, {}});
        return;
    }
    const AudioEngine::Status status = engine.status ? engine.status() : AudioEngine::Status{};
    if (!status.isRunning()) {
        // The engine's own message is used only when it failed and has one; otherwise the fixed
        // sentence stands in.
        const std::string reason = status.isFailed() && !status.message().empty()
                                       ? status.message()
                                       : kEngineNotRunningMessage;
        verifyLog().error("Verify: engine not routing — {}", reason);
        answer({Outcome::Kind::engineNotRouting, reason, {}});
        return;
    }

    auto& server = AudioServer::current();
    PropertyValue rateValue;
    double rate = kFallbackRate;
    std::int64_t minimum = std::int64_t(kFallbackRate * kMinimumCaptureSeconds);
    // An unreadable or non-positive rate leaves the fallback of 48000 and its minimum of 9600
    // values. At 44100 the minimum is 8820.
    if (server.getProperty(*device, globalAddress(kPropertyNominalSampleRate), rateValue) == 0 &&
        rateValue.asF64().value_or(0) > 0) {
        rate = *rateValue.asF64();
        minimum = std::int64_t(rate * kMinimumCaptureSeconds);
    }

    auto run = std::make_shared<Run>();
    run->device = *device;
    run->minimumCount = minimum;
    run->engine = engine;
    run->done = done;
    if (OSStatus s = server.createIOProc(*device, probeProc, &run->probe, run->probeProcID);
        s != 0 || run->probeProcID == 0) {
        probeLog().error("Verify probe: create IOProc failed ({}).", s);
        // Cleared so that the Run's destructor does not try to stop a proc whose creation failed.
        run->probeProcID = 0;
        answer({Outcome::Kind::captureUnavailable, kCaptureUnavailableMessage, {}});
        return;
    }
    if (OSStatus s = server.startIOProc(*device, run->probeProcID); s != 0) {
        probeLog().error("Verify probe: AudioDeviceStart failed ({}).", s);
        run->stopProbe();
        answer({Outcome::Kind::captureUnavailable, kCaptureUnavailableMessage, {}});
        return;
    }
    // Taken before the tone starts, so the differences in finishRun() cover the tone from its
    // beginning. An engine without counters is read as zeros.
    run->before = (engine.counters ? engine.counters() : std::nullopt)
                      .value_or(AudioEngine::BridgeDiagnostics{});

    // The samples must be complete before the proc is created, because toneProc reads the vector
    // without a lock.
    run->tone.samples = makeToneBuffer(rate, kToneFrequency, kToneAmplitude, kToneSeconds);
    OSStatus toneStatus = server.createIOProc(*device, toneProc, &run->tone, run->toneProcID);
    if (toneStatus == 0 && run->toneProcID != 0)
        toneStatus = server.startIOProc(*device, run->toneProcID);
    else if (toneStatus == 0)
        toneStatus = -1;
    if (toneStatus != 0) {
        toneLog().error("Tone: engine.start failed — status {}", toneStatus);
        run->stopTone();
        run->stopProbe();
        answer({Outcome::Kind::toneUnavailable, kToneUnavailableMessage, {}});
        return;
    }

    // From here the member owns the run; the local reference ends with this call.
    running_ = run;
    run->deadline = mainQueue().now() + listenSeconds;
    // No listening time means no poll: the answer is silent, with capture figures of zero.
    if (listenSeconds <= 0) {
        finishRun(run, false);
        return;
    }
    poll(run);
}

void AudioFlowVerifier::poll(const std::shared_ptr<Run>& run) {
    std::weak_ptr<Run> weak = run;
    mainQueue().postAfter(
        Seconds(kPollSeconds),
        [this, weak] {
            // Fails once the run was released, and the comparison with running_ ends polls of a
            // run that is no longer the current one.
            auto run = weak.lock();
            if (!run || running_ != run)
                return;
            run->copy.capturedBlocks = run->probe.blocks.load();
            run->copy.capturedFrames = run->probe.frames.load();
            run->copy.peak = run->probe.peak.load();
            run->copy.rms = run->probe.lastRMS.load();
            // Success is tested before the deadline, so a signal that becomes sufficient by the
            // last poll still counts. Loudness alone is not enough: 0.18 after 4000 values fails a
            // minimum of 9600.
            if (run->copy.peak >= kPeakThreshold && run->copy.capturedFrames >= run->minimumCount)
                finishRun(run, true);
            else if (mainQueue().now() >= run->deadline)
                finishRun(run, false);
            else
                poll(run);
        },
        this);
}

void AudioFlowVerifier::finishRun(const std::shared_ptr<Run>& run, bool heard) {
    // The figures of the last check; a listening time of zero made none.
    Metrics metrics = run->copy;
    const auto after = (run->engine.counters ? run->engine.counters() : std::nullopt)
                           .value_or(AudioEngine::BridgeDiagnostics{});
    // Unsigned differences wrap: a ring that was absent at one snapshot gives a large
    // number, never an error; the verdict does not use them.
    metrics.ringFramesWrittenDelta = after.framesWritten - run->before.framesWritten;
    metrics.ringFramesReadDelta = after.framesRead - run->before.framesRead;
    metrics.underrunFrames = after.underrunFrames - run->before.underrunFrames;
    verifyLog().info("Verify: peak={:.5f} ({}) frames={} written+{} read+{}", metrics.peak,
                     decibels(metrics.peak), metrics.capturedFrames, metrics.ringFramesWrittenDelta,
                     metrics.ringFramesReadDelta);
    run->stopTone();
    run->stopProbe();
    // The caller still holds a reference, so run stays valid for the lines below.
    running_.reset();
    auto done = run->done;
    const Outcome outcome{heard ? Outcome::Kind::success : Outcome::Kind::silent, {}, metrics};
    mainQueue().post([done, outcome] { done(outcome); }, this);
}

} // namespace tavrin

#include "moc_AudioFlowVerifier.cpp"
