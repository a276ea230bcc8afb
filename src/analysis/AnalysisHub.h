#pragma once

#include "analysis/AnalysisEngine.h"
#include "analysis/AnalysisStream.h"
#include "analysis/OutputMeter.h"
#include "analysis/SpectrogramHistory.h"
#include "analysis/SpectrumAnalyzer.h"
#include "analysis/StereoScope.h"

#include <QObject>
#include <map>
#include <memory>

namespace tavrin {

/// Owns the application's four live analysers (output meter, spectrum analyser, stereo
/// scope, spectrogram history) and runs each only while a view watches it: views
/// register as viewers of a stream while on screen, the first viewer starts the stream
/// and the last one to leave stops it. The spectrum analyser serves both `spectrum`
/// and `spectrogram`; it runs with spectrogram columns exactly while `spectrogram` has
/// viewers, and every change of that choice restarts it and empties the history.
///
/// Without an engine, registrations are counted but start nothing. After the engine is
/// rebuilt, reattachRunningStreams() restarts what runs on the new rings and rate;
/// stopAll() ends everything at termination. Destroying the hub stops its analysers.
///
/// Threading: [main thread] for everything.
class AnalysisHub final : public QObject {
    Q_OBJECT
    Q_PROPERTY(
        qint64 spectrogramRevision READ spectrogramRevision NOTIFY spectrogramRevisionChanged)

public:
    explicit AnalysisHub(QObject* parent = nullptr);
    ~AnalysisHub() override;

    OutputMeter& meter() { return meter_; }
    SpectrumAnalyzer& spectrum() { return spectrum_; }
    StereoScope& scope() { return scope_; }
    const SpectrogramHistory& spectrogram() const { return spectrogram_; }
    qint64 spectrogramRevision() const { return spectrogramRevision_; }

    /// The engine analysers start on; held weakly. Setting the same engine again
    /// changes nothing.
    void setEngine(const std::shared_ptr<AnalysisEngine>& engine);
    std::shared_ptr<AnalysisEngine> engine() const { return engine_.lock(); }

    /// One more viewer; the first starts the stream (when there is an engine).
    void registerViewer(AnalysisStream stream);
    /// One viewer less, never below 0; reaching 0 stops the stream.
    void unregisterViewer(AnalysisStream stream);
    /// Registered viewers of the stream (0 when never registered).
    int viewerCount(AnalysisStream stream) const;
    /// Whether the stream has been counted since construction or the last stopAll().
    bool hasViewerEntry(AnalysisStream stream) const;

    bool isRunning(AnalysisStream stream) const;
    bool isAnyStreamRunning() const;

    /// Restarts every running analyser on the current engine; viewers stay counted.
    void reattachRunningStreams();
    /// Stops everything and forgets every viewer.
    void stopAll();

Q_SIGNALS:
    void spectrogramRevisionChanged();
    void viewersChanged();
    void engineChanged();

private:
    void updateSpectrum();
    void startSpectrum(const std::shared_ptr<AnalysisEngine>& engine);
    void stopSpectrum();
    void bumpRevision();

    OutputMeter meter_;
    SpectrumAnalyzer spectrum_;
    StereoScope scope_;
    SpectrogramHistory spectrogram_;
    qint64 spectrogramRevision_ = 0;
    std::map<AnalysisStream, int> viewers_;
    std::weak_ptr<AnalysisEngine> engine_;
};

} // namespace tavrin
