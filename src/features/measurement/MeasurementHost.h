#pragma once

#include "engine/realtime/EngineInputSource.h"

#include <memory>

namespace tavrin {

/// What a measurement asks of the engine and of the application state around it: the
/// one place the session reaches them. The application state implements it over its
/// AudioEngine (status, chain format, ownership of the user's audio, reroute with the
/// reason "inputSourceChanged") and its own compare switch and playback-source slot.
///
/// Threading: main thread only.
class MeasurementHost {
public:
    virtual ~MeasurementHost() = default;

    virtual bool isEngineRunning() const = 0;
    /// The engine has taken the user's audio over, so a reroute rebuilds its bridge.
    virtual bool engineOwnsUserAudio() const = 0;
    /// The chain's sample rate in Hz.
    virtual double chainSampleRate() const = 0;
    /// The A/B compare: while on, the engine plays its input without the user's processing.
    virtual bool isComparing() const = 0;
    virtual void setComparing(bool comparing) = 0;
    /// While set, the engine's input factory hands out this source instead of its
    /// ordinary capture leg; nullptr withdraws it.
    virtual void setMeasurementPlaybackSource(std::shared_ptr<EngineInputSource> source) = 0;
    /// Rebuilds the engine's bridge because its input source changed.
    virtual void rerouteForInputSourceChange() = 0;
};

} // namespace tavrin
