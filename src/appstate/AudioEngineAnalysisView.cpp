/*
 * Forwards the analysers' reads to the audio engine; the sample rate they get is the rate of the
 * engine's chain.
 */
#include "appstate/AudioEngineAnalysisView.h"

#include "audioengine/AudioEngine.h"

namespace tavrin {

std::shared_ptr<VolumeEffect> AudioEngineAnalysisView::outputVolume() const {
    return engine_.outputVolume();
}

std::shared_ptr<EQStage> AudioEngineAnalysisView::eqStage() const {
    return engine_.eqStage();
}

double AudioEngineAnalysisView::sampleRate() const {
    return engine_.chainRate();
}

} // namespace tavrin
