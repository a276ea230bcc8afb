/*
 * Builds and tears down the path from an input source through a ring and the effect chain to an
 * output device's IO proc. startDirectBridge() stores the input factory and calls startBridge(),
 * which allocates the ring, prepares the chain, adjusts the device, starts the output and then the
 * source that fills the ring. stop() takes it apart again: source, IO proc, device buffer sizes,
 * then exclusive access, render context and ring. The order matters because the IO proc holds a
 * raw pointer to the render context, which is itself built on the ring and the chain. The small
 * setters emit their signal only when the value really differs.
 */
#include "engine/bridge/AudioEngine.h"

#include "capture/DriverSharedMemoryCaptureSource.h"
#include "capture/SystemTapCaptureSource.h"
#include "devices/AudioProperties.h"
#include "devices/AudioPropertyListener.h"
#include "devices/DeviceCaptureSource.h"
#include "engine/bridge/detail/EngineLog.h"
#include "engine/effects/ConvolutionEffect.h"
#include "engine/effects/CrossfeedStage.h"
#include "engine/effects/DynamicsEffect.h"
#include "engine/effects/EQStage.h"
#include "engine/effects/LoudnessEffect.h"
#include "engine/effects/SeparateLREQEffect.h"
#include "engine/effects/SpatialEffect.h"
#include "engine/effects/StereoToolsEffect.h"
#include "engine/effects/VolumeEffect.h"
#include "features/auhost/AUHostEffect.h"

#include <algorithm>

