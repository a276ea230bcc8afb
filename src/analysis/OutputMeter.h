#pragma once

#include "analysis/AnalysisEngine.h"
#include "analysis/MeterTick.h"
#include "analysis/detail/StereoTapWorker.h"
#include "analysis/detail/WorkerRun.h"

#include <QObject>
#include <cstdint>
#include <memory>

namespace tavrin {

/// The level meters of the processed output: sample peaks per channel with a fall-back
/// of 0.86 dB per tick, RMS, momentary and short-term loudness, a true-peak hold, the
/// total of clipped samples and the output limiter's gain reduction.
///
/// While running, a worker drains the volume stage's meter tap every 33 ms off the main
/// thread and posts each tick here; the analysis hub starts the meter with its first
/// viewer and stops it after the last one. Every start begins with empty windows.
///
/// Threading: [main thread] for everything. A tick posted by a run that has since been
/// stopped is dropped, even when a new run has started meanwhile.
class OutputMeter final : public QObject {
    Q_OBJECT
    Q_PROPERTY(double peakLDB READ peakLDB NOTIFY levelsChanged)
    Q_PROPERTY(double peakRDB READ peakRDB NOTIFY levelsChanged)
    Q_PROPERTY(double rmsLDB READ rmsLDB NOTIFY levelsChanged)
    Q_PROPERTY(double rmsRDB READ rmsRDB NOTIFY levelsChanged)
    Q_PROPERTY(double lufsMomentary READ lufsMomentary NOTIFY levelsChanged)
    Q_PROPERTY(double lufsShortTerm READ lufsShortTerm NOTIFY levelsChanged)
    Q_PROPERTY(double gainReductionDB READ gainReductionDB NOTIFY levelsChanged)
    Q_PROPERTY(double truePeakHoldDB READ truePeakHoldDB NOTIFY truePeakHoldDBChanged)
    Q_PROPERTY(qint64 clipTotal READ clipTotal NOTIFY clipTotalChanged)
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)

public:
    static constexpr double kPeakFallDB = 0.86;

    explicit OutputMeter(QObject* parent = nullptr);

    /// Arms the engine's meter tap and starts a worker on its ring and rate; nothing
    /// while running or without an engine.
    void start(const std::shared_ptr<AnalysisEngine>& engine);
    /// Stops the worker, disarms the tap (if the stage still exists) and clears the
    /// levels; the true-peak hold and the clip total stay. Nothing while stopped.
    void stop();
    /// Clears the true-peak hold and the clip total, running or not.
    void resetHolds();
    /// Folds one tick into the fields; ignored while stopped.
    void apply(const MeterTick& tick);

    double peakLDB() const { return peakLDB_; }
    double peakRDB() const { return peakRDB_; }
    double rmsLDB() const { return rmsLDB_; }
    double rmsRDB() const { return rmsRDB_; }
    double lufsMomentary() const { return lufsMomentary_; }
    double lufsShortTerm() const { return lufsShortTerm_; }
    double truePeakHoldDB() const { return truePeakHoldDB_; }
    qint64 clipTotal() const { return clipTotal_; }
    /// Positive dB of reduction.
    double gainReductionDB() const { return gainReductionDB_; }
    /// A limiter's lowest linear gain as positive dB of reduction; 0 unless 0 < g < 1.
    static double gainReductionDB(float linearGain);
    bool isRunning() const { return isRunning_; }

Q_SIGNALS:
    void levelsChanged();
    void truePeakHoldDBChanged();
    void clipTotalChanged();
    void isRunningChanged();

private:
    struct Levels {
        double peakLDB, peakRDB, rmsLDB, rmsRDB, lufsMomentary, lufsShortTerm, gainReductionDB;
    };
    Levels levels() const;
    void setLevels(const Levels& levels);
    void setTruePeakHold(double value);
    void setRunning(bool running);

    double peakLDB_ = -120.0;
    double peakRDB_ = -120.0;
    double rmsLDB_ = -120.0;
    double rmsRDB_ = -120.0;
    double lufsMomentary_ = -120.0;
    double lufsShortTerm_ = -120.0;
    double truePeakHoldDB_ = -120.0;
    qint64 clipTotal_ = 0;
    double gainReductionDB_ = 0.0;
    bool isRunning_ = false;

    std::weak_ptr<VolumeEffect> volume_;
    detail::WorkerRun<detail::MeterWorker> run_; ///< last: stopped before the fields go
};

} // namespace tavrin
