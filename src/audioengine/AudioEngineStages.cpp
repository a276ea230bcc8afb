// The controls through which the application state pushes parameters into single
// stages of the running chain.
#include "audioengine/AudioEngine.h"
#include "engine/effects/ConvolutionEffect.h"
#include "engine/effects/EQStage.h"
#include "engine/effects/StereoToolsEffect.h"
#include "engine/effects/VolumeEffect.h"
#include "state/ExpertEQParams.h"

#include <algorithm>
#include <cmath>

namespace tavrin {

bool AudioEngine::settleLinearPhase() {
    if (status_.isRunning())
        return eqStage_->commitLinearPhaseIfReady();
    // Nothing renders, so the warm-up cannot progress: complete it now.
    eqStage_->finishLinearPhaseWarmup();
    return true;
}

bool AudioEngine::isLinearPhaseActive() const {
    const auto& eq = *eqStage_;
    return eq.phaseMode() == EQPhaseMode::linear && !eq.isBypassed() && eq.linearFIRCenter() > 0 &&
           eq.linearPhase().warmedFrames() >= eq.linearPhase().warmupTargetFrames();
}

std::int64_t AudioEngine::linearPhaseLatencyFrames() const {
    return eqStage_->linearPhaseLatencyFrames();
}

void AudioEngine::setCorrection(const ExpertEQParams& params, bool enabled) {
    eqStage_->setCorrection(params.curve(), enabled);
}

void AudioEngine::setStereoTools(bool invertLeft, bool invertRight, bool swapChannels, double width,
                                 double delayMs) {
    auto& tools = *stereoTools_;
    tools.invertLeft = invertLeft;
    tools.invertRight = invertRight;
    tools.swapChannels = swapChannels;
    // NaN would pass a clamp untouched; it means "no change of sound".
    tools.width = std::isnan(width) ? 1.0 : std::clamp(width, 0.0, 2.0);
    tools.delayMs = std::isnan(delayMs) ? 0.0 : std::clamp(delayMs, -10.0, 10.0);
    tools.updateTargets();
}

void AudioEngine::setConvolutionEnabled(bool enabled) {
    convolution_->setEnabled(enabled);
}

std::uint64_t AudioEngine::virtualTapOverrunFrames(int index) const {
    if (index < 0 || index >= VolumeEffect::kVirtualTapCount)
        return 0;
    const FrameRing* ring = outputVolume_->virtualRing(index);
    return ring ? ringBufferOverrunFrames(ring) : 0;
}

} // namespace tavrin
