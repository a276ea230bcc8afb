#pragma once

#include "state/SeparateLREQState.h"

#include <QObject>
#include <QUuid>
#include <vector>

namespace tavrin::pages::equalizer {

/// What the per-channel equalizer page reads and commands: the per-channel section and
/// its commands (each clamps the bands and the preamp, writes both channels while they
/// are linked, reaches the engine and is saved on the other side), the engine's state,
/// the chain's rate and the live spectrum. [main thread]
class SeparateLRControl : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual const SeparateLREQState& separateLR() const = 0;
    virtual bool isEngineRunning() const = 0;
    virtual bool isProcessingEnabled() const = 0;
    /// Hz; 0 or less when the engine has none yet.
    virtual double sampleRate() const = 0;

    virtual void setSeparateLRChannel(SeparateLRChannel channel, std::vector<ParametricBand> bands,
                                      double preampDB) = 0;
    virtual void setSeparateLREnabled(bool enabled) = 0;
    virtual void setSeparateLRLinked(bool linked) = 0;
    virtual void resetSeparateLR() = 0;
    virtual void setSeparateLRPreamp(double preampDB, SeparateLRChannel channel) = 0;
    virtual void updateSeparateLRBand(const ParametricBand& band, SeparateLRChannel channel) = 0;
    virtual void removeSeparateLRBand(const QUuid& id, SeparateLRChannel channel) = 0;
    virtual void setSeparateLRBandEnabled(bool enabled, const QUuid& id,
                                          SeparateLRChannel channel) = 0;
    virtual void setSeparateLRBandSoloed(bool soloed, const QUuid& id,
                                         SeparateLRChannel channel) = 0;
    virtual void enableProcessing() = 0;

    virtual std::vector<float> spectrumLevels() const = 0;
    virtual std::vector<float> spectrumPostLevels() const = 0;
    virtual bool isSpectrumRunning() const = 0;
    /// While true the page holds exactly one spectrum viewer registration.
    virtual void setSpectrumViewing(bool viewing) = 0;

Q_SIGNALS:
    /// The section or the engine's state changed.
    void changed();
    void spectrumChanged();
};

} // namespace tavrin::pages::equalizer
