/*
 * Runs the bridge that carries sound from an input leg through a ring and the effect chain to an
 * output device. startBridge() sets up the ring, the chain and the render context, starts the
 * output's IO proc, and then starts the leg, whose result arrives in a callback. stop() ends a
 * bridge at whatever stage it has reached and makes late callbacks void by raising
 * bridgeGeneration_. A change of output can instead run a second context beside the first, on the
 * same ring and chain, until finishOutputHandOver() puts it in the first one's place.
 */
#include "audioengine/AudioEngine.h"

#include "audioengine/EngineWatchdog.h"
#include "audioengine/detail/Addresses.h"
#include "audioengine/detail/EngineLog.h"
#include "capture/DriverSharedMemoryCaptureSource.h"
#include "capture/SystemTapCaptureSource.h"
#include "devices/AudioProperties.h"
#include "devices/AudioPropertyListener.h"
#include "devices/DeviceCaptureSource.h"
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
#include <QPointer>
#include <algorithm>
#include <utility>

namespace tavrin {

namespace audio = platform::audio;
using detail::engineLog;
using detail::global;

namespace {

constexpr std::uint32_t kLowLatencyFrames = 128;
// The ring's lowest fill target, the same in low-latency mode: it is the margin for how
// late a busy machine wakes the capture leg's thread (tens of milliseconds under load),
// which smaller device buffers do not shorten. Low-latency mode saves the device
// buffers' latency, not this margin; a longer gap raises the target at its re-prime.
constexpr std::int64_t kMinimumFillFrames = 1024;
constexpr std::uint32_t kFallbackBufferFrames = 512;

// A size that cannot be read, or reads as 0, counts as 512 frames, so callers never get 0.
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
    // std::clamp is undefined when its lower bound exceeds its upper one, so a reversed range must
    // not reach the callers that clamp to it.
    if (!range || range->maximum == 0 || range->maximum < range->minimum)
        return std::nullopt;
    return range;
}

// The outcome of the write is not reported; shrinkDeviceBuffers() reads the size back to learn
// whether it changed.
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
    // setSlot prepares each stage at the chain's format (48 kHz, stereo) and resets it.
    for (const auto& [stage, index] : stages)
        chain_.setSlot(stage, index);
    observeSleepAndWake();
}

AudioEngine::~AudioEngine() {
    // A power off still handing the sound back ends here: nothing is left routed.
    finishHandBack();
    // The stages must outlive the IO proc that walks them.
    cancelRerouteRetry();
    stop();
    releaseSystemMuteHolder();
    releaseRestartMuteHolder();
}

// Made at first use. stopWatching() looks at the field itself, so that stopping an engine does not
// create a watchdog.
EngineWatchdog& AudioEngine::watchdog() {
    if (!watchdog_)
        watchdog_ = std::make_unique<EngineWatchdog>(*this, platform::dispatch::Seconds(0.5), 2);
    return *watchdog_;
}

// --- Observable setters --------------------------------------------------------------

void AudioEngine::setStatus(Status status) {
    // An equal status ends here without a signal. Otherwise the field is written before the signal
    // goes out, so a slot that reads the engine sees the new value; the setters below keep the
    // same order.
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
    // One signal covers both fields: a move from device 5 to device 7 is announced although
    // `active` stays true.
    if (active == exclusiveAccessActive_ && device == hoggedDeviceID_)
        return;
    exclusiveAccessActive_ = active;
    hoggedDeviceID_ = device;
    Q_EMIT exclusiveAccessChanged();
}

// The text is translated here and stored with the status, so a later change of language does not
// alter a failure already set.
AudioEngine::Status AudioEngine::Status::failed(Failure why) {
    return {Kind::failed, why, failureText(why)};
}