namespace tavrin {

namespace audio = platform::audio;
using detail::engineLog;

namespace {

constexpr audio::PropertyAddress global(std::uint32_t selector) {
    return {selector, audio::kScopeGlobal, audio::kElementMain};
}

// A request rather than a guarantee: shrinkDeviceBuffers() clamps it to the range the device
// reports. The fallback below only stands in for a size that cannot be read.
constexpr std::uint32_t kLowLatencyFrames = 128;
constexpr std::uint32_t kFallbackBufferFrames = 512;

// Never returns 0: a failed read, a value that is not a u32 and a reported size of 0 all give 512.
std::uint32_t readBufferFrames(audio::AudioObjectID device) {
    audio::PropertyValue value;
    if (audio::AudioServer::current().getProperty(device, global(audio::kPropertyBufferFrameSize),
                                                  value) != audio::kStatusOK)
        return kFallbackBufferFrames;
    const auto frames = value.asU32().value_or(0);
    return frames == 0 ? kFallbackBufferFrames : frames;
}

/// A usable range: readable, maximum above 0 and not below the minimum.
std::optional<FrameSizeRange> usableRange(audio::AudioObjectID device) {
    const auto range = bufferFrameSizeRange(device);
    // The callers pass this range to std::clamp, which is undefined when the minimum exceeds the
    // maximum, so such a range counts as unreadable.
    if (!range || range->maximum == 0 || range->maximum < range->minimum)
        return std::nullopt;
    return range;
}

// The write's status is dropped; shrinkDeviceBuffers() reads the size back to learn whether it
// took effect.
void writeBufferFrames(audio::AudioObjectID device, std::uint32_t frames) {
    audio::AudioServer::current().setProperty(device, global(audio::kPropertyBufferFrameSize),
                                              audio::PropertyValue::u32(frames));
}

} // namespace

AudioEngine::AudioEngine(QObject* parent)
    : QObject(parent)
    , outputVolume_(std::make_shared<VolumeEffect>(1.0f, 0.0f))
    , eqStage_(std::make_shared<EQStage>(EQMode::basic, false))
    , separateLR_(std::make_shared<SeparateLREQEffect>(EQCurve{}, EQCurve{}, false))
    , stereoTools_(std::make_shared<StereoToolsEffect>())
    , spatial_(std::make_shared<SpatialEffect>())
    , crossfeedStage_(std::make_shared<CrossfeedStage>())
    , convolution_(std::make_shared<ConvolutionEffect>())
    , auHostStage_(std::make_shared<AUHostEffect>())
    , dynamics_(std::make_shared<DynamicsEffect>())
    , loudness_(std::make_shared<LoudnessEffect>())
    , listenerQueue_(std::make_shared<platform::dispatch::SerialQueue>(
          "com.quarrowhill.tavrin.engine-listeners")) {
    const std::pair<std::shared_ptr<AudioEffect>, std::uint8_t> stages[] = {
        {eqStage_, 1},        {separateLR_, 2},   {stereoTools_, 3}, {spatial_, 4},
        {crossfeedStage_, 5}, {convolution_, 6},  {auHostStage_, 7}, {dynamics_, 8},
        {loudness_, 9},       {outputVolume_, 10}};
    for (const auto& [stage, index] : stages) {
        // A provisional format, so that each stage is prepared before it enters the chain;
        // startBridge() prepares the chain again with the real channel count and rate.
        stage->prepare(2, 48000.0, AudioFormat::kDefaultMaxBlockFrames);
        stage->reset();
        chain_.setSlot(stage, index);
    }
    chain_.rebuildRealtimeNodes();
    observeSleepAndWake();
}

AudioEngine::~AudioEngine() {
    // The stages must outlive the IO proc that walks them.
    stop();
    releaseSystemMuteHolder();
}

// --- Observable setters --------------------------------------------------------------

void AudioEngine::setStatus(Status status) {
    // The comparison covers the text too, so failing twice with different sentences emits twice.
    if (status == status_)
        return;
    status_ = std::move(status);
    Q_EMIT statusChanged();
}

void AudioEngine::setRouting(bool routing) {
    if (routing == isRouting_)
        return;
    isRouting_ = routing;
    Q_EMIT routingChanged();
}

void AudioEngine::setOwnsUserAudio(bool owns) {
    if (owns == ownsUserAudio_)
        return;
    ownsUserAudio_ = owns;
    Q_EMIT ownsUserAudioChanged();
}

void AudioEngine::setCapturePosture(CapturePosture posture) {
    if (posture == capturePosture_)
        return;
    capturePosture_ = posture;
    Q_EMIT capturePostureChanged();
}

void AudioEngine::setAudiophileModeRequested(bool requested) {
    if (requested == audiophileModeRequested_)
        return;
    audiophileModeRequested_ = requested;
    Q_EMIT audiophileModeRequestedChanged();
}

void AudioEngine::setFormat(AudioFormat format) {
    if (format == format_)
        return;
    format_ = format;
    Q_EMIT formatChanged();
}

void AudioEngine::setExclusive(bool active, std::optional<audio::AudioObjectID> device) {
    // Flag and device are compared as a pair: a move from one held device to another is a change
    // even though the flag stays true.
    if (active == exclusiveAccessActive_ && device == hoggedDeviceID_)
        return;
    exclusiveAccessActive_ = active;
    hoggedDeviceID_ = device;
    Q_EMIT exclusiveAccessChanged();
}

// The log line is written even when the status already holds this text and no signal goes out.
void AudioEngine::fail(const std::string& text) {
    setStatus(Status::failed(text));
    engineLog().error("{}", text);
}

// --- Bridge --------------------------------------------------------------------------

void AudioEngine::shrinkDeviceBuffers(audio::AudioObjectID outputDevice) {
    std::vector<audio::AudioObjectID> devices{outputDevice};
    // The product device is shrunk only while routing, and is skipped when it is the output
    // itself, so no device is handled twice.
    if (isRouting_)
        if (const auto product = findProductDeviceID(); product && *product != outputDevice)
            devices.push_back(*product);
    for (const auto device : devices) {
        const auto previous = readBufferFrames(device);
        std::uint32_t target = kLowLatencyFrames;
        // With a range of 256 to 4096 the target becomes 256, with 32 to 64 it becomes 64, and
        // without a usable range it stays 128.
        if (const auto range = usableRange(device))
            target = std::clamp(kLowLatencyFrames, range->minimum, range->maximum);
        target = std::max<std::uint32_t>(target, 1);
        writeBufferFrames(device, target);
        // Only a size that really moved is recorded. A device going from 512 to 128 is stored with
        // 512; one already at 128 is not stored, and restoreDeviceBuffers() leaves it alone.
        if (readBufferFrames(device) != previous) {
            ioBufferOverrides_.emplace_back(device, previous);
            Q_EMIT bridgeChanged();
        }
    }
}

void AudioEngine::restoreDeviceBuffers() {
    if (ioBufferOverrides_.empty())
        return;
    for (const auto& [device, previous] : ioBufferOverrides_) {
        std::uint32_t frames = previous;
        // The range is read afresh, since the device may no longer accept the size it had when the
        // bridge started.
        if (const auto range = usableRange(device))
            frames = std::clamp(frames, range->minimum, range->maximum);
        writeBufferFrames(device, std::max<std::uint32_t>(frames, 1));
    }
    // Emptying the list makes a repeated stop() return early here instead of writing old sizes
    // again.
    ioBufferOverrides_.clear();
    Q_EMIT bridgeChanged();
}

// Requires that the IO proc is already destroyed, because its callback uses the render context
// freed here. May be called again with nothing held; it still emits bridgeChanged.
void AudioEngine::releaseBridgeResources() {
    // Must come before setExclusive(), which clears the ID needed to give the device back.
    if (hoggedDeviceID_)
        setHogMode(*hoggedDeviceID_, false);
    setExclusive(false, std::nullopt);
    // Goes before the ring, whose raw pointer the context was built with.
    renderContext_.reset();
    if (ring_ != nullptr) {
        ringBufferDestroy(ring_);
        ring_ = nullptr;
    }
    Q_EMIT bridgeChanged();
}

// Returns true only once the output runs and the source has started. Expects the previous bridge
// to be torn down, since ring_ is overwritten.
bool AudioEngine::startBridge(audio::AudioObjectID outputDevice, std::int64_t channels,
                              double sampleRate) {
    auto& server = audio::AudioServer::current();
    std::int64_t deviceOutChannels = channelCount(outputDevice, audio::kScopeOutput);
    // An unreadable or mono device counts as one channel: 0 and 1 give 1, while 2 and 8 stay as
    // they are.
    if (deviceOutChannels < 2)
        deviceOutChannels = 1;

    ring_ = ringBufferCreate(kRingCapacityFrames, kRingChannels);
    if (ring_ == nullptr) {
        engineLog().error("Ring allocation failed.");
        return false;
    }

    setFormat({sampleRate, channels});
    // The stages are prepared and reset while no IO proc exists yet, so no audio thread is walking
    // the chain.
    chain_.prepare(channels, sampleRate);
    for (auto* stage : chain_.rtNodes()) // the occupied slots
        stage->reset();

    // Has to precede the readBufferFrames() call below, so that the render context is sized from
    // the shrunk buffer.
    if (lowLatencyMode)
        shrinkDeviceBuffers(outputDevice);

    if (exclusiveAccess) {
        // A refusal is not fatal: the bridge carries on without exclusive access and no held
        // device is recorded.
        const bool granted = setHogMode(outputDevice, true);
        setExclusive(granted, granted ? std::optional(outputDevice) : std::nullopt);
        if (!granted)
            engineLog().notice("Exclusive access denied on device {} (another process holds it).",
                               outputDevice);
    }

    // If the device rate cannot be read, the chain's own rate is used, so both rates given to the
    // context are equal.
    const double deviceRate = nominalSampleRate(outputDevice).value_or(sampleRate);
    const auto deviceFrames = readBufferFrames(outputDevice);
    renderContext_ =
        std::make_unique<RenderContext>(ring_, &chain_, deviceOutChannels, sampleRate, deviceRate,
                                        deviceFrames, lowLatencyMode ? 256 : 1024);
    // The output starts before the input source, so its first callbacks can run before any source
    // has written to the ring.
    renderContext_->primeSilence(std::int64_t(renderContext_->floorTarget()));

    audio::IOProcID procID = 0;
    const auto created =
        server.createIOProc(outputDevice, &renderContextOutputIOProc, renderContext_.get(), procID);
    // An ID of 0 counts as failure even with an OK status. Nothing was registered in outputProcID_
    // yet, so the resources are released directly rather than through stopOutput.
    if (created != audio::kStatusOK || procID == 0) {
        engineLog().error("Output IOProc create failed on device {}: {}", outputDevice, created);
        releaseBridgeResources();
        outputDeviceID_.reset();
        return false;
    }
    outputProcID_ = procID;
    outputDeviceID_ = outputDevice;
    Q_EMIT bridgeChanged();

    // `started` tells whether the proc must be stopped before it is destroyed. The release comes
    // last, when the callback can no longer reach the context; it finds the held device through
    // hoggedDeviceID_, so clearing outputDeviceID_ first does no harm.
    const auto stopOutput = [&](bool started) {
        if (started)
            server.stopIOProc(outputDevice, procID);
        server.destroyIOProc(outputDevice, procID);
        outputProcID_.reset();
        // A failed start leaves no device behind: exclusive access, listeners and the
        // reroute must not act on a device nothing plays to.
        outputDeviceID_.reset();
        releaseBridgeResources();
    };

    if (server.startIOProc(outputDevice, procID) != audio::kStatusOK) {
        engineLog().error("Output AudioDeviceStart failed.");
        stopOutput(false);
        return false;
    }
    if (!inputFactory_) {
        engineLog().error("No input source factory set.");
        stopOutput(true);
        return false;
    }
    auto source = inputFactory_();
    if (!source || !source->start(ring_, sampleRate, channels)) {
        engineLog().error("Input source failed to start.");
        stopOutput(true);
        return false;
    }
    // Stored only after a successful start, so stop() never stops a source that did not start.
    inputSource_ = std::move(source);
    Q_EMIT bridgeChanged();
    return true;
}

// Works from any state, since each step checks what exists. Status is left alone, so the caller
// must set it.
void AudioEngine::stop() {
    removeListeners();
    if (inputSource_) {
        // The source writes into the ring, so it has to end before releaseBridgeResources()
        // destroys it.
        inputSource_->stop();
        inputSource_.reset();
    }
    auto& server = audio::AudioServer::current();
    if (outputProcID_ && outputDeviceID_) {
        server.stopIOProc(*outputDeviceID_, *outputProcID_);
        server.destroyIOProc(*outputDeviceID_, *outputProcID_);
    }
    outputProcID_.reset();
    outputDeviceID_.reset();
    // Runs before the release below, so the sizes are written while any exclusive access is still
    // held.
    restoreDeviceBuffers();
    releaseBridgeResources();
}

bool AudioEngine::startDirectBridge(audio::AudioObjectID outputDevice, InputFactory input,
                                    std::int64_t channels, bool startWatchdog, double sampleRate) {
    // This refusal leaves the status untouched, unlike a failed start, which sets it to failed.
    if (status_.isRunning())
        return false;
    // Must be cleared before startBridge(), where shrinkDeviceBuffers() uses it to decide whether
    // the product device is included.
    setRouting(false);
    setOwnsUserAudio(false);
    inputFactory_ = std::move(input);
    if (startBridge(outputDevice, channels, sampleRate)) {
        installListeners();
        (void)startWatchdog; // the watchdog arrives with the device reactions
        setStatus(Status::running());
        return true;
    }
    fail("Direct bridge failed to start.");
    return false;
}

std::shared_ptr<EngineInputSource> AudioEngine::makeCaptureSource(CapturePosture posture) {
    switch (posture) {
    case CapturePosture::systemTap:
        return std::make_shared<SystemTapCaptureSource>(SystemTapCaptureSource::Role::capture);
    case CapturePosture::driverSharedMemory:
        return std::make_shared<DriverSharedMemoryCaptureSource>(
            findProductDeviceID(), DriverSharedMemoryLink::standardDefaults());
    case CapturePosture::driverLoopback:
        // Leaves the switch for the shared return below, which also covers a value outside the
        // listed cases. There a missing product device becomes ID 0, whereas the shared-memory
        // source gets the empty optional as it is.
        break;
    }
    return std::make_shared<DeviceCaptureSource>(findProductDeviceID().value_or(0),
                                                 InputChannelMode::stereo, false);
}

void AudioEngine::installListeners() {}

void AudioEngine::removeListeners() {
    for (auto& listener : listeners_)
        listener->invalidate();
    listeners_.clear();
}

// Announces the output UID and the chain rate independently, each only when it differs from the
// last one announced. An unreadable UID announces nothing and keeps the remembered one.
void AudioEngine::publishOutputChange() {
    if (outputDeviceID_)
        if (const auto uid = deviceUID(*outputDeviceID_); uid && uid != lastNotifiedOutputUID_) {
            // Remembered before the callback runs, so a nested call from it does not announce the
            // same UID again.
            lastNotifiedOutputUID_ = uid;
            Q_EMIT lastNotifiedChanged();
            if (onOutputDeviceChanged)
                onOutputDeviceChanged(*uid);
        }
    // An empty optional differs from any rate, so the first call announces. After 48000, a change
    // to 44100 is announced once and a further call stays silent.
    if (lastNotifiedChainRate_ != format_.sampleRate) {
        lastNotifiedChainRate_ = format_.sampleRate;
        Q_EMIT lastNotifiedChanged();
        if (onChainRateChanged)
            onChainRateChanged(format_.sampleRate);
    }
}

} // namespace tavrin
