#pragma once

#include "engine/realtime/EngineInputSource.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace tavrin {

/// A capture leg that prefers one source and, when it will not start, builds and
/// starts a fallback made by a factory. The outcome says which one runs (and why the
/// fallback does) for the user interface.
///
/// Threading: start and stop on the main thread (the engine's bridge); outcome() from
/// any thread, under a small lock held for one copy.
class FallbackInputSource final : public EngineInputSource {
public:
    struct Outcome {
        enum class Kind { primary, idle, fallback };
        Kind kind = Kind::idle;
        std::string reason; ///< the fallback's sentence

        bool operator==(const Outcome&) const = default;
    };

    FallbackInputSource(std::shared_ptr<EngineInputSource> primary, std::string failureReason,
                        std::function<std::shared_ptr<EngineInputSource>()> makeFallback);

    /// The primary first; when it answers false, the fallback.
    void startAsync(FrameRing* ring, double sampleRate, std::int64_t channels,
                    Started done) override;
    void stop() override;
    bool mayIdleWhenSilent() const override { return active_ && active_->mayIdleWhenSilent(); }
    double captureAgeSeconds() const override {
        return active_ ? active_->captureAgeSeconds() : 0.0;
    }
    /// Before the start, what the primary says: it is tried first, and the bridge asks
    /// before the start.
    bool runsAhead() const override {
        const auto& leg = active_ ? active_ : primary_;
        return leg && leg->runsAhead();
    }

    std::uint32_t clockDomain() const override { return active_ ? active_->clockDomain() : 0; }
    /// The running leg's, once one runs.
    RenderedInput* renderedInput() override { return active_ ? active_->renderedInput() : nullptr; }

    /// Any thread.
    Outcome outcome() const;
    const std::shared_ptr<EngineInputSource>& primary() const { return primary_; }
    const std::shared_ptr<EngineInputSource>& active() const { return active_; }

private:
    void setOutcome(Outcome outcome);
    void startFallback(FrameRing* ring, double sampleRate, std::int64_t channels, Started done);

    std::shared_ptr<EngineInputSource> primary_;
    std::function<std::shared_ptr<EngineInputSource>()> makeFallback_;
    std::shared_ptr<EngineInputSource> active_;
    std::shared_ptr<EngineInputSource> starting_; ///< the leg whose answer is awaited
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true); ///< expires on stop()
    std::string failureReason_;
    mutable std::mutex outcomeMutex_;
    Outcome outcome_;
};

} // namespace tavrin
