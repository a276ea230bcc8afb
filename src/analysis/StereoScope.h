#pragma once

#include "analysis/AnalysisEngine.h"
#include "analysis/ScopeFrame.h"
#include "analysis/detail/StereoTapWorker.h"
#include "analysis/detail/WorkerRun.h"

#include <QObject>
#include <cstdint>
#include <memory>
#include <vector>

namespace tavrin {

/// The stereo image of what the system finally plays: a mid/side point cloud and the
/// left/right correlation, eased by a quarter step per update (about 30 a second), with
/// a flag for whether there is any signal. A worker drains the volume stage's scope tap
/// off the main thread; the hub starts the scope with its first viewer.
///
/// Threading: [main thread] for everything; frames posted by a run that has since been
/// stopped are dropped.
class StereoScope final : public QObject {
    Q_OBJECT
    Q_PROPERTY(float correlation READ correlation NOTIFY correlationChanged)
    Q_PROPERTY(bool hasSignal READ hasSignal NOTIFY hasSignalChanged)
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)

public:
    static constexpr float kEasing = 0.25f;

    explicit StereoScope(QObject* parent = nullptr);

    /// Drops what waits in the engine's scope ring (no stale picture), arms the tap and
    /// starts a worker; nothing while running or without an engine.
    void start(const std::shared_ptr<AnalysisEngine>& engine);
    /// Stops the worker, disarms the tap (if the stage still exists) and empties the
    /// display. Nothing while stopped.
    void stop();
    /// Folds one frame into the display.
    void apply(const ScopeFrame& frame);

    const std::vector<ScopePoint>& points() const { return points_; }
    float correlation() const { return correlation_; }
    bool hasSignal() const { return hasSignal_; }
    bool isRunning() const { return isRunning_; }

Q_SIGNALS:
    void pointsChanged();
    void correlationChanged();
    void hasSignalChanged();
    void isRunningChanged();

private:
    void setPoints(std::vector<ScopePoint> points);
    void setCorrelation(float value, bool always);
    void setHasSignal(bool value);
    void setRunning(bool running);

    std::vector<ScopePoint> points_;
    float correlation_ = 0.0f;
    bool hasSignal_ = false;
    bool isRunning_ = false;

    std::weak_ptr<VolumeEffect> volume_;
    detail::WorkerRun<detail::ScopeWorker> run_; ///< last: stopped before the fields go
};

} // namespace tavrin
