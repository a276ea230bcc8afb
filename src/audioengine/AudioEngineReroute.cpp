// Rebuilding the bridge while the engine owns the user's audio: the choice of output,
// the chain rate negotiated with the capture device, retries with back-off, the rate
// check one second after a start, and the announcement of output and rate.
#include "audioengine/AudioEngine.h"
#include "audioengine/EngineWatchdog.h"
#include "audioengine/detail/EngineLog.h"
#include "capture/SystemTapCaptureSource.h"
#include "devices/AudioProperties.h"

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <cmath>

namespace tavrin {

namespace audio = platform::audio;
namespace dispatch = platform::dispatch;
using detail::engineLog;

namespace {

constexpr int kMaxCaptureRealignments = 2;
constexpr double kOutputRateTolerance = 0.5;
constexpr dispatch::Seconds kRateSettleDelay{1.0};
constexpr double kMaxRetryDelaySeconds = 8.0;
// A leg that started delivers within a few cycles; one that does not must not keep the
// old one running for long.
constexpr auto kHandOverLimit = std::chrono::milliseconds(1000);
// Polled on the event loop's own timer, not the main queue's scheduler: what is waited
// for is the render thread's progress in real time (a test's virtual time never moves it).
constexpr auto kHandOverPoll = std::chrono::milliseconds(5);

} // namespace

const char* AudioEngine::rerouteReasonName(RerouteReason reason) {
    switch (reason) {
    case RerouteReason::formatChanged:
        return "formatChanged";
    case RerouteReason::defaultDeviceChanged:
        return "defaultDeviceChanged";
    case RerouteReason::devicesChanged:
        return "devicesChanged";
    case RerouteReason::watchdog:
        return "watchdog";
    case RerouteReason::userSelectedDevice:
        return "userSelectedDevice";
    case RerouteReason::inputSourceChanged:
        return "inputSourceChanged";
    case RerouteReason::systemWake:
        return "systemWake";
    case RerouteReason::latencyModeChanged:
        return "latencyModeChanged";
    }
    return "";
}

void AudioEngine::setReconfiguring(bool reconfiguring) {
    if (reconfiguring == isReconfiguring_)
        return;
    isReconfiguring_ = reconfiguring;
    Q_EMIT reconfiguringChanged();
}

void AudioEngine::setRerouteRetryAttempt(int attempt) {
    if (attempt == rerouteRetryAttempt_)
        return;
    rerouteRetryAttempt_ = attempt;
    Q_EMIT rerouteRetryChanged();
}

void AudioEngine::setPreferredOutputUID(std::optional<std::string> uid) {
    preferredOutputUID_ = std::move(uid);
    if (!status_.isRunning())
        return;
    if (outputDeviceID_ && deviceUID(*outputDeviceID_) == preferredOutputUID_)
        return;
    setPreviousDefaultUID(preferredOutputUID_);
    reroute(RerouteReason::userSelectedDevice);
}

bool AudioEngine::shouldRerouteForDeviceListChange() const {
    if (!outputDeviceID_)
        return true;
    const auto current = deviceUID(*outputDeviceID_);
    if (!current)
        return true;
    const auto devices = physicalOutputDevices({audio::kPluginDeviceUID});
    if (devices.empty())
        return true;
    std::vector<std::optional<std::string>> uids;
    for (const auto& device : devices)
        uids.push_back(deviceUID(device.id));
    if (std::find(uids.begin(), uids.end(), current) == uids.end())
        return true; // the output has gone
    const auto& wanted = preferredOutputUID_ ? preferredOutputUID_ : previousDefaultUID_;
    if (!wanted || *wanted == *current)
        return false;
    // The output the user wants back has come back.
    return std::find(uids.begin(), uids.end(), wanted) != uids.end();
}

double AudioEngine::negotiateChainRate(double outputRate, bool routing) {
    if (!routing)
        return outputRate;
    const auto product = findProductDeviceID();
    if (!product)
        return outputRate;
    const double aligned = nearestSupportedRate(outputRate);
    const auto captureRate = nominalSampleRate(*product);
    if (!captureRate || captureRateRealignAttempts_ < kMaxCaptureRealignments ||
        *captureRate == aligned) {
        // A refused write shows up in the rate check one second later.
        setNominalSampleRate(*product, aligned);
        return aligned;
    }
    engineLog().notice("Capture device kept refusing the aligned rate — capturing at its real "
                       "{:f} Hz and rate-converting to {:f} Hz.",
                       *captureRate, outputRate);
    return *captureRate;
}

std::optional<std::string> AudioEngine::wantedOutputUID() const {
    if (preferredOutputUID_)
        return preferredOutputUID_;
    if (previousDefaultUID_)
        return previousDefaultUID_;
    return outputDeviceID_ ? deviceUID(*outputDeviceID_) : std::nullopt;
}

void AudioEngine::reroute(RerouteReason reason) {
    if (!wantsBridge() || isReconfiguring_)
        return;
    if (reason == RerouteReason::devicesChanged && !shouldRerouteForDeviceListChange())
        return;
    setReconfiguring(true);
    if (reason == RerouteReason::watchdog)
        Q_EMIT silenceIncident();
    const bool wasRouting = isRouting_;
    const bool ownedUserAudio = ownsUserAudio_;

    const auto wanted = wantedOutputUID();

    // A new leg on the same output: the output plays on and the render crossfades from
    // the old leg to the new one. Stopped and started again, the speakers heard two
    // cycles of silence (no capture ran, then the new render's primed silence).
    if (reason == RerouteReason::inputSourceChanged && handOverCaptureLeg(wanted))
        return;
    // Another output the user chose, at the same rate: the new output plays before the old
    // one stops. Rebuilt, the old stopped first and left 28-43 ms with neither playing.
    if (reason == RerouteReason::userSelectedDevice && handOverOutput(wanted))
        return;
    stop();
    rebuildBridge(reason, wasRouting, ownedUserAudio, wanted);
}

void AudioEngine::rebuildBridge(RerouteReason reason, bool wasRouting, bool ownedUserAudio,
                                const std::optional<std::string>& wanted) {
    setReconfiguring(true);
    const auto output = resolveOutputDevice(wanted);
    if (!output) {
        engineLog().error("Reroute ({}): no output device available.", rerouteReasonName(reason));
        return failReroute(reason, ownedUserAudio, Status::failed(Failure::noOutputToReroute));
    }
    if (auto uid = deviceUID(*output))
        setPreviousDefaultUID(std::move(uid));
    const double outputRate = nominalSampleRate(*output).value_or(format_.sampleRate);
    const double chainRate = negotiateChainRate(outputRate, wasRouting);
    if (!inputFactory_) {
        // Final: nothing could make a capture leg on a later try either.
        setStatus(Status::failed(Failure::noInputToReroute));
        return setReconfiguring(false);
    }
    startBridge(*output, 2, chainRate,
                [this, reason, ownedUserAudio, output = *output, outputRate](bool started) {
                    finishReroute(reason, ownedUserAudio, output, outputRate, started);
                });
}

bool AudioEngine::handOverCaptureLeg(const std::optional<std::string>& wanted) {
    if (!status_.isRunning() || !inputSource_ || inputSource_->renderedInput() != nullptr ||
        inputSource_->runsAhead() || !renderContext_ || !outputDeviceID_ || !outputProcID_ ||
        startingSource_ || handOverSource_ || nextRenderContext_ || !inputFactory_)
        return false;
    const auto output = resolveOutputDevice(wanted);
    if (!output || *output != *outputDeviceID_)
        return false;
    const double outputRate = nominalSampleRate(*output).value_or(format_.sampleRate);
    if (negotiateChainRate(outputRate, isRouting_) != format_.sampleRate)
        return false;
    auto source = inputFactory_();
    // The same leg cannot run beside itself; one the render writes, or that runs ahead,
    // is not read as a captured one is.
    if (!source || source == inputSource_ || source->runsAhead())
        return false;
    FrameRing* ring = ringBufferCreate(kRingCapacityFrames, kRingChannels);
    if (ring == nullptr)
        return false;
    handOverSource_ = source;
    handOverRing_ = ring;
    lastCaptureHandOverApart_.reset();
    // Taken over on its first sound, a leg of several streams played only those that
    // delivered first.
    source->startBesideRunningLeg();
    const auto generation = bridgeGeneration_;
    const auto outputDomain = clockDomain(*outputDeviceID_);
    const QPointer<AudioEngine> self(this);
    source->startAsync(
        ring, format_.sampleRate, format_.channels,
        [self, generation, source, ring, outputDomain](bool started) {
            // A stop() since (or a gone engine) abandoned this hand-over; a hand-back ends
            // it with the bridge.
            if (!self || self->bridgeGeneration_ != generation || self->handBackContext_)
                return;
            if (!started || source->renderedInput() != nullptr) {
                engineLog().info("The new capture leg did not start beside the running one: "
                                 "rebuilding the bridge.");
                if (started)
                    source->stop();
                self->handOverSource_.reset();
                ringBufferDestroy(std::exchange(self->handOverRing_, nullptr));
                return self->abandonHandOver();
            }
            // A tap's leg knows its device only once it runs.
            const bool inCycle = outputDomain != 0 && source->clockDomain() == outputDomain;
            self->awaitCaptureOrder(generation, inCycle,
                                    std::chrono::steady_clock::now() + kHandOverLimit);
        });
    return true;
}

void AudioEngine::awaitCaptureOrder(std::uint64_t generation, bool inCycle,
                                    std::chrono::steady_clock::time_point until) {
    if (bridgeGeneration_ != generation || !renderContext_ || !handOverSource_ ||
        handOverRing_ == nullptr || handBackContext_ || !outputDeviceID_ || !outputProcID_)
        return;
    // Taken while the server may still run the output ahead of the new leg in some cycles,
    // the render reads nothing in those, and once the old leg stops nothing orders the new
    // one before the output: a click. The server's order is the cycle's, so a late main
    // thread only makes the switch later.
    const bool ordered = handOverSource_->leadsOutput(*outputDeviceID_, *outputProcID_);
    if (!ordered && std::chrono::steady_clock::now() < until) {
        QTimer::singleShot(kHandOverPoll, this, [this, generation, inCycle, until] {
            awaitCaptureOrder(generation, inCycle, until);
        });
        return;
    }
    if (!ordered)
        engineLog().notice(
            "The new capture leg was not ordered ahead of the output within {} "
            "ms: handing it over all the same.",
            std::chrono::duration_cast<std::chrono::milliseconds>(kHandOverLimit).count());
    renderContext_->handOverTo(handOverRing_, inCycle);
    awaitHandOver(generation, std::chrono::steady_clock::now() + kHandOverLimit);
}

void AudioEngine::awaitHandOver(std::uint64_t generation,
                                std::chrono::steady_clock::time_point until) {
    // A hand-back under way keeps both legs until the bridge stops: no rebuild then.
    if (bridgeGeneration_ != generation || !renderContext_ || handOverRing_ == nullptr ||
        handBackContext_)
        return;
    if (renderContext_->ringInUse() == handOverRing_)
        return finishHandOver();
    if (std::chrono::steady_clock::now() >= until) {
        engineLog().notice(
            "The render did not take the new capture leg within {} ms: "
            "rebuilding the bridge.",
            std::chrono::duration_cast<std::chrono::milliseconds>(kHandOverLimit).count());
        return abandonHandOver();
    }
    QTimer::singleShot(kHandOverPoll, this,
                       [this, generation, until] { awaitHandOver(generation, until); });
}

void AudioEngine::finishHandOver() {
    // The render reads the new ring from now on: the old leg writes to no one.
    auto old = std::exchange(inputSource_, std::exchange(handOverSource_, nullptr));
    FrameRing* oldRing = std::exchange(ring_, std::exchange(handOverRing_, nullptr));
    old->stop();
    ringBufferDestroy(oldRing);
    Q_EMIT bridgeChanged();
    watchdog().resetBaseline(ringBufferReadPosition(ring_));
    lastCaptureHandOverApart_ = renderContext_->handOverApart();
    engineLog().info("Capture leg handed over on output {} (its frames {:.4f} apart from the old "
                     "leg's over the crossfade, their peak {:.4f}, after {:.0f} frames apart).",
                     deviceName(*outputDeviceID_).value_or("?"), renderContext_->handOverApart(),
                     renderContext_->handOverPeak(), renderContext_->handOverWaited());
    setReconfiguring(false);
}

void AudioEngine::abandonHandOver() {
    const bool wasRouting = isRouting_;
    const bool ownedUserAudio = ownsUserAudio_;
    const auto wanted = wantedOutputUID();
    stop();
    rebuildBridge(RerouteReason::inputSourceChanged, wasRouting, ownedUserAudio, wanted);
}

bool AudioEngine::handOverOutput(const std::optional<std::string>& wanted) {
    // A leg the render writes is written by one render alone; a device buffer shrunk or held
    // exclusively belongs to the bridge built on it.
    if (!audio::AudioServer::current().playsOutputsSideBySide() || !status_.isRunning() ||
        !inputSource_ || inputSource_->renderedInput() != nullptr || !renderContext_ || !ring_ ||
        !outputDeviceID_ || !outputProcID_ || startingSource_ || handOverSource_ ||
        nextRenderContext_ || deliveringContext_ || lowLatencyMode_ || exclusiveAccess_)
        return false;
    const auto output = resolveOutputDevice(wanted);
    if (!output || *output == *outputDeviceID_)
        return false;
    const double outputRate = nominalSampleRate(*output).value_or(format_.sampleRate);
    if (negotiateChainRate(outputRate, isRouting_) != format_.sampleRate)
        return false;
    if (!startNextOutput(*output, outputRate))
        return false;
    if (auto uid = deviceUID(*output))
        setPreviousDefaultUID(std::move(uid));
    nextOutputContext_ = std::make_unique<QObject>();
    const auto generation = bridgeGeneration_;
    const QPointer<AudioEngine> self(this);
    // Told to let go before the new output is heard, the old one would fade into a new
    // output whose links carry nothing yet; before the new one plays in the old one's cycles,
    // into a render that reads the leg on another clock.
    audio::AudioServer::current().whenDeliveringBeside(
        *nextOutputDeviceID_, *nextOutputProcID_, *outputDeviceID_, *outputProcID_,
        nextOutputContext_.get(), [self, generation](bool beside) {
            if (!self || self->bridgeGeneration_ != generation || !self->nextRenderContext_)
                return;
            if (!beside) {
                engineLog().notice("The new output never played in the running output's "
                                   "cycles: rebuilding the bridge.");
                const bool wasRouting = self->isRouting_;
                const bool ownedUserAudio = self->ownsUserAudio_;
                const auto wanted = self->wantedOutputUID();
                self->stop();
                return self->rebuildBridge(RerouteReason::userSelectedDevice, wasRouting,
                                           ownedUserAudio, wanted);
            }
            self->renderContext_->letGoTo(self->nextRenderContext_.get());
            self->awaitOutputHandOver(generation,
                                      std::chrono::steady_clock::now() + kHandOverLimit);
        });
    return true;
}

void AudioEngine::awaitOutputHandOver(std::uint64_t generation,
                                      std::chrono::steady_clock::time_point until) {
    if (bridgeGeneration_ != generation || !nextRenderContext_)
        return;
    if (nextRenderContext_->renders()) {
        // The old output's last cycle is still in its sink's hands: stopped now, its links go
        // before the sink plays it (the fade-out lost, a cycle of silence). The server stops
        // it a cycle on, early in a cycle.
        audio::AudioServer::current().stopEarlyInCycle(
            *outputDeviceID_, *outputProcID_, nextOutputContext_.get(), [this, generation] {
                if (bridgeGeneration_ == generation && nextRenderContext_)
                    handOverOutputDrained();
            });
        return;
    }
    if (std::chrono::steady_clock::now() >= until) {
        // The running output plays no more cycles (its device went): it never lets go.
        engineLog().notice(
            "The running output did not hand over to the new one within {} ms: rebuilding the "
            "bridge.",
            std::chrono::duration_cast<std::chrono::milliseconds>(kHandOverLimit).count());
        const bool wasRouting = isRouting_;
        const bool ownedUserAudio = ownsUserAudio_;
        const auto wanted = wantedOutputUID();
        stop();
        return rebuildBridge(RerouteReason::userSelectedDevice, wasRouting, ownedUserAudio, wanted);
    }
    QTimer::singleShot(kHandOverPoll, this,
                       [this, generation, until] { awaitOutputHandOver(generation, until); });
}

void AudioEngine::handOverOutputDrained() {
    finishOutputHandOver();
    // The listeners follow the new output's rate; the rate check and the watchdog start
    // from it.
    installListeners();
    watchdog().resetBaseline(ringBufferReadPosition(ring_));
    scheduleRateSettleCheck();
    publishOutputChange();
    engineLog().info("Output handed over to {}.", deviceName(*outputDeviceID_).value_or("?"));
    setReconfiguring(false);
}

void AudioEngine::finishReroute(RerouteReason reason, bool ownedUserAudio,
                                audio::AudioObjectID output, double outputRate, bool started) {
    const char* name = rerouteReasonName(reason);
    if (!started) {
        engineLog().error("Reroute ({}) failed to restart.", name);
        const auto sentence =
            QCoreApplication::translate("AudioEngine", "Reroute (%1) failed to restart the engine.")
                .arg(QString::fromLatin1(name))
                .toStdString();
        return failReroute(reason, ownedUserAudio,
                           Status::failed(Failure::restartFailed, sentence));
    }
    startLife();
    setStatus(Status::running());
    // While the bridge was down (its devices gone, as when the audio server restarts)
    // the default output may have left the virtual device with no notice still to come:
    // it goes back there, where the guard would have put it.
    if (isRouting_)
        if (const auto product = findProductDeviceID();
            product && defaultDevice(audio::kPropertyDefaultOutputDevice) != product)
            setDefaultDevice(*product, audio::kPropertyDefaultOutputDevice,
                             "setDefaultOutputDevice");
    cancelRerouteRetry();
    scheduleRateSettleCheck();
    if (reason == RerouteReason::watchdog)
        Q_EMIT autoRecovery();
    publishOutputChange();
    engineLog().info("Rerouted ({}) → output {} @{:f}", name, deviceName(output).value_or("?"),
                     outputRate);
    setReconfiguring(false);
}

void AudioEngine::failReroute(RerouteReason reason, bool ownedUserAudio, Status status) {
    setStatus(std::move(status));
    if (ownedUserAudio) {
        // The device-list listener brings the bridge back as soon as an output appears;
        // the retry covers changes nobody announces.
        installListeners();
        scheduleRerouteRetry(reason);
    }
    setReconfiguring(false);
}

void AudioEngine::startLife() {
    installListeners();
    watchdog().start();
}

// --- Retry and rate settle -----------------------------------------------------------

void AudioEngine::scheduleRerouteRetry(RerouteReason reason) {
    if (rerouteRetryTask_)
        rerouteRetryTask_->cancel();
    const int done = std::max(0, rerouteRetryAttempt_);
    const double delay = std::min(kMaxRetryDelaySeconds, std::ldexp(1.0, std::min(done, 4)));
    setRerouteRetryAttempt(rerouteRetryAttempt_ + 1);
    engineLog().info("Reroute retry in {:f}s (attempt {}).", delay, rerouteRetryAttempt_);
    rerouteRetryTask_ = dispatch::mainQueue().postAfter(
        dispatch::Seconds(delay),
        [this, reason] {
            // Disable or another successful reroute may have come first.
            if (!ownsUserAudio_ || !status_.isFailed())
                return;
            reroute(reason);
        },
        this);
    Q_EMIT rerouteRetryChanged();
}

void AudioEngine::cancelRerouteRetry() {
    if (rerouteRetryTask_) {
        rerouteRetryTask_->cancel();
        rerouteRetryTask_.reset();
        Q_EMIT rerouteRetryChanged();
    }
    setRerouteRetryAttempt(0);
}

void AudioEngine::scheduleRateSettleCheck() {
    if (rateSettleTask_) {
        rateSettleTask_->cancel();
        rateSettleTask_.reset();
    }
    if (!ownsUserAudio_)
        return;
    rateSettleTask_ = dispatch::mainQueue().postAfter(
        kRateSettleDelay,
        [this] {
            rateSettleTask_.reset();
            checkRates();
        },
        this);
}

void AudioEngine::checkRates() {
    if (!status_.isRunning() || !ownsUserAudio_)
        return;
    if (isRouting_)
        if (const auto product = findProductDeviceID())
            if (const auto captureRate = nominalSampleRate(*product);
                captureRate && *captureRate != format_.sampleRate) {
                ++captureRateRealignAttempts_;
                engineLog().notice("Rate check: capture device at {:f} Hz, chain at {:f} Hz "
                                   "(attempt {}) — re-negotiating.",
                                   *captureRate, format_.sampleRate, captureRateRealignAttempts_);
                return reroute(RerouteReason::formatChanged);
            }
    if (outputDeviceID_ && renderContext_)
        if (const auto outputRate = nominalSampleRate(*outputDeviceID_)) {
            // The context's own base ratio: its statistics read 0 until the first cycle.
            const double assumed = format_.sampleRate / std::max(1e-9, renderContext_->rhoBase());
            if (std::abs(*outputRate - assumed) > kOutputRateTolerance) {
                engineLog().notice("Rate check: output device at {:f} Hz but the bridge assumed "
                                   "{:f} Hz — re-negotiating.",
                                   *outputRate, assumed);
                return reroute(RerouteReason::formatChanged);
            }
        }
    captureRateRealignAttempts_ = 0;
}

// --- Announcements ------------------------------------------------------------------

void AudioEngine::publishOutputChange() {
    if (!outputDeviceID_)
        return;
    const auto uid = deviceUID(*outputDeviceID_);
    if (!uid)
        return;
    const bool outputChanged = uid != lastNotifiedOutputUID_;
    const bool rateChanged = lastNotifiedChainRate_ != format_.sampleRate;
    const bool hadRate = lastNotifiedChainRate_.has_value();
    lastNotifiedOutputUID_ = uid;
    lastNotifiedChainRate_ = format_.sampleRate;
    if (outputChanged || rateChanged)
        Q_EMIT lastNotifiedChanged();
    // After a change of output only the output is announced: its listeners read the
    // rate along with it.
    if (outputChanged)
        Q_EMIT outputDeviceChanged(QString::fromStdString(*uid));
    else if (rateChanged && hadRate)
        Q_EMIT chainRateChanged(format_.sampleRate);
}

// --- Capture-leg restart and mute holders ---------------------------------------------

void AudioEngine::restartToRechooseCaptureLeg() {
    if (!status_.isRunning())
        return;
    engineLog().info("Restarting the bridge to re-choose the capture leg (audiophile "
                     "requested: {})",
                     audiophileModeRequested_);
    // Keeps the system's audio muted from before disable until enable has a leg again.
    auto holder = std::make_shared<SystemTapCaptureSource>(SystemTapCaptureSource::Role::muteOnly);
    holder->startMuting(format_.sampleRate);
    restartMuteHolder_ = std::move(holder);
    disable();
    enable();
    if (!enabling_)
        releaseRestartMuteHolder();
}

void AudioEngine::releaseRestartMuteHolder() {
    if (restartMuteHolder_)
        std::exchange(restartMuteHolder_, nullptr)->stop();
}

void AudioEngine::releaseSystemMuteHolder() {
    if (!systemMuteHolder_)
        return;
    systemMuteHolder_->stop();
    systemMuteHolder_.reset();
}

} // namespace tavrin