std::string AudioEngine::failureText(Failure why) {
    const auto tr = [](const char* text) {
        return QCoreApplication::translate("AudioEngine", text).toStdString();
    };
    // There is no default case, so a compiler can warn when a new Failure has no text.
    // Failure::none leaves the switch and gets the empty string.
    switch (why) {
    case Failure::none:
        break;
    case Failure::permissionNeeded:
        return tr("Tavrin needs permission to record system audio. Allow it when your desktop "
                  "asks, or in your desktop's privacy settings.");
    case Failure::audiophilePermissionNeeded:
        return tr("Audiophile capture couldn't start, and the automatic leg needs permission to "
                  "record system audio. Allow it when your desktop asks, or in your desktop's "
                  "privacy settings.");
    case Failure::driverMissing:
        return tr("Tavrin audio device not found. Complete driver setup first.");
    case Failure::defaultOutputUnreadable:
        return tr("Could not read the current default output device.");
    case Failure::noPhysicalOutput:
        return tr("No physical output device available to route to.");
    case Failure::outputUnidentified:
        return tr("Could not identify the output device to route to.");
    case Failure::cannotRoute:
        return tr("Could not set Tavrin as the system output device.");
    case Failure::startFailed:
        return tr("Engine failed to start; restored previous output device.");
    case Failure::restartFailed:
        return tr("Engine failed to restart on the output device.");
    case Failure::directBridgeFailed:
        return tr("Direct bridge failed to start.");
    case Failure::noOutputToReroute:
        return tr("No output device available; will resume when one appears.");
    case Failure::noInputToReroute:
        return tr("No input source to re-route.");
    }
    return {};
}

// stop() sets no status itself, which leaves the choice to its caller; here the engine counts as
// stopped, not failed.
void AudioEngine::stopDirectBridge() {
    stop();
    setStatus(Status::stopped());
}

void AudioEngine::fail(Failure why) {
    // The status is set first because the log line takes its text from it. The same failure twice
    // in a row signals once but is logged both times.
    setStatus(Status::failed(why));
    engineLog().error("{}", status_.message());
}

// --- Bridge --------------------------------------------------------------------------

void AudioEngine::shrinkDeviceBuffers(audio::AudioObjectID outputDevice) {
    // While routing, the product's own device is shrunk along with the output, unless the two are
    // the same device, which must not be handled twice.
    std::vector<audio::AudioObjectID> devices{outputDevice};
    if (isRouting_)
        if (const auto product = findProductDeviceID(); product && *product != outputDevice)
            devices.push_back(*product);
    for (const auto device : devices) {
        const auto previous = readBufferFrames(device);
        // The wanted 128 frames give way to the device's range: 256 to 4096 yields 256, 16 to 64
        // yields 64, and without a usable range 128 is tried as it is.
        std::uint32_t target = kLowLatencyFrames;
        if (const auto range = usableRange(device))
            target = std::clamp(kLowLatencyFrames, range->minimum, range->maximum);
        target = std::max<std::uint32_t>(target, 1);
        writeBufferFrames(device, target);
        // Read back, since the device may ignore or round the request. Only a size that really
        // changed is noted, so restoreDeviceBuffers() leaves the other devices alone.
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
        // The range is read anew because it may have changed since the buffers were shrunk: an
        // earlier 512 on a device that now ends at 256 is put back as 256.
        if (const auto range = usableRange(device))
            frames = std::clamp(frames, range->minimum, range->maximum);
        writeBufferFrames(device, std::max<std::uint32_t>(frames, 1));
    }
    // Emptied so that a second call, such as another stop(), does not write the old sizes over a
    // later choice.
    ioBufferOverrides_.clear();
    Q_EMIT bridgeChanged();
}

void AudioEngine::setExclusiveAccess(bool exclusive) {
    if (exclusive == exclusiveAccess_)
        return;
    // This is the wish, kept apart from exclusiveAccessActive_, which tells what was granted. A
    // denied request leaves the wish set, so the next startBridge() asks again.
    exclusiveAccess_ = exclusive;
    if (!outputDeviceID_)
        return; // the next bridge start takes it
    if (!exclusive)
        return releaseExclusiveAccess();
    takeExclusiveAccess(*outputDeviceID_);
}

bool AudioEngine::exclusiveAccessOffered() const {
    // Asks about the device being played to, or the system's default output while no bridge
    // stands. With neither, the answer is yes, as no device speaks against it.
    const auto device =
        outputDeviceID_ ? outputDeviceID_ : defaultDevice(audio::kPropertyDefaultOutputDevice);
    return !device || offersExclusiveAccess(*device);
}

