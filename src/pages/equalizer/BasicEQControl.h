#pragma once

#include "engine/effects/EQMode.h"
#include "engine/effects/EQPhaseMode.h"
#include "state/EQABState.h"
#include "state/EQState.h"

#include <QObject>

namespace tavrin::pages::equalizer {

/// What the basic equalizer page reads of the equalizer and the commands it gives: the
/// narrow face of the equalizer domain the page depends on. Each command clamps, stores,
/// reaches the engine and is saved on the other side; `changed` follows any of the
/// values read here. [main thread]
class BasicEQControl : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual const EQState& eq() const = 0;
    virtual EQABState::Slot activeABSlot() const = 0;
    /// The loudness-match trim (0 when matching is off) and the curve's peak gain, in dB.
    virtual double matchLoudnessTrimDB() const = 0;
    virtual double peakGainDB() const = 0;
    virtual bool isEngineRunning() const = 0;
    virtual bool isLinearPhaseActive() const = 0;
    /// The linear-phase latency of the equalizer stage, in milliseconds.
    virtual double linearPhaseLatencyMs() const = 0;
    /// Whether Tavrin processes audio at all (the master switch).
    virtual bool isProcessingEnabled() const = 0;

    /// Band 0 bass, 1 mids, 2 treble.
    virtual void setBasicGain(double gainDB, int band) = 0;
    /// Sets the current mode's curve flat.
    virtual void resetEQ() = 0;
    virtual void setEQBypassed(bool bypassed) = 0;
    virtual void setEQMode(EQMode mode) = 0;
    virtual void setMatchLoudness(bool on) = 0;
    virtual void setHeadroomGuard(bool on) = 0;
    virtual void setEQPhaseMode(EQPhaseMode mode) = 0;
    virtual void selectABSlot(EQABState::Slot slot) = 0;
    virtual void copyEQToOtherSlot() = 0;
    virtual void enableProcessing() = 0;

Q_SIGNALS:
    void changed();
};

} // namespace tavrin::pages::equalizer
