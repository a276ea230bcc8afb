#pragma once

#include "analysis/AnalysisEngine.h"
#include "engine/effects/EQStage.h"
#include "engine/effects/VolumeEffect.h"
#include "engine/realtime/AudioFormat.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

namespace tavrin::test {

/// An engine made of a bare volume stage and EQ slot, prepared for stereo at `rate`.
class FakeAnalysisEngine final : public AnalysisEngine {
public:
    explicit FakeAnalysisEngine(double rate = 48000.0)
        : rate_(rate)
        , volume_(std::make_shared<VolumeEffect>())
        , eq_(std::make_shared<EQStage>(EQMode::basic, false)) {
        volume_->prepare(2, rate, AudioFormat::kDefaultMaxBlockFrames);
        eq_->prepare(2, rate, AudioFormat::kDefaultMaxBlockFrames);
    }
    std::shared_ptr<VolumeEffect> outputVolume() const override { return volume_; }
    std::shared_ptr<EQStage> eqStage() const override { return eq_; }
    double sampleRate() const override { return rate_; }

    void dropStages() {
        volume_.reset();
        eq_.reset();
    }

    /// Runs `frames` interleaved stereo frames through both stages, as one render cycle
    /// would (EQ slot, then the volume stage).
    void render(std::vector<float> block) {
        const auto frames = std::int64_t(block.size() / 2);
        if (eq_)
            eq_->process(block.data(), frames, 2);
        if (volume_)
            volume_->process(block.data(), frames, 2);
    }

private:
    double rate_;
    std::shared_ptr<VolumeEffect> volume_;
    std::shared_ptr<EQStage> eq_;
};

/// Interleaved stereo sine: amplitude per channel (0 silences it), phase in radians.
inline std::vector<float> stereoSine(double hz, double rate, std::int64_t frames, double ampL,
                                     double ampR, double phase = 0.0) {
    std::vector<float> out(std::size_t(frames) * 2);
    for (std::int64_t i = 0; i < frames; ++i) {
        const double s = std::sin(2.0 * std::numbers::pi * hz * double(i) / rate + phase);
        out[std::size_t(2 * i)] = float(ampL * s);
        out[std::size_t(2 * i + 1)] = float(ampR * s);
    }
    return out;
}

inline std::vector<float> monoSine(double hz, double rate, std::int64_t frames, double amp) {
    std::vector<float> out(static_cast<std::size_t>(frames));
    for (std::int64_t i = 0; i < frames; ++i)
        out[std::size_t(i)] = float(amp * std::sin(2.0 * std::numbers::pi * hz * double(i) / rate));
    return out;
}

inline double dbToAmplitude(double db) {
    return std::pow(10.0, db / 20.0);
}

} // namespace tavrin::test