void AudioEngine::takeExclusiveAccess(audio::AudioObjectID device) {
    // The qualifier is needed: inside this member the plain name would find the member itself, not
    // the free function that asks the device.
    const auto outcome = tavrin::takeExclusiveAccess(device);
    const bool granted = outcome == ExclusiveAccessOutcome::granted;
    // Any outcome but a grant also clears the device, so releaseExclusiveAccess() does not let go
    // of something the engine never held.
    setExclusive(granted, granted ? std::optional(device) : std::nullopt);
    switch (outcome) {
    case ExclusiveAccessOutcome::granted:
        break;
    case ExclusiveAccessOutcome::notOffered:
        // std::exchange returns the old flag while setting it: the first time this is logged as a
        // notice, later times only as info, so repeated bridge starts do not fill the log.
        engineLog().write(std::exchange(toldNoExclusiveAccess_, true)
                              ? platform::log::Level::info
                              : platform::log::Level::notice,
                          fmt::format("Exclusive access is not offered on device {} by {}: "
                                      "Tavrin shares it with other applications.",
                                      device, audio::AudioServer::current().kindName()));
        break;
    case ExclusiveAccessOutcome::heldByAnother:
        engineLog().notice("Exclusive access denied on device {} (another process holds it).",
                           device);
        break;
    case ExclusiveAccessOutcome::refused:
        engineLog().notice("Exclusive access refused on device {}.", device);
        break;
    }
}

void AudioEngine::releaseExclusiveAccess() {
    if (hoggedDeviceID_)
        setHogMode(*hoggedDeviceID_, false);
    setExclusive(false, std::nullopt);
}

// The output's IO proc must be destroyed before this runs, since it renders through
// renderContext_. The context goes before the ring because it was built on the ring's pointer.
// Calling this with nothing held is allowed; each release checks first.
void AudioEngine::releaseBridgeResources() {
    releaseExclusiveAccess();
    renderContext_.reset();
    if (ring_ != nullptr) {
        ringBufferDestroy(ring_);
        ring_ = nullptr;
    }
    if (handOverRing_ != nullptr)
        ringBufferDestroy(std::exchange(handOverRing_, nullptr));
    Q_EMIT bridgeChanged();
}

// Takes down the output side after a stop or a failed start. `started` tells whether the IO proc
// still has to be stopped before it is destroyed; it is false for a proc that never ran and for
// one that stop() has already halted.
void AudioEngine::stopOutput(bool started) {
    auto& server = audio::AudioServer::current();
    if (outputProcID_ && outputDeviceID_) {
        if (started)
            server.stopIOProc(*outputDeviceID_, *outputProcID_);
        server.destroyIOProc(*outputDeviceID_, *outputProcID_);
    }
    outputProcID_.reset();
    // A failed start leaves no device behind: exclusive access, listeners and the
    // reroute must not act on a device nothing plays to.
    outputDeviceID_.reset();
    // Works from its own list of devices, so it does not need the device id cleared just above.
    restoreDeviceBuffers();
    releaseBridgeResources();
}

