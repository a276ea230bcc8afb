#pragma once

#include "platform/dispatch/Dispatch.h"

#include <QObject>
#include <QPointer>
#include <cstdint>
#include <optional>

namespace tavrin {

class AudioEngine;

/// Notices a bridge that looks healthy but plays nothing. Twice a second it samples
/// two running counters of the engine's ring (frames read, frames zero-filled), and
/// counts a strike for an interval in which the output read nothing (stalled) or
/// starved (at least half as many frames zero-filled as read). Two strikes in a row
/// rebuild the bridge with a `watchdog` reroute. A capture leg that may idle while
/// nothing plays (mayIdleWhenSilent) is never blamed for starving the ring; a stalled
/// output always is.
///
/// Threading: main thread only. The loop runs on main-queue timers (virtual time in
/// tests); the counters it reads are relaxed atomic reads of the ring's running totals.
/// It holds the engine weakly, and its timers die with it.
class EngineWatchdog final : public QObject {
    Q_OBJECT

public:
    struct Sample {
        std::uint64_t framesRead = 0;
        std::uint64_t underrunFrames = 0;
        bool operator==(const Sample&) const = default;
    };
    enum class Health { ok, stalled, silent };

    /// The health of an interval; differences wrap as unsigned 64-bit numbers.
    static Health health(const Sample& previous, const Sample& current);
    /// The log text of a strike; empty for ok.
    static const char* strikeText(Health health);

    EngineWatchdog(AudioEngine& engine, platform::dispatch::Seconds interval, int failThreshold);

    /// [main thread] Replaces the sampling loop with a new one.
    void start();
    /// [main thread] Ends the loop and forgets the sample, the strikes and the dormancy.
    void stop();
    /// [main thread] The baseline of a freshly started bridge.
    void resetBaseline(std::uint64_t framesRead);
    /// [main thread] One sample and its decision (the loop calls it).
    void evaluate();

    bool isSampling() const { return sampling_; }
    const std::optional<Sample>& last() const { return last_; }
    int consecutiveBad() const { return consecutiveBad_; }
    bool lastDormant() const { return lastDormant_; }
    platform::dispatch::Seconds interval() const { return interval_; }
    int failThreshold() const { return failThreshold_; }

private:
    void scheduleNext(std::uint64_t generation);
    Sample currentSample() const;
    bool currentDormancy() const;

    QPointer<AudioEngine> engine_;
    platform::dispatch::Seconds interval_;
    int failThreshold_;
    platform::dispatch::CancelHandle task_;
    /// Bumped by start() and stop(): a tick of an older loop schedules nothing more.
    std::uint64_t generation_ = 0;
    bool sampling_ = false;
    std::optional<Sample> last_;
    int consecutiveBad_ = 0;
    bool lastDormant_ = false;
};

} // namespace tavrin
