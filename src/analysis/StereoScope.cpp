/*
 * Shows the scope worker's frames as points, an eased correlation and a signal flag. start()
 * prepares the volume stage's tap and begins a numbered run; each frame is posted to this object
 * and folded in by apply() if its run is still current. The private setters hold the state and
 * emit the change signals, and stop() uses them to return the display to empty.
 */
#include "analysis/StereoScope.h"

namespace tavrin {

StereoScope::StereoScope(QObject* parent)
    : QObject(parent) {}

void StereoScope::start(const std::shared_ptr<AnalysisEngine>& engine) {
    if (isRunning_ || !engine)
        return;
    const std::shared_ptr<VolumeEffect> volume = engine->outputVolume();
    volume_ = volume;
    SpectrumTap tap(volume, volume ? volume->scopeRing() : nullptr);
    // No worker reads the ring now, so the main thread may act as its consumer.
    tap.discardAvailable();
    if (volume)
        volume->setScopeTapEnabled(true);
    const std::uint64_t run = run_.nextRun();
    run_.begin(detail::makeScopeWorker(
        std::move(tap), engine->sampleRate(), [this, run](ScopeFrame frame) {
            run_.postIfCurrent(this, run, [this, frame = std::move(frame)] { apply(frame); });
        }));
    setRunning(true);
}

void StereoScope::stop() {
    if (!isRunning_)
        return;
    run_.end();
    if (const auto volume = volume_.lock())
        volume->setScopeTapEnabled(false);
    setRunning(false);
    setPoints({});
    setCorrelation(0.0f, false);
    setHasSignal(false);
}

// The easing moves a quarter of the remaining way per frame: from 0 towards 0.8 it gives 0.2,
// 0.35, 0.4625. Without a signal the value snaps to 0 instead, so the next signal eases in from
// the centre.
void StereoScope::apply(const ScopeFrame& frame) {
    setPoints(frame.points);
    setCorrelation(correlation_ + (frame.correlation - correlation_) * kEasing, true);
    setHasSignal(frame.hasSignal);
    if (!frame.hasSignal)
        setCorrelation(0.0f, false);
}

// Frames repeat while no audio arrives; the comparison keeps those repeats from emitting
// pointsChanged.
void StereoScope::setPoints(std::vector<ScopePoint> points) {
    if (points == points_)
        return;
    points_ = std::move(points);
    Q_EMIT pointsChanged();
}

// With `always` set the signal is emitted even for an equal value, so each applied frame gives at
// least one correlationChanged.
void StereoScope::setCorrelation(float value, bool always) {
    if (!always && value == correlation_)
        return;
    correlation_ = value;
    Q_EMIT correlationChanged();
}

void StereoScope::setHasSignal(bool value) {
    if (value == hasSignal_)
        return;
    hasSignal_ = value;
    Q_EMIT hasSignalChanged();
}

void StereoScope::setRunning(bool running) {
    if (isRunning_ == running)
        return;
    isRunning_ = running;
    Q_EMIT isRunningChanged();
}

} // namespace tavrin

#include "moc_StereoScope.cpp"