// Expects no bridge to be standing, as ring_ and renderContext_ are overwritten. `done` gets the
// outcome once: directly for a failure before the leg's start, otherwise from the leg's callback.
// After a stop() in between it is not called at all, so a caller must not wait for it.
void AudioEngine::startBridge(audio::AudioObjectID outputDevice, std::int64_t channels,
                              double sampleRate, Started done) {
    // Taken and cleared at once, so the mark covers this start only, even when it fails before
    // reaching the leg. It changes nothing but the level at which the leg's refusal is logged.
    const bool refusalIsDesigned = std::exchange(sourceRefusalIsDesigned_, false);
    auto& server = audio::AudioServer::current();
    std::int64_t deviceOutChannels = channelCount(outputDevice, audio::kScopeOutput);
    // Anything below two channels is treated as one; a device with 2 or 6 keeps its count.
    if (deviceOutChannels < 2)
        deviceOutChannels = 1;

    ring_ = ringBufferCreate(kRingCapacityFrames, kRingChannels);
    if (ring_ == nullptr) {
        engineLog().error("Ring allocation failed.");
        return done(false);
    }

    setFormat({sampleRate, channels});
    // The chain is prepared and its stages reset before the IO proc starts, because from then on
    // the render walks them. The reset keeps sound left from an earlier bridge out of this one.
    chain_.prepare(channels, sampleRate);
    for (auto* stage : chain_.rtNodes()) // the occupied slots
        stage->reset();

    // Must come before the buffer size is read below: the render context is built with that size
    // and would otherwise be given the old, larger one.
    if (lowLatencyMode_)
        shrinkDeviceBuffers(outputDevice);

    if (exclusiveAccess_)
        takeExclusiveAccess(outputDevice);

    const double deviceRate = nominalSampleRate(outputDevice).value_or(sampleRate);
    const auto deviceFrames = readBufferFrames(outputDevice);
    renderContext_ = std::make_unique<RenderContext>(ring_, &chain_, deviceOutChannels, sampleRate,
                                                     deviceRate, deviceFrames, kMinimumFillFrames);
    // The output starts before the leg has delivered anything, so the ring first gets silence up
    // to its lowest target. At 48 kHz the minimum of 1024 frames is about 21 ms.
    renderContext_->primeSilence(std::int64_t(renderContext_->floorTarget()));

    audio::IOProcID procID = 0;
    const auto created =
        server.createIOProc(outputDevice, &renderContextOutputIOProc, renderContext_.get(), procID);
    // An id of 0 counts as a failure even when the status is OK. outputProcID_ is still empty
    // here, so stopOutput() has no proc to destroy and only undoes the buffers, the exclusive
    // access, the context and the ring.
    if (created != audio::kStatusOK || procID == 0) {
        engineLog().error("Output IOProc create failed on device {}: {}", outputDevice,
                          audio::fourCharCodeText(std::uint32_t(created)));
        stopOutput(false);
        return done(false);
    }
    // Both ids are stored before the start, so that stopOutput() can destroy the proc if the start
    // fails.
    outputProcID_ = procID;
    outputDeviceID_ = outputDevice;
    Q_EMIT bridgeChanged();

    if (server.startIOProc(outputDevice, procID) != audio::kStatusOK) {
        engineLog().error("Output AudioDeviceStart failed.");
        stopOutput(false);
        return done(false);
    }
    auto source = inputFactory_ ? inputFactory_() : nullptr;
    // A missing factory and one that returns nothing end alike. The output already runs by now, so
    // it has to be stopped as well as destroyed.
    if (!source) {
        engineLog().error("No input source factory set.");
        stopOutput(true);
        return done(false);
    }
    // Gives stop() a hold on the leg while its start is under way; inputSource_ is set only once
    // the start has succeeded.
    startingSource_ = source;
    renderContext_->setProducerRunsAhead(source->runsAhead());
    const auto outputDomain = clockDomain(outputDevice);
    // A leg on the output's clock domain delivers in the output's own cycle, before it:
    // what it captures is played in the same cycle, with nothing kept in the ring. A
    // tap's leg knows its device only once it runs, so it is asked again then.
    const auto inOutputCycle = [outputDomain](const EngineInputSource& leg) {
        return outputDomain != 0 && leg.clockDomain() == outputDomain;
    };
    renderContext_->setProducerInOutputCycle(inOutputCycle(*source));
    renderContext_->expectProducerStart();
    // Marks which start the callback belongs to. With 4 remembered here, a stop() raises the
    // member to 5, and a callback that comes later finds 4 against 5 and leaves without touching
    // the next bridge.
    const auto generation = bridgeGeneration_;
    const QPointer<AudioEngine> self(this);
    source->startAsync(ring_, sampleRate, channels,
                       [self, generation, source, inOutputCycle, refusalIsDesigned,
                        done = std::move(done)](bool started) {
                           // A stop() since (or a gone engine) abandoned this start.
                           if (!self || self->bridgeGeneration_ != generation)
                               return;
                           self->startingSource_.reset();
                           if (!started) {
                               engineLog().write(refusalIsDesigned ? platform::log::Level::info
                                                                   : platform::log::Level::error,
                                                 "Input source failed to start.");
                               self->stopOutput(true);
                               return done(false);
                           }
                           self->inputSource_ = source;
                           self->renderContext_->setProducerRunsAhead(source->runsAhead());
                           self->renderContext_->setProducerInOutputCycle(inOutputCycle(*source));
                           self->renderContext_->setRenderedInput(source->renderedInput());
                           Q_EMIT self->bridgeChanged();
                           // The baseline is set before done(true), since that callback may start
                           // the watchdog, which should count from the present read position and
                           // not from an earlier bridge's.
                           self->watchdog().resetBaseline(ringBufferReadPosition(self->ring_));
                           done(true);
                       });
}

