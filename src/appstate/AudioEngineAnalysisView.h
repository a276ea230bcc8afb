#pragma once

#include "analysis/AnalysisEngine.h"

namespace tavrin {

class AudioEngine;

/// What the analysers read of the audio engine: its volume and equalizer stages and
/// the chain's rate. The engine must outlive the view.
///
/// Threading: [main thread].
class AudioEngineAnalysisView final : public AnalysisEngine {
public:
    explicit AudioEngineAnalysisView(const AudioEngine& engine)
        : engine_(engine) {}

    std::shared_ptr<VolumeEffect> outputVolume() const override;
    std::shared_ptr<EQStage> eqStage() const override;
    double sampleRate() const override;

private:
    const AudioEngine& engine_;
};

} // namespace tavrin
