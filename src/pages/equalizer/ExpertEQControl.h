#pragma once

#include "pages/equalizer/BasicEQControl.h"
#include "state/ParametricBand.h"

#include <QUuid>
#include <optional>
#include <vector>

namespace tavrin::pages::equalizer {

/// What the expert equalizer page reads and commands beyond the console: the parametric
/// curve's commands, the chain's sample rate, the live spectrum it draws behind the
/// curve and the gesture bracket that makes one drag one undo step. Each command clamps
/// (at most 24 bands, each within the band limits), stores, reaches the engine and is
/// saved on the other side. [main thread]
class ExpertEQControl : public BasicEQControl {
    Q_OBJECT

public:
    using BasicEQControl::BasicEQControl;

    /// The chain's sample rate in Hz; 0 or less when the engine has none yet.
    virtual double sampleRate() const = 0;

    virtual void setExpertBands(std::vector<ParametricBand> bands) = 0;
    virtual void updateExpertBand(const ParametricBand& band) = 0;
    /// Appends a band (clamped); none once 24 bands are stored.
    virtual std::optional<ParametricBand> addExpertBand(FilterType type, double frequency,
                                                        double gainDB, double q) = 0;
    virtual void removeExpertBand(const QUuid& id) = 0;
    virtual void setExpertBandEnabled(bool enabled, const QUuid& id) = 0;
    virtual void setExpertBandSoloed(bool soloed, const QUuid& id) = 0;
    virtual void setExpertBandDynamic(bool dynamic, const QUuid& id) = 0;
    virtual void setExpertBandThreshold(double thresholdDB, const QUuid& id) = 0;
    virtual void setExpertPreamp(double preampDB) = 0;
    virtual void resetExpertEQ() = 0;
    /// Stores the whole equalizer in one change (one engine push, one undo step).
    virtual void setEQ(EQState eq) = 0;
    /// Every edit between the two is one undo step.
    virtual void beginGesture() = 0;
    virtual void endGesture() = 0;
    /// Asks the main window for the headphone corrections.
    virtual void showHeadphones() = 0;

    /// The live spectrum entering and leaving the equalizer (56 levels 0…1 each) and
    /// whether the analyser runs; `spectrumChanged` follows them.
    virtual std::vector<float> spectrumLevels() const = 0;
    virtual std::vector<float> spectrumPostLevels() const = 0;
    virtual bool isSpectrumRunning() const = 0;
    /// Whether a graph shows the spectrum now: while true the page holds exactly one
    /// viewer registration with the analysis hub.
    virtual void setSpectrumViewing(bool viewing) = 0;

Q_SIGNALS:
    void spectrumChanged();
};

} // namespace tavrin::pages::equalizer