// Prepares the new output while the old one plays. It needs a running bridge, as ring_ and
// inputSource_ are used unchecked. The members are filled only after both the making and the start
// of the proc succeed, so false leaves the running bridge as it was and the caller can rebuild it.
bool AudioEngine::startNextOutput(audio::AudioObjectID device, double deviceRate) {
    auto& server = audio::AudioServer::current();
    std::int64_t channels = channelCount(device, audio::kScopeOutput);
    if (channels < 2)
        channels = 1;
    // The same ring and chain: the chain's state carries on in the new output's render.
    auto context =
        std::make_unique<RenderContext>(ring_, &chain_, channels, format_.sampleRate, deviceRate,
                                        readBufferFrames(device), kMinimumFillFrames);
    context->setProducerRunsAhead(inputSource_->runsAhead());
    const auto domain = clockDomain(device);
    context->setProducerInOutputCycle(domain != 0 && inputSource_->clockDomain() == domain);
    // Set before the proc starts, because the proc may be called at once while the ring and the
    // chain are still in use by the running output's render.
    context->standBy();
    audio::IOProcID procID = 0;
    const auto created =
        server.createIOProc(device, &renderContextOutputIOProc, context.get(), procID);
    if (created != audio::kStatusOK || procID == 0) {
        engineLog().info("The new output's IO proc would not be made beside the running one "
                         "({}): rebuilding the bridge.",
                         audio::fourCharCodeText(std::uint32_t(created)));
        return false;
    }
    if (server.startIOProc(device, procID) != audio::kStatusOK) {
        engineLog().info("The new output would not start beside the running one: rebuilding "
                         "the bridge.");
        // The proc holds a bare pointer to `context`, which is freed on return, so it must be
        // destroyed first.
        server.destroyIOProc(device, procID);
        return false;
    }
    nextOutputDeviceID_ = device;
    nextOutputProcID_ = procID;
    nextRenderContext_ = std::move(context);
    return true;
}

void AudioEngine::dropNextOutput() {
    nextOutputContext_.reset(); // the server's steps watching it deliver are dropped
    if (nextOutputProcID_ && nextOutputDeviceID_) {
        auto& server = audio::AudioServer::current();
        // The proc is stopped and destroyed before its context is freed below, since it renders
        // through that context. Without a next output the whole method does nothing.
        server.stopIOProc(*nextOutputDeviceID_, *nextOutputProcID_);
        server.destroyIOProc(*nextOutputDeviceID_, *nextOutputProcID_);
    }
    nextOutputProcID_.reset();
    nextOutputDeviceID_.reset();
    nextRenderContext_.reset();
}

void AudioEngine::finishOutputHandOver() {
    // The old output's render let go: it plays silence and reads nothing from here on.
    auto& server = audio::AudioServer::current();
    // Needs both outputs in place, as their ids are used unchecked. The old proc has to be gone
    // before the assignment to renderContext_, which frees the context it was rendering through.
    server.stopIOProc(*outputDeviceID_, *outputProcID_);
    server.destroyIOProc(*outputDeviceID_, *outputProcID_);
    renderContext_ = std::exchange(nextRenderContext_, nullptr);
    // Each exchange empties the “next” field as it moves the value, so a later stop() sees no
    // hand-over under way and does not take the device down twice.
    outputProcID_ = std::exchange(nextOutputProcID_, std::nullopt);
    outputDeviceID_ = std::exchange(nextOutputDeviceID_, std::nullopt);
    nextOutputContext_.reset();
    Q_EMIT bridgeChanged();
}

void AudioEngine::stopWatching() {
    // Done early in stop(), so that neither the listeners nor the watchdog take the teardown for a
    // device change or a stall, and no delayed rate change acts on a bridge that is gone.
    removeListeners();
    if (watchdog_)
        watchdog_->stop();
    if (rateSettleTask_) {
        rateSettleTask_->cancel();
        rateSettleTask_.reset();
    }
}

