/*
 * Connects the two EQ taps to a spectrum worker and turns what it publishes into properties and
 * signals. start() arms the taps and gives the worker a publish callback bound to a run number;
 * that callback queues the column at once and posts the bands to this object. The posted call
 * first drains the column queue, then applies the bands, checking the run number along the way so
 * that nothing from a stopped run is shown.
 */
#include "analysis/SpectrumAnalyzer.h"

#include "analysis/SpectrumBands.h"
#include "analysis/detail/ColumnQueue.h"

namespace tavrin {

SpectrumAnalyzer::SpectrumAnalyzer(QObject* parent)
    : QObject(parent)
    , levels_(kBands, 0.0f)
    , postLevels_(kBands, 0.0f) {}

void SpectrumAnalyzer::start(const std::shared_ptr<AnalysisEngine>& engine) {
    if (isRunning_ || !engine)
        return;
    const std::shared_ptr<EQStage> stage = engine->eqStage();
    eqStage_ = stage;
    if (stage) {
        stage->setInputTapEnabled(true);
        stage->postTapEnabled.store(true, std::memory_order_relaxed);
    }
    const double rate = engine->sampleRate();
    const double top = spectrum_bands::displayTopHz(rate);
    if (displayMinHz_ != 20.0 || displayMaxHz_ != top) {
        displayMinHz_ = 20.0;
        displayMaxHz_ = top;
        Q_EMIT displayRangeChanged();
    }

    const std::uint64_t run = run_.nextRun();
    std::optional<int> spectrogramLane;
    // Each run has its own queue or none, so columns of an earlier run cannot reach this one.
    columns_.reset();
    if (onSpectrogramFrame) {
        columns_ = std::make_shared<detail::ColumnQueue>(kColumnQueueCapacity);
        // Index into the taps below: 1 is the post-EQ tap, so the spectrogram shows the signal
        // leaving the EQ.
        spectrogramLane = 1;
    }
    // Both taps are added even without a stage, because apply() accepts exactly two band sets, in
    // this order: pre, then post.
    std::vector<SpectrumTap> taps;
    taps.emplace_back(stage, stage ? stage->inputTapRing() : nullptr);
    taps.emplace_back(stage, stage ? stage->postTapRing : nullptr);

    auto publish = [this, run, queue = columns_](std::vector<std::vector<float>> bands,
                                                 std::optional<std::vector<float>> column) {
        if (column && queue)
            queue->push(std::move(*column)); // a full queue drops its oldest column
        run_.postIfCurrent(this, run, [this, run, queue, bands = std::move(bands)]() mutable {
            if (queue)
                deliverColumns(queue, run);
            if (run_.isCurrent(run)) // a column callback may have stopped this run
                apply(bands);
        });
    };
    run_.begin(std::make_unique<detail::SpectrumWorker>(std::move(taps), spectrogramLane,
                                                        std::move(publish), rate));
    setRunning(true);
}

void SpectrumAnalyzer::stop() {
    if (!isRunning_)
        return;
    run_.end();
    // Posted calls may still share this queue; finishing it empties it and makes any later push a
    // no-op.
    if (columns_) {
        columns_->finish();
        columns_.reset();
    }
    if (const auto stage = eqStage_.lock()) {
        stage->setInputTapEnabled(false);
        stage->postTapEnabled.store(false, std::memory_order_relaxed);
    }
    setRunning(false);
    setLevels(std::vector<float>(kBands, 0.0f), std::vector<float>(kBands, 0.0f));
}

// Empties the queue in one go, so a later posted call may find no column and only apply its bands.
// The caller's shared pointer keeps the queue alive even if a callback runs stop(), which resets
// columns_.
void SpectrumAnalyzer::deliverColumns(const std::shared_ptr<detail::ColumnQueue>& queue,
                                      std::uint64_t run) {
    // A callback may stop this run; the columns left then belong to no one.
    while (run_.isCurrent(run)) {
        std::optional<std::vector<float>> column = queue->pop();
        if (!column)
            return;
        // Read afresh per column: the callback may be replaced while running.
        if (onSpectrogramFrame)
            onSpectrogramFrame(*column);
    }
}

void SpectrumAnalyzer::apply(std::vector<std::vector<float>>& bands) {
    if (bands.size() != 2)
        return;
    setLevels(std::move(bands[0]), std::move(bands[1]));
}

// Signals only the spectrum that changed. The pre levels are stored and announced first, so a
// levelsChanged handler still reads the previous post levels.
void SpectrumAnalyzer::setLevels(std::vector<float> pre, std::vector<float> post) {
    if (pre != levels_) {
        levels_ = std::move(pre);
        Q_EMIT levelsChanged();
    }
    if (post != postLevels_) {
        postLevels_ = std::move(post);
        Q_EMIT postLevelsChanged();
    }
}

void SpectrumAnalyzer::setRunning(bool running) {
    if (isRunning_ == running)
        return;
    isRunning_ = running;
    Q_EMIT isRunningChanged();
}

} // namespace tavrin

#include "moc_SpectrumAnalyzer.cpp"
