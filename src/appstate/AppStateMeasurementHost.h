#pragma once

#include "features/measurement/MeasurementHost.h"

#include <QPointer>

namespace tavrin {

class AppState;

/// The application state as a room measurement reaches it: the state's engine, its
/// compare switch and its playback-source slot, which the input choice hands to the
/// engine. Holds the state weakly: once it is gone the engine counts as stopped and
/// every request is dropped.
///
/// Threading: main thread.
class AppStateMeasurementHost final : public MeasurementHost {
public:
    explicit AppStateMeasurementHost(AppState& state)
        : state_(&state) {}

    bool isEngineRunning() const override;
    bool engineOwnsUserAudio() const override;
    double chainSampleRate() const override;
    bool isComparing() const override;
    void setComparing(bool comparing) override;
    void setMeasurementPlaybackSource(std::shared_ptr<EngineInputSource> source) override;
    void rerouteForInputSourceChange() override;

private:
    QPointer<AppState> state_;
};

} // namespace tavrin