void AudioEngine::stop() {
    // Raised before anything is stopped, so a start callback set off by the steps below already
    // counts as outdated.
    ++bridgeGeneration_;
    deliveringContext_.reset(); // a start waiting for its output is abandoned
    stopWatching();
    // The render writes no leg of its own any more before that leg stops.
    if (renderContext_)
        renderContext_->setRenderedInput(nullptr);
    if (startingSource_) { // abandons a start under way, a reroute's included
        // The field is emptied before the leg's stop() runs, so code called back from there finds
        // no start under way.
        std::exchange(startingSource_, nullptr)->stop();
        setReconfiguring(false);
    }
    if (handOverSource_) { // and a hand-over to another leg (its ring goes with the output)
        std::exchange(handOverSource_, nullptr)->stop();
        setReconfiguring(false);
    }
    // And a hand-over to another output. The running output stops first: its render may
    // be letting go to the new output's context, which goes here.
    const bool handingOutputOver = nextRenderContext_ != nullptr;
    if (handingOutputOver) {
        if (outputProcID_ && outputDeviceID_)
            audio::AudioServer::current().stopIOProc(*outputDeviceID_, *outputProcID_);
        dropNextOutput();
        setReconfiguring(false);
    }
    // The leg stops before stopOutput() destroys the ring that it writes into.
    if (inputSource_) {
        inputSource_->stop();
        inputSource_.reset();
    }
    // During an output hand-over the running proc was stopped above and only needs destroying;
    // otherwise it is stopped here too.
    stopOutput(!handingOutputOver);
}

void AudioEngine::startDirectBridge(audio::AudioObjectID outputDevice, InputFactory input,
                                    std::int64_t channels, bool startWatchdog, double sampleRate,
                                    Started done) {
    // An absent callback becomes an empty one, so the paths below can call it without asking.
    if (!done)
        done = [](bool) {
        };
    // One bridge at a time: a power off still handing the sound back ends first.
    finishHandBack();
    // A running engine refuses the request and keeps its bridge and its status.
    if (status_.isRunning())
        return done(false);
    // Cleared before the bridge starts, because shrinkDeviceBuffers() reads isRouting_ to decide
    // whether the product's device is shrunk too.
    setRouting(false);
    setOwnsUserAudio(false);
    inputFactory_ = std::move(input);
    // Holding `this` bare is enough: startBridge() calls back either directly or after checking
    // that the engine still exists. Listeners, the watchdog and the running status wait for
    // success, so a failed start leaves none of them behind.
    startBridge(outputDevice, channels, sampleRate, [this, done, startWatchdog](bool started) {
        if (started) {
            installListeners();
            if (startWatchdog)
                watchdog().start();
            setStatus(Status::running());
        } else
            fail(Failure::directBridgeFailed);
        done(started);
    });
}

std::shared_ptr<EngineInputSource>
AudioEngine::makeCaptureSource(CapturePosture posture,
                               std::optional<audio::AudioObjectID> enabledDevice) {
    switch (posture) {
    case CapturePosture::systemTap:
        return std::make_shared<SystemTapCaptureSource>(SystemTapCaptureSource::Role::capture);
    case CapturePosture::driverSharedMemory:
        return std::make_shared<DriverSharedMemoryCaptureSource>(
            findProductDeviceID(), DriverSharedMemoryLink::standardDefaults());
    // Leaves the switch for the return below, which reads the product's device like an ordinary
    // input. If that device is not found, `enabledDevice` is used, and 0 if there is none either.
    case CapturePosture::driverLoopback:
        break;
    }
    return std::make_shared<DeviceCaptureSource>(
        findProductDeviceID().value_or(enabledDevice.value_or(0)), InputChannelMode::stereo, false);
}

AudioEngine::InputFactory
AudioEngine::captureFactory(CapturePosture posture,
                            std::optional<audio::AudioObjectID> enabledDevice) {
    // The factory may outlive the engine, hence the guarded pointer. Posture and `enabledDevice`
    // are fixed when the factory is made, while the override and the left-out applications are
    // read at each call, so a restart picks up their latest values.
    const QPointer<AudioEngine> self(this);
    return [self, posture, enabledDevice]() -> std::shared_ptr<EngineInputSource> {
        if (self && self->inputSourceOverride_)
            if (auto source = self->inputSourceOverride_())
                return source;
        if (self && posture == CapturePosture::systemTap)
            return std::make_shared<SystemTapCaptureSource>(SystemTapCaptureSource::Role::capture,
                                                            self->applicationsLeftOut_);
        return makeCaptureSource(posture, enabledDevice);
    };
}

} // namespace tavrin

#include "moc_AudioEngine.cpp"
