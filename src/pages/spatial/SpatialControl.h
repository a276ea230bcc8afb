#pragma once

#include "state/CrossfeedProfile.h"
#include "state/PersistedState.h"

#include <QObject>

namespace tavrin::pages::spatial {

/// What the spatial page reads of the effects domain and the commands it gives: the
/// room, crossfeed, crosstalk cancellation and stereo tools sections of the effects
/// controller, and the engine's running state. `changed` follows all of them.
/// [main thread]
class SpatialControl : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual const SpatialState& spatial() const = 0;
    virtual const CrossfeedState& crossfeed() const = 0;
    virtual const SpeakerXTCState& speakerXTC() const = 0;
    virtual const StereoToolsState& stereoTools() const = 0;
    virtual bool isEngineRunning() const = 0;
    virtual bool isProcessingEnabled() const = 0;

    virtual void setSpatialEnabled(bool enabled) = 0;
    virtual void setSpatialIntensity(double intensity) = 0;
    virtual void selectSpatialEnvironment(SpatialEnvironment environment) = 0;
    virtual void setCrossfeedEnabled(bool enabled) = 0;
    virtual void setCrossfeedProfile(CrossfeedProfile profile) = 0;
    virtual void setCrossfeed(const CrossfeedState& crossfeed) = 0;
    virtual void setSpeakerXTCEnabled(bool enabled) = 0;
    virtual void setSpeakerXTCStrength(double strength) = 0;
    virtual void setSpeakerGeometry(double spanMeters, double distanceMeters) = 0;
    virtual void setStereoInvert(bool left, bool right) = 0;
    virtual void setStereoTools(const StereoToolsState& stereoTools) = 0;
    virtual void setStereoWidth(double width) = 0;
    virtual void setStereoDelayMs(double delayMs) = 0;
    virtual void enableProcessing() = 0;

Q_SIGNALS:
    void changed();
};

} // namespace tavrin::pages::spatial
