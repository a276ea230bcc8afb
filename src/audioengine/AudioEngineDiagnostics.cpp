// Read-only views of the running engine for pages, menus, summaries and self-checks:
// the capture leg, ring and clock counters, rate conversion, the stages that change
// the sound, and the delay of the path.
#include "audioengine/AudioEngine.h"
#include "capture/AppAudioTapSource.h"
#include "capture/DriverSharedMemoryCaptureSource.h"
#include "capture/SystemTapCaptureSource.h"
#include "devices/AudioProperties.h"
#include "devices/DeviceCaptureSource.h"
#include "devices/FallbackInputSource.h"
#include "engine/effects/ConvolutionEffect.h"
#include "engine/effects/CrossfeedStage.h"
#include "engine/effects/DynamicsEffect.h"
#include "engine/effects/EQStage.h"
#include "engine/effects/LoudnessEffect.h"
#include "engine/effects/SeparateLREQEffect.h"
#include "engine/effects/SpatialEffect.h"
#include "engine/effects/StereoToolsEffect.h"
#include "engine/effects/VolumeEffect.h"
#include "features/pluginhost/AUHostEffect.h"

#include <QCoreApplication>
#include <cmath>
#include <fmt/format.h>
#include <typeinfo>

namespace tavrin {

namespace audio = platform::audio;

namespace {

// Looks the text up in the "AudioEngine" context on each call, so results follow whichever
// translator is installed at that moment. The text is the lookup key and also what comes back when
// no translation exists, so rewording a literal detaches it from its existing translations.
QString translated(const char* text) {
    return QCoreApplication::translate("AudioEngine", text);
}

// Compares the dynamic type exactly, so a subclass of Source does not match as it would with
// dynamic_cast. The null test has to come first, because typeid on a dereferenced null pointer
// throws std::bad_typeid.
template <class Source>
bool isExactly(const EngineInputSource* source) {
    return source != nullptr && typeid(*source) == typeid(Source);
}

/// A fallback around the shared-memory leg whose outcome is `kind`.
bool wrapsSharedMemory(const EngineInputSource* source, FallbackInputSource::Outcome::Kind kind) {
    if (!isExactly<FallbackInputSource>(source))
        return false;
    // The unchecked cast relies on the exact type test just above; keep the two together.
    const auto& fallback = static_cast<const FallbackInputSource&>(*source);
    // The primary's type is tested for either outcome. With Kind::fallback the answer therefore
    // means that shared memory was the intended leg but the other side is in use.
    return fallback.outcome().kind == kind &&
           isExactly<DriverSharedMemoryCaptureSource>(fallback.primary().get());
}

/// The one place that names the capture leg of an input source; legs not named here
/// (audio sources, mixes) feed the chain as another source.
AudioEngine::CaptureLeg captureLegOf(const EngineInputSource* source, bool readsSharedMemory,
                                     bool readsLoopback) {
    using Leg = AudioEngine::CaptureLeg;
    // Both flags come from the caller because a fallback wrapper's own type says nothing about
    // which side it is reading. One wrapper holds a single outcome kind, so it cannot set both
    // flags.
    if (readsSharedMemory)
        return Leg::sharedMemory;
    if (isExactly<SystemTapCaptureSource>(source))
        return Leg::processTap;
    if (isExactly<DeviceCaptureSource>(source) || readsLoopback)
        return Leg::driverLoopback;
    return Leg::otherSource;
}

// Returns 0 both when the query fails and when the value is not a 32-bit unsigned number. In the
// sum in latencyBreakdown() an unsupported property therefore adds no delay instead of failing the
// whole report.
std::uint32_t readU32(audio::AudioObjectID device, std::uint32_t selector, std::uint32_t scope) {
    audio::PropertyValue value;
    if (audio::AudioServer::current().getProperty(device, {selector, scope, audio::kElementMain},
                                                  value) != audio::kStatusOK)
        return 0;
    return value.asU32().value_or(0);
}

// Takes seconds and keeps one decimal: 0.01234 becomes "12.3 ms".
std::string milliseconds(double seconds) {
    return fmt::format("{:.1f} ms", seconds * 1000.0);
}

} // namespace

// These names are not translated, unlike captureLegExplanation(). The otherSource case breaks out
// to the final return, so a value outside the enum still yields a string, and leaving out a
// default lets the compiler warn about an unhandled new leg.
const char* AudioEngine::captureLegName(CaptureLeg leg) {
    switch (leg) {
    case CaptureLeg::sharedMemory:
        return "sharedMemory";
    case CaptureLeg::processTap:
        return "processTap";
    case CaptureLeg::driverLoopback:
        return "driverLoopback";
    case CaptureLeg::otherSource:
        break;
    }
    return "otherSource";
}

// True for the shared-memory source used directly and for a fallback wrapper whose outcome is
// still its primary. Once the wrapper switches sides, this turns false and
// isCapturingDriverLoopback() turns true.
bool AudioEngine::isReadingDriverSharedMemory() const {
    return isExactly<DriverSharedMemoryCaptureSource>(inputSource_.get()) ||
           wrapsSharedMemory(inputSource_.get(), FallbackInputSource::Outcome::Kind::primary);
}

// For a wrapper only the primary's type and the outcome are examined, not the type of the fallback
// source. The answer holds as long as a shared-memory primary is paired with a loopback fallback.
bool AudioEngine::isCapturingDriverLoopback() const {
    return isExactly<DeviceCaptureSource>(inputSource_.get()) ||
           wrapsSharedMemory(inputSource_.get(), FallbackInputSource::Outcome::Kind::fallback);
}

// Empty means that nothing is being captured: the engine is stopped or has no source. A running
// engine with an unrecognised source reports otherSource instead, so callers can tell the two
// apart.
std::optional<AudioEngine::CaptureLeg> AudioEngine::activeCaptureLeg() const {
    if (!status_.isRunning() || !inputSource_)
        return std::nullopt;
    return captureLegOf(inputSource_.get(), isReadingDriverSharedMemory(),
                        isCapturingDriverLoopback());
}

std::string AudioEngine::captureLegExplanation(CaptureLeg leg) {
    switch (leg) {
    case CaptureLeg::sharedMemory:
        return translated(
                   "Audiophile: reading the driver's shared-memory export. No permission prompt, "
                   "and provably bit-perfect.")
            .toStdString();
    case CaptureLeg::processTap:
        return translated(
                   "Automatic: capturing the system mix with a process tap. No driver needed; "
                   "the system converts the audio on the way in, so this leg can't be bit-perfect.")
            .toStdString();
    case CaptureLeg::driverLoopback:
        // Where Tavrin's device is a sink read through its monitor (PipeWire) nothing is
        // recorded from an input, and no microphone permission was ever asked.
        if (const auto product = findProductDeviceID();
            product && channelCount(*product, audio::kScopeInput) == 0)
            return translated("Automatic: capturing what apps play into Tavrin's own output "
                              "device. No microphone is involved.")
                .toStdString();
        // Reached when the product device has input channels, and also when that device cannot be
        // found.
        return translated("Automatic: capturing the driver's loopback input, which is why the "
                          "system asked "
                          "for microphone access.")
            .toStdString();
    case CaptureLeg::otherSource:
        break;
    }
    return translated("Another source is feeding the chain right now — an Audio Source or the App "
                      "Mixer — so neither capture mode is in play.")
        .toStdString();
}

// Ring counters and render statistics are fetched by separate calls while the engine runs, so they
// can belong to slightly different moments. Treat a difference such as framesWritten minus
// framesRead as approximate.
std::optional<AudioEngine::BridgeDiagnostics> AudioEngine::bridgeDiagnostics() const {
    if (!status_.isRunning() || !renderContext_)
        return std::nullopt;
    BridgeDiagnostics d;
    // Without a ring the four counters keep the defaults of BridgeDiagnostics, and the clock
    // figures below are still filled in.
    if (ring_ != nullptr) {
        d.framesRead = ringBufferReadPosition(ring_);
        d.framesWritten = ringBufferWritePosition(ring_);
        d.underrunFrames = ringBufferUnderrunFrames(ring_);
        d.overrunFrames = ringBufferOverrunFrames(ring_);
    }
    const auto stats = renderContext_->statsSnapshot();
    d.fillAvg = stats.fillAvg;
    d.fillTarget = stats.fillTarget;
    d.trimPPM = stats.trimPpm;
    d.skewPPM = stats.trimIntegralPpm;
    d.locked = stats.locked;
    d.rhoBase = stats.rhoBase;
    d.gapMax = stats.gapMax;
    d.reprimeCount = stats.reprimeCount;
    d.lockLosses = stats.lockLosses;
    return d;
}

std::optional<AudioEngine::ConversionInfo> AudioEngine::conversionInfo() const {
    if (!status_.isRunning() || !renderContext_)
        return std::nullopt;
    const auto stats = renderContext_->statsSnapshot();
    // The snapshot reads 0 until the first render cycle; the context's ratio is fixed
    // when it is made.
    const double rhoBase = renderContext_->rhoBase();
    ConversionInfo info;
    info.chainRate = format_.sampleRate;
    // The ratio is chain rate over output rate, so dividing by it recovers the output rate: a
    // 44100 Hz chain with a ratio of 0.91875 gives 48000 Hz. The 1e-9 floor prevents division by
    // zero.
    info.outputRate = format_.sampleRate / std::max(1e-9, rhoBase);
    // Compared without a tolerance: any ratio other than exactly 1.0 counts as converting. Small
    // clock drift shows up in trimPPM and does not affect this flag.
    info.isConverting = rhoBase != 1.0;
    info.isLocked = stats.locked;
    info.trimPPM = stats.trimPpm;
    info.lockLosses = stats.lockLosses;
    return info;
}

// Conversion is tested first, so a converting path is never labelled bit-exact even if isLocked is
// set. Otherwise an unlocked 44100 Hz chain with a trim of -12.4 reads "44.1 kHz (drift-correcting
// -12 ppm)".
std::string AudioEngine::conversionDescription(const ConversionInfo& info) {
    const auto chain = QString::fromStdString(formatKilohertz(info.chainRate));
    if (info.isConverting)
        return translated("Converting %1 → %2")
            .arg(chain, QString::fromStdString(formatKilohertz(info.outputRate)))
            .toStdString();
    if (info.isLocked)
        return translated("%1 (bit-exact)").arg(chain).toStdString();
    return translated("%1 (drift-correcting %2 ppm)")
        .arg(chain, QString::fromStdString(fmt::format("{:+.0f}", info.trimPPM)))
        .toStdString();
}

// Lists the stages that can change the sound now, including ones still fading: a stage with target
// mix 0 and current mix 0.3 is listed until the fade ends. An empty list alone does not mean
// bit-perfect, since the capture leg and the clock lock count too.
std::optional<AudioEngine::ActiveStages> AudioEngine::activeStageNames() const {
    if (!status_.isRunning())
        return std::nullopt;
    const auto& crossfeed = crossfeedStage_->crossfeed();
    const auto& xtc = crossfeedStage_->speakerXTC();
    bool plugins = false;
    // One audible plugin is enough, so the loop stops at the first. A bypassed node still counts
    // while its current mix is nonzero, because its output is still being blended in.
    if (auHostStage_->enabled())
        for (int i = 0; i < AUHostEffect::kPoolSize && !plugins; ++i) {
            const auto node = auHostStage_->node(i);
            plugins = node.isLoaded && node.armed && !node.failed &&
                      (!node.bypassed || node.curMix != 0.0f);
        }
    // NaN compares as different everywhere below: a poisoned value is never "neutral".
    const std::pair<bool, const char*> stages[] = {
        {isExactly<AppAudioTapSource>(inputSource_.get()), "App Mixed"},
        {eqStage_->altersAudio(), "EQ"},
        {!separateLR_->isNeutral(), "Per-Channel EQ"},
        {!stereoTools_->isNeutral(), "Stereo Tools"},
        {spatial_->isActive(), "Spatial"},
        {crossfeed.isActive(), "Crossfeed"},
        {xtc.isActive(), "Crosstalk Cancellation"},
        {convolution_->targetMix() != 0.0f || convolution_->currentMix() != 0.0f,
         "Sound Correction"},
        {plugins, "Plugins"},
        {dynamics_->targetMix() != 0.0f || dynamics_->currentMix() != 0.0f, "Night Mode"},
        {!loudness_->isNeutral(), "Loudness"},
        {!outputVolume_->isNeutral(), "Volume"},
    };
    ActiveStages active;
    for (const auto& [listed, name] : stages)
        if (listed)
            active.names.push_back(translated(name).toStdString());
    const auto conversion = conversionInfo();
    // The process tap is left out because the system converts its audio on the way in. A wrapper
    // running on its fallback side does not qualify either; only a directly used device source
    // does.
    const bool bitPerfectLeg =
        isExactly<DeviceCaptureSource>(inputSource_.get()) || isReadingDriverSharedMemory();
    // An empty conversion, as when there is no render context, gives false and also guards the
    // dereference after it.
    active.bitPerfect = conversion && conversion->isLocked && bitPerfectLeg && active.names.empty();
    return active;
}

// Every figure is in seconds. Frame counts are divided by the rate at which they were counted,
// which is the chain rate for everything except the device.
std::optional<AudioEngine::LatencyBreakdown> AudioEngine::latencyBreakdown() const {
    if (!status_.isRunning() || !renderContext_)
        return std::nullopt;
    // The floor of 1 keeps the divisions below finite if the format has no sample rate yet.
    const double r = std::max(1.0, format_.sampleRate);
    LatencyBreakdown latency;
    latency.buffering = renderContext_->statsSnapshot().latencyFrames / r;
    latency.capture = inputSource_ ? inputSource_->captureAgeSeconds() : 0.0;
    if (outputDeviceID_) {
        const auto device = *outputDeviceID_;
        // Widening the first operand makes the whole sum 64-bit, so large driver values cannot
        // wrap.
        const std::uint64_t frames =
            std::uint64_t(readU32(device, audio::kPropertyLatency, audio::kScopeOutput)) +
            readU32(device, audio::kPropertySafetyOffset, audio::kScopeOutput) +
            bufferFrameSize(device);
        // Device frames pass at the device's own rate. With a 48000 Hz chain and a 96000 Hz
        // device, 960 frames last 10 ms, whereas the chain rate would give 20 ms. The chain rate
        // is used only when the device reports none.
        const double d = nominalSampleRate(device).value_or(r);
        latency.device = double(frames) / std::max(1.0, d);
    }
    latency.convolution = 0; // the convolution stage is zero-latency
    latency.linearPhaseEQ = double(eqStage_->linearPhaseLatencyFrames()) / r;
    // Delays add up because the nodes run in series. The filter differs from the one in
    // activeStageNames(): failed nodes count here, and bypassed ones do not, even while fading.
    // Plugin latency is already in seconds, so no rate is applied.
    if (auHostStage_->enabled())
        for (int i = 0; i < AUHostEffect::kPoolSize; ++i) {
            const auto node = auHostStage_->node(i);
            // A failed node that still runs keeps its delay in the path.
            if (node.isLoaded && node.armed && !node.bypassed)
                latency.plugins += node.latencySeconds;
        }
    // The volume stage is prepared at the chain rate with the rest of the chain.
    if (outputVolume_->truePeakMode())
        latency.truePeak = double(outputVolume_->truePeakLookaheadFrames()) / r;
    return latency;
}

// Buffering and device are shown even at zero; the other parts appear only when they add delay.
std::string AudioEngine::latencyDescription(const LatencyBreakdown& latency) {
    QStringList parts;
    const auto part = [&](const char* text, double seconds) {
        parts << translated(text).arg(QString::fromStdString(milliseconds(seconds)));
    };
    if (latency.capture > 0)
        part("capture %1", latency.capture);
    part("buffering %1", latency.buffering);
    part("device %1", latency.device);
    if (latency.convolution > 0)
        part("convolution %1", latency.convolution);
    if (latency.linearPhaseEQ > 0)
        part("linear-phase EQ %1", latency.linearPhaseEQ);
    if (latency.plugins > 0)
        part("plugins %1", latency.plugins);
    if (latency.truePeak > 0)
        part("true-peak %1", latency.truePeak);
    // The total is rounded from the unrounded sum, so it can differ from the sum of the printed
    // parts: two parts of 0.04 ms each print as 0.0 ms, while their total prints as 0.1 ms.
    return translated("≈ %1 total: %2")
        .arg(QString::fromStdString(milliseconds(latency.total())), parts.join(" · "))
        .toStdString();
}

// Uses the same total and rounding as latencyDescription(), so the short and long forms agree for
// the same breakdown.
std::string AudioEngine::latencyFigure(const LatencyBreakdown& latency) {
    return "≈ " + milliseconds(latency.total());
}

// The text is not translated. Past lock losses are appended in either state, so a clock that has
// recovered still shows them: "locked (bit-exact) · lock lost 2×".
std::string AudioEngine::clockDescription(bool locked, double trimPPM, std::uint64_t lockLosses) {
    std::string text = locked ? std::string("locked (bit-exact)")
                              : fmt::format("resampling · trim {:+.0f} ppm", trimPPM);
    if (lockLosses > 0)
        text += fmt::format(" · lock lost {}×", lockLosses);
    return text;
}

std::string formatKilohertz(double hz) {
    const double k = hz / 1000.0;
    if (k == std::round(k))
        return fmt::format("{:.0f} kHz", k);
    return fmt::format("{:.1f} kHz", k);
}

} // namespace tavrin
