#pragma once

#include "appstate/AppState.h"

#include <cstdint>
#include <string>

namespace tavrin {

/// A transparency audit under way: samples the engine every 250 ms on the main queue.
/// The completion runs exactly once: with the verdict, or with nothing when the audit
/// is cancelled, when the engine was not running at the start, or when the state went
/// away first. [main thread]
class AppState::TransparencyAudit {
public:
    /// Ends the audit now with no result; harmless once it has finished.
    void cancel();
    bool isFinished() const { return !done_; }
    int samplesTaken() const { return samples_; }

private:
    friend class AppState;

    void finish(std::optional<TransparencyAuditResult> result);
    /// One reading of the stage report and then of the drift lock; false when the
    /// engine had no report (stopped).
    bool takeSample();
    void step();
    /// Notes the latency and the clock as the engine states them now (kept when it stopped).
    void noteFigures();
    TransparencyAuditResult verdict() const;

    QPointer<AppState> app_;
    TransparencyAuditCompletion done_;
    int target_ = 0;
    int samples_ = 0;
    int bitPerfect_ = 0;
    bool lockHeld_ = true;
    bool lastLocked_ = false;
    std::uint64_t firstLockLosses_ = 0;
    bool everLocked_ = false;
    /// The latency and the clock as the last sample found them.
    std::string latency_;
    std::string clock_;
    std::set<QString> stagesSeen_;
    platform::dispatch::CancelHandle timer_;
    std::weak_ptr<TransparencyAudit> self_;
};

} // namespace tavrin
