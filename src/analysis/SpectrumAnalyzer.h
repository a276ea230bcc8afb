#pragma once

#include "analysis/AnalysisEngine.h"
#include "analysis/detail/SpectrumWorker.h"
#include "analysis/detail/WorkerRun.h"

#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace tavrin {

namespace detail {
class ColumnQueue;
} // namespace detail

/// The live spectrum of the signal entering the EQ slot (`levels`) and leaving it
/// (`postLevels`): 56 log-spaced bands from 20 Hz to the top of `displayRange`, each a
/// smoothed display value 0 … 1. Started with a spectrogram callback, it also produces
/// 240-band spectrogram columns and hands them, in order and at most the 8 newest
/// waiting, to that callback on the main thread.
///
/// The FFTs run on a worker queue; whether columns are produced, the rate, the band
/// tables and the tap rings are fixed at start. Threading: [main thread] for everything;
/// publications of a run that has since been stopped are dropped.
class SpectrumAnalyzer final : public QObject {
    Q_OBJECT
    Q_PROPERTY(double displayMinHz READ displayMinHz NOTIFY displayRangeChanged)
    Q_PROPERTY(double displayMaxHz READ displayMaxHz NOTIFY displayRangeChanged)
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)

public:
    static constexpr int kBands = 56;
    static constexpr std::size_t kColumnQueueCapacity = 8;
    using ColumnCallback = std::function<void(const std::vector<float>&)>;

    explicit SpectrumAnalyzer(QObject* parent = nullptr);

    /// Arms both EQ taps and starts a worker; nothing while running or without an engine.
    void start(const std::shared_ptr<AnalysisEngine>& engine);
    /// Stops the worker, ends column delivery, disarms the taps (if the stage still
    /// exists) and zeroes both spectra; the display range stays. Nothing while stopped.
    void stop();
    bool isRunning() const { return isRunning_; }

    /// Set before start() to have columns produced; while running, replacing it only
    /// changes who receives them.
    ColumnCallback onSpectrogramFrame;

    const std::vector<float>& levels() const { return levels_; }
    const std::vector<float>& postLevels() const { return postLevels_; }
    double displayMinHz() const { return displayMinHz_; }
    double displayMaxHz() const { return displayMaxHz_; }

Q_SIGNALS:
    void levelsChanged();
    void postLevelsChanged();
    void displayRangeChanged();
    void isRunningChanged();

private:
    void apply(std::vector<std::vector<float>>& bands);
    void deliverColumns(const std::shared_ptr<detail::ColumnQueue>& queue, std::uint64_t run);
    void setLevels(std::vector<float> pre, std::vector<float> post);
    void setRunning(bool running);

    std::vector<float> levels_;
    std::vector<float> postLevels_;
    double displayMinHz_ = 20.0;
    double displayMaxHz_ = 20000.0;
    bool isRunning_ = false;

    std::shared_ptr<detail::ColumnQueue> columns_;
    std::weak_ptr<EQStage> eqStage_;
    detail::WorkerRun<detail::SpectrumWorker> run_; ///< last: stopped before the fields go
};

} // namespace tavrin
