#pragma once

#include "engine/effects/EQStage.h"
#include "engine/effects/VolumeEffect.h"

#include <memory>

namespace tavrin {

/// What the analysers need of the audio engine: the stages whose taps they read and
/// the chain's sample rate. The engine (or an adapter over it) implements it; tests use
/// a small fake over a bare volume stage and EQ stage.
///
/// Analysers read the stages and the rate once, when they start, and keep the stages
/// they read alive until they stop (a weak reference is enough to disarm a tap later).
/// Threading: [main thread].
class AnalysisEngine {
public:
    virtual ~AnalysisEngine() = default;
    /// The chain's last stage, owner of the meter and scope taps; null when absent.
    virtual std::shared_ptr<VolumeEffect> outputVolume() const = 0;
    /// The chain's equalizer slot, owner of the pre-EQ and post-EQ taps; null when absent.
    virtual std::shared_ptr<EQStage> eqStage() const = 0;
    /// The chain's sample rate in Hz.
    virtual double sampleRate() const = 0;
};

} // namespace tavrin
