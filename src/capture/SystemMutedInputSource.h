#pragma once

#include "capture/SystemTapCaptureSource.h"
#include "engine/realtime/EngineInputSource.h"

#include <memory>

namespace tavrin {

/// Another capture leg paired with a mute-only system tap, so that the system's own
/// audio stays silent while that leg feeds the chain.
///
/// Threading: as its legs (start and stop on the main thread).
class SystemMutedInputSource final : public EngineInputSource {
public:
    explicit SystemMutedInputSource(std::shared_ptr<EngineInputSource> wrapped);

    /// The wrapped leg first, then the muter; the muter's failure does not fail the
    /// start, and the answer does not wait for the muter.
    void startAsync(FrameRing* ring, double sampleRate, std::int64_t channels,
                    Started done) override;
    /// Unmutes, then stops the wrapped leg.
    void stop() override;
    bool mayIdleWhenSilent() const override { return wrapped_->mayIdleWhenSilent(); }
    double captureAgeSeconds() const override { return wrapped_->captureAgeSeconds(); }
    std::uint32_t clockDomain() const override { return wrapped_->clockDomain(); }
    bool runsAhead() const override { return wrapped_->runsAhead(); }
    /// The wrapped leg's: the render writes it as it would unwrapped.
    RenderedInput* renderedInput() override { return wrapped_->renderedInput(); }
    std::vector<std::uint32_t> mutingTaps() const override;

    const std::shared_ptr<EngineInputSource>& wrapped() const { return wrapped_; }
    SystemTapCaptureSource& muter() { return *muter_; }

private:
    std::shared_ptr<EngineInputSource> wrapped_;
    std::shared_ptr<SystemTapCaptureSource> muter_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace tavrin
