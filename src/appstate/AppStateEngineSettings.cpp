#include "appstate/AppState.h"
#include "appstate/AppStateTransparencyAudit.h"
#include "appstate/StateText.h"
#include "audioengine/AudioEngine.h"
#include "engine/effects/VolumeEffect.h"

#include <QCoreApplication>
#include <QStringList>
#include <cmath>
#include <fmt/format.h>

namespace tavrin {

namespace {

constexpr platform::dispatch::Seconds kAuditInterval{0.25};
constexpr int kMinAuditSamples = 4;

// Truncated toward zero; a value that is not a finite number inside the range of a
// whole number reads "?".
std::string wholeFrames(double value) {
    if (!std::isfinite(value) || std::fabs(value) >= 9.0e15)
        return "?";
    return fmt::format("{}", static_cast<long long>(std::trunc(value)));
}

} // namespace

// --- Engine health -------------------------------------------------------------------------

QString AppState::engineHealthText() const {
    const auto d = engine_->bridgeDiagnostics();
    if (!d)
        return QStringLiteral("Engine health:    ? (engine not running)");
    const std::string clock = AudioEngine::clockDescription(d->locked, d->trimPPM, d->lockLosses);
    const auto latency = engine_->latencyBreakdown();
    const std::string rate =
        d->rhoBase == 1.0 ? std::string("same-rate") : fmt::format("ρ_base {:.4f}", d->rhoBase);
    const std::string text = fmt::format(
        "Engine health:    fill {}/{} frames · {} · skew est {:+.0f} ppm · {} · reprimes {} · "
        "latency {}\n"
        "Ring counters:    read {} · written {} · underrun {} · dropped {}",
        wholeFrames(d->fillAvg), wholeFrames(d->fillTarget), clock, d->skewPPM, rate,
        d->reprimeCount, latency ? AudioEngine::latencyFigure(*latency) : std::string("?"),
        d->framesRead, d->framesWritten, d->underrunFrames, d->overrunFrames);
    return QString::fromStdString(text);
}

// --- Transparency audit --------------------------------------------------------------------

int AppState::transparencyAuditSampleCount(double seconds) {
    const double n = std::round(4.0 * seconds); // halves away from zero
    if (!std::isfinite(n) || n < kMinAuditSamples)
        return kMinAuditSamples;
    return n > kMaxAuditSamples ? kMaxAuditSamples : static_cast<int>(n);
}

std::shared_ptr<AppState::TransparencyAudit>
AppState::runTransparencyAudit(double seconds, TransparencyAuditCompletion done) {
    auto audit = std::make_shared<TransparencyAudit>();
    audit->app_ = this;
    audit->done_ = std::move(done);
    audit->target_ = transparencyAuditSampleCount(seconds);
    audit->self_ = audit;
    if (!engine_->isRunning() || !audit->takeSample()) {
        // Answered on the next turn, like every other ending.
        platform::dispatch::mainQueue().post([audit] { audit->finish(std::nullopt); });
        return audit;
    }
    audit->step();
    return audit;
}

void AppState::TransparencyAudit::cancel() {
    timer_.cancel();
    finish(std::nullopt);
}

void AppState::TransparencyAudit::finish(std::optional<TransparencyAuditResult> result) {
    if (!done_)
        return;
    auto done = std::move(done_);
    done_ = nullptr;
    timer_.cancel();
    done(std::move(result));
}

bool AppState::TransparencyAudit::takeSample() {
    const AudioEngine& engine = app_->engine();
    const auto stages = engine.activeStageNames();
    if (!stages)
        return false;
    ++samples_;
    if (stages->bitPerfect)
        ++bitPerfect_;
    for (const auto& name : stages->names)
        stagesSeen_.insert(QString::fromStdString(name));
    // Read separately, a moment after the stage report: the lock can come and go between,
    // and between two samples, which its count of losses tells.
    const auto conversion = engine.conversionInfo();
    if (conversion && samples_ == 1)
        firstLockLosses_ = conversion->lockLosses;
    lastLocked_ = conversion && conversion->isLocked && conversion->lockLosses == firstLockLosses_;
    everLocked_ = everLocked_ || (conversion && conversion->isLocked);
    noteFigures();
    return true;
}

void AppState::TransparencyAudit::noteFigures() {
    const AudioEngine& engine = app_->engine();
    if (const auto conversion = engine.conversionInfo())
        clock_ = AudioEngine::clockDescription(conversion->isLocked, conversion->trimPPM,
                                               conversion->lockLosses);
    if (const auto latency = engine.latencyBreakdown())
        latency_ = AudioEngine::latencyFigure(*latency);
}

void AppState::TransparencyAudit::step() {
    // The pending step keeps the audit alive, so a caller may drop the handle; it is not
    // tied to the state's lifetime: a state that goes away ends the audit with none.
    timer_ = platform::dispatch::mainQueue().postAfter(kAuditInterval, [audit = self_.lock()] {
        if (!audit->done_)
            return;
        if (!audit->app_) {
            audit->finish(std::nullopt);
            return;
        }
        audit->lockHeld_ = audit->lockHeld_ && audit->lastLocked_;
        if (audit->samples_ >= audit->target_ || !audit->app_->engine().isRunning() ||
            !audit->takeSample()) {
            // The figures stated are those of the moment it ends, as the other views show.
            audit->noteFigures();
            audit->finish(audit->verdict());
            return;
        }
        audit->step();
    });
}

AppState::TransparencyAuditResult AppState::TransparencyAudit::verdict() const {
    TransparencyAuditResult r;
    r.samples = samples_;
    r.bitPerfectSamples = bitPerfect_;
    // Bit-perfect in every sample, with the lock never lost in between.
    r.heldBitPerfect = bitPerfect_ == samples_ && lockHeld_;
    r.stagesSeen.assign(stagesSeen_.begin(), stagesSeen_.end());
    r.lockHeld = lockHeld_;
    r.latency = QString::fromStdString(latency_);
    if (r.heldBitPerfect) {
        r.summary =
            stateText("Bit-perfect held for the whole %1 s window: clock locked, every stage a "
                      "settled identity, plain capture. Tavrin added nothing to your audio.")
                .arg(QString::asprintf("%.0f", samples_ * 0.25));
    } else if (!r.stagesSeen.empty()) {
        QStringList names(r.stagesSeen.begin(), r.stagesSeen.end());
        r.summary =
            stateText("Processing was active during the window: %1. That's what you have engaged. "
                      "Disable those stages to audit the pure path.")
                .arg(names.join(QStringLiteral(" · ")));
    } else {
        r.summary =
            stateText("The chain was idle, but the clock bridge was correcting drift (%1). "
                      "Sample-exact passthrough can't be claimed on this route.")
                .arg(everLocked_ ? stateText("lock flapped") : stateText("no bit-exact lock"));
    }
    // The figures the output page and the diagnostics show, as they stood at the end.
    r.summary += QStringLiteral("\n") +
                 stateText("Latency %1 · clock %2").arg(r.latency, QString::fromStdString(clock_));
    return r;
}

} // namespace tavrin
