/*
 * Connects a background meter worker to properties on the main thread. start() arms the tap and
 * hands the worker a callback; each tick travels through run_ back to this object's thread and
 * into apply(), which merges it with the values shown and signals changes. stop() reverses this
 * and returns the levels to rest.
 */
#include "analysis/OutputMeter.h"

#include <algorithm>
#include <cmath>

namespace tavrin {

namespace {

// Doubles compare by value, so a NaN always counts as a change.
bool differs(double a, double b) {
    return !(a == b);
}

} // namespace

OutputMeter::OutputMeter(QObject* parent)
    : QObject(parent) {}

void OutputMeter::start(const std::shared_ptr<AnalysisEngine>& engine) {
    if (isRunning_ || !engine)
        return;
    const std::shared_ptr<VolumeEffect> volume = engine->outputVolume();
    // Remembered weakly, so stop() disarms the stage this run armed without keeping it alive.
    volume_ = volume;
    if (volume)
        volume->setMeterTapEnabled(true);
    SpectrumTap tap(volume, volume ? volume->meterRing() : nullptr);
    // The run number is fixed before the worker exists and captured by its callback, so a tick
    // still queued from an earlier run can be told apart and dropped.
    const std::uint64_t run = run_.nextRun();
    run_.begin(
        detail::makeMeterWorker(std::move(tap), engine->sampleRate(), [this, run](MeterTick tick) {
            run_.postIfCurrent(this, run, [this, tick] { apply(tick); });
        }));
    setRunning(true);
}

void OutputMeter::stop() {
    if (!isRunning_)
        return;
    // The worker ends before its tap is disarmed, and isRunning_ falls before the levels clear.
    run_.end();
    if (const auto volume = volume_.lock())
        volume->setMeterTapEnabled(false);
    setRunning(false);
    // Six levels rest at the −120 dB floor, but gain reduction rests at 0, meaning none.
    setLevels({-120.0, -120.0, -120.0, -120.0, -120.0, -120.0, 0.0});
}

void OutputMeter::resetHolds() {
    setTruePeakHold(-120.0);
    if (clipTotal_ != 0) {
        clipTotal_ = 0;
        Q_EMIT clipTotalChanged();
    }
}

void OutputMeter::apply(const MeterTick& tick) {
    if (!isRunning_)
        return;
    // Starting from the current values keeps the last gain reduction when the volume stage no
    // longer exists.
    Levels next = levels();
    // Peaks rise at once but fall by at most 0.86 dB per tick: with −10 shown and a tick of −30,
    // the result is −10.86. Ticks floored at −120 also stop the fall there.
    next.peakLDB = std::max(tick.peakLDB, peakLDB_ - kPeakFallDB);
    next.peakRDB = std::max(tick.peakRDB, peakRDB_ - kPeakFallDB);
    next.rmsLDB = tick.rmsLDB;
    next.rmsRDB = tick.rmsRDB;
    next.lufsMomentary = tick.lufsMomentary;
    next.lufsShortTerm = tick.lufsShortTerm;
    if (const auto volume = volume_.lock()) {
        next.gainReductionDB = gainReductionDB(volume->lastGainReductionLinear());
    }
    setLevels(next);
    setTruePeakHold(std::max(truePeakHoldDB_, tick.truePeakDB));
    // Counted in place: announced on every tick, also when nothing clipped.
    clipTotal_ += tick.clips;
    Q_EMIT clipTotalChanged();
}

double OutputMeter::gainReductionDB(float linearGain) {
    // A gain of 0.5 gives about 6.02 dB. Zero, negative, NaN and gains of 1 or more give 0, which
    // also keeps the logarithm's argument positive.
    return linearGain > 0.0f && linearGain < 1.0f ? -20.0 * std::log10(double(linearGain)) : 0.0;
}

OutputMeter::Levels OutputMeter::levels() const {
    return {peakLDB_, peakRDB_, rmsLDB_, rmsRDB_, lufsMomentary_, lufsShortTerm_, gainReductionDB_};
}

void OutputMeter::setLevels(const Levels& l) {
    const Levels old = levels();
    const bool changed = differs(old.peakLDB, l.peakLDB) || differs(old.peakRDB, l.peakRDB) ||
                         differs(old.rmsLDB, l.rmsLDB) || differs(old.rmsRDB, l.rmsRDB) ||
                         differs(old.lufsMomentary, l.lufsMomentary) ||
                         differs(old.lufsShortTerm, l.lufsShortTerm) ||
                         differs(old.gainReductionDB, l.gainReductionDB);
    // The seven levels share one signal, sent at most once per update and only after all fields
    // are written, so listeners never read a half-updated set.
    if (!changed)
        return;
    peakLDB_ = l.peakLDB;
    peakRDB_ = l.peakRDB;
    rmsLDB_ = l.rmsLDB;
    rmsRDB_ = l.rmsRDB;
    lufsMomentary_ = l.lufsMomentary;
    lufsShortTerm_ = l.lufsShortTerm;
    gainReductionDB_ = l.gainReductionDB;
    Q_EMIT levelsChanged();
}

void OutputMeter::setTruePeakHold(double value) {
    if (!differs(truePeakHoldDB_, value))
        return;
    truePeakHoldDB_ = value;
    Q_EMIT truePeakHoldDBChanged();
}

void OutputMeter::setRunning(bool running) {
    if (isRunning_ == running)
        return;
    isRunning_ = running;
    Q_EMIT isRunningChanged();
}

} // namespace tavrin

#include "moc_OutputMeter.cpp"
