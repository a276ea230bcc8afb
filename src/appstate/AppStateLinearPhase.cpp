// The linear-phase equalizer: a debounced filter design off the main thread, a
// generation check that drops stale designs, and the hand-over to the equalizer stage
// once the filter's convolution has warmed up.
#include "appstate/AppState.h"
#include "audioengine/AudioEngine.h"
#include "engine/dsp/LinearPhaseFIR.h"
#include "engine/effects/EQStage.h"

namespace tavrin {

std::function<double(double)> AppState::modeResponse(const EQState& eq, double sampleRate) {
    switch (eq.mode) {
    case EQMode::basic:
        return eq.basic.magnitudeResponse(sampleRate);
    case EQMode::advanced:
        return eq.advanced.magnitudeResponse(sampleRate);
    case EQMode::expert:
        break;
    }
    return ExpertEQParams::magnitudeResponse(eq.expert.bands, sampleRate, eq.expert.preampDB);
}

void AppState::noteEngineChurn() {
    lastEngineChurnUptime_ = platform::dispatch::mainQueue().now();
}

bool AppState::hasPendingLinearPhaseRender() const {
    return linearPhaseRenderWork_ && !linearPhaseRenderWork_->isCancelled();
}

bool AppState::isLinearPhaseHandoverPending() const {
    return linearPhaseHandoverWork_.has_value();
}

void AppState::cancelLinearPhaseRender() {
    if (linearPhaseRenderWork_)
        linearPhaseRenderWork_->cancel();
    linearPhaseRenderWork_.reset();
    // A design already under way finishes, but its generation no longer matches.
    ++linearPhaseRenderGeneration_;
}

void AppState::scheduleLinearPhaseRender() {
    cancelLinearPhaseRender();
    LinearPhaseRenderRequest request;
    request.eq = eq_;
    request.correction = correction_.isEnabled ? correction_.params : ExpertEQParams{};
    request.isEQBypassed = eq_.isBypassed;
    request.sampleRate = engine_->chainRate();
    request.generation = linearPhaseRenderGeneration_;

    auto& queue = platform::dispatch::mainQueue();
    // Right after a device or rate change more changes tend to follow: wait longer.
    const bool churning =
        lastEngineChurnUptime_ && queue.now() - *lastEngineChurnUptime_ < kLinearPhaseChurnWindow;
    request.priority = churning ? RenderPriority::utility : RenderPriority::userInitiated;
    const auto delay = churning ? kLinearPhaseDelayAfterChurn : kLinearPhaseDelay;
    linearPhaseRenderWork_ = queue.postAfter(
        delay,
        [this, request = std::move(request)]() mutable {
            linearPhaseRenderWork_.reset();
            startLinearPhaseRender(std::move(request));
        },
        this);
}

void AppState::startLinearPhaseRender(LinearPhaseRenderRequest request) {
    if (!linearPhaseRenderQueue_)
        linearPhaseRenderQueue_ = std::make_unique<platform::dispatch::SerialQueue>("linear-phase");
    // The design touches only its request; the result comes back to the main thread,
    // where the state may be gone.
    const QPointer<AppState> weak(this);
    linearPhaseRenderQueue_->async([weak, request = std::move(request)] {
        std::vector<float> taps = renderLinearPhaseFIR(request);
        platform::dispatch::mainQueue().post([weak, taps = std::move(taps), request]() mutable {
            if (weak)
                weak->installLinearPhaseFIR(std::move(taps), request);
        });
    });
}

std::vector<float> AppState::renderLinearPhaseFIR(const LinearPhaseRenderRequest& request) {
    const auto correction = ExpertEQParams::magnitudeResponse(
        request.correction.bands, request.sampleRate, request.correction.preampDB);
    std::function<double(double)> equalizer;
    if (!request.isEQBypassed)
        equalizer = modeResponse(request.eq, request.sampleRate);
    return designLinearPhaseFIR(kLinearPhaseTaps, correction, equalizer, request.isEQBypassed,
                                request.sampleRate);
}

void AppState::installLinearPhaseFIR(std::vector<float> taps,
                                     const LinearPhaseRenderRequest& request) {
    if (request.generation != linearPhaseRenderGeneration_ || eq_.phaseMode != EQPhaseMode::linear)
        return;
    // The stage keeps playing the equalizer it has while the new filter warms up.
    engine_->eqStage()->setLinearPhaseFIR(taps, request.sampleRate);
    scheduleLinearPhaseHandover(std::nullopt);
}

void AppState::setLinearPhaseHandoverWork(std::optional<platform::dispatch::CancelHandle> work) {
    linearPhaseHandoverWork_ = std::move(work);
    Q_EMIT linearPhaseHandoverWorkChanged();
}

void AppState::scheduleLinearPhaseHandover(std::optional<double> deadline) {
    if (linearPhaseHandoverWork_)
        linearPhaseHandoverWork_->cancel();
    auto& queue = platform::dispatch::mainQueue();
    const double now = queue.now();
    const double due = deadline.value_or(now + kLinearPhaseHandoverDeadline);
    if (engine_->settleLinearPhase()) {
        setLinearPhaseHandoverWork(std::nullopt);
        return;
    }
    if (now < due) {
        setLinearPhaseHandoverWork(queue.postAfter(
            kLinearPhaseHandoverRetry, [this, due] { scheduleLinearPhaseHandover(due); }, this));
        return;
    }
    // A stalled engine never warms the filter: switch anyway rather than keep the old sound.
    EQStage& stage = *engine_->eqStage();
    stage.linearPhase.finishWarmup();
    stage.reconfigure();
    setLinearPhaseHandoverWork(std::nullopt);
}

void AppState::drainLinearPhaseRenders() {
    if (linearPhaseRenderQueue_)
        linearPhaseRenderQueue_->drain();
}

} // namespace tavrin
