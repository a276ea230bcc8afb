#pragma once

#include "appstate/ControllerHost.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/undo/UndoManager.h"
#include "state/CorrectionState.h"
#include "state/EQABState.h"
#include "state/EQState.h"
#include "state/UndoSnapshotCoalescer.h"

#include <QObject>
#include <QPointer>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tavrin {

class AudioEngine;
struct PersistedState;

/// The equalizer: its persisted curve and A/B record, the commands on them, the curves
/// derived from them (the heard response, the match-loudness and headroom trims), their
/// undo steps, and the linear-phase filter rendered from them. Every change of the curve
/// is pushed into the engine's equalizer stage and schedules a save through the host.
///
/// The correction layer is read, not owned: the caller hands a record that outlives the
/// controller and calls correctionChanged() after changing it.
///
/// Threading: [main thread] everything, except renderLinearPhaseFIR() (any thread).
class EqualizerController final : public QObject {
    Q_OBJECT
    Q_PROPERTY(tavrin::EQState eq READ eq WRITE setEQ NOTIFY eqChanged)
    Q_PROPERTY(tavrin::EQABState eqAB READ eqAB WRITE setEQAB NOTIFY eqABChanged)
    Q_PROPERTY(bool isLinearPhaseHandoverPending READ isLinearPhaseHandoverPending NOTIFY
                   linearPhaseHandoverWorkChanged)

public:
    static constexpr platform::dispatch::Seconds kEQUndoQuietPeriod{0.7};

    EqualizerController(AudioEngine& engine, ControllerHost& host,
                        const CorrectionState& correction, QObject* parent = nullptr);
    ~EqualizerController() override;

    /// Takes the saved sections without pushing or saving (the launch pushes later).
    void load(const PersistedState& saved);
    /// Writes this controller's sections into a snapshot being saved.
    void save(PersistedState& snapshot) const;

    // --- Persisted sections --------------------------------------------------------------
    const EQState& eq() const { return eq_; }
    /// Stores the whole equalizer; a real change registers an undo step, reaches the
    /// engine and is saved.
    void setEQ(EQState value);
    const EQABState& eqAB() const { return eqAB_; }
    void setEQAB(EQABState value);

    // --- Commands --------------------------------------------------------------------------
    // Each builds the whole new equalizer and stores it through setEQ(); a non-finite
    // number or a negative band index is ignored, other numbers are clamped.
    void setEQBypassed(bool bypassed);
    void setEQMode(EQMode mode);
    void setEQPhaseMode(EQPhaseMode mode);
    void setMatchLoudness(bool on);
    void setHeadroomGuard(bool on);
    /// Band 0 bass, 1 mids, 2 and above treble; −24…+24 dB.
    void setBasicGain(double gainDB, int band);
    /// Bands 0…9; −24…+24 dB.
    void setAdvancedGain(double gainDB, int index);
    void setAdvancedPreamp(double preampDB);
    void setExpertPreamp(double preampDB);
    /// −6…+6 dB each; keeps the applied headphone correction's mark.
    void setPreferenceTilt(double bassDB, double trebleDB);
    /// At most 24 bands, each clamped; the stored preamp is kept (clamped).
    void setExpertBands(std::vector<ParametricBand> bands);
    void updateExpertBand(const ParametricBand& band);
    /// Appends a new band (fresh id, Q as its bandwidth, enabled, not soloed, not dynamic,
    /// no colour) with the frequency, gain and Q clamped, and returns it; none, and no
    /// change, once 24 bands are stored or when a number is not finite.
    std::optional<ParametricBand> addExpertBand(FilterType type, double frequency, double gainDB,
                                                double q);
    void removeExpertBand(const QUuid& id);
    void setExpertBandEnabled(bool enabled, const QUuid& id);
    void setExpertBandSoloed(bool soloed, const QUuid& id);
    void setExpertBandDynamic(bool dynamic, const QUuid& id);
    void setExpertBandDynamicThreshold(double thresholdDB, const QUuid& id);
    /// Resets the current mode's curve.
    void resetEQ();
    void resetAdvancedEQ();
    void resetExpertEQ();
    /// Switches to the advanced mode with these gains (ten, clamped) and preamp (the
    /// stored one when absent).
    void applyAdvancedCurve(const std::vector<double>& gainsDB, std::optional<double> preampDB);
    /// An imported curve, in one change: the equalizer that takes it becomes the one heard
    /// (its mode, and the bypass off), so an import is never silent.
    void importAdvancedCurve(const std::vector<double>& gainsDB, double preampDB);
    void importExpertCurve(const ExpertEQParams& params);
    void selectABSlot(EQABState::Slot slot);
    void copyEQToOtherSlot();

    // --- Derived curves --------------------------------------------------------------------
    /// The correction layer plus the live equalizer at one frequency, in dB.
    double eqResponseDB(double frequency, double sampleRate) const;
    /// The curve of the current equalizer mode, in dB over frequency in Hz.
    std::function<double(double)> eqModeResponse(double sampleRate) const;
    /// The correction layer (when on) plus the current mode's curve (unless bypassed).
    std::function<double(double)> combinedResponse(double sampleRate) const;
    double correctionResponseDB(double frequency, double sampleRate) const;
    /// The trim that keeps the mean power of the heard curve at unity, −12…+12 dB; 0
    /// while match loudness is off.
    double matchLoudnessTrimDB() const;
    /// The highest gain of the heard curve plus the tilt shelves; 0 when not finite.
    double peakGainDB() const;
    /// The equalizer stage's output trim: the match trim, held under the peak while the
    /// headroom guard is on.
    double equalizerOutputTrimDB() const;

    // --- Engine ----------------------------------------------------------------------------
    /// Pushes the whole equalizer into the engine's stage (bypassed while comparing).
    void apply();
    /// The correction layer changed: the output trim and a linear-phase filter follow.
    void correctionChanged();
    /// The engine changed output device or chain rate: the rate-dependent tone and trim
    /// are pushed again and a linear-phase filter is rendered again, later than usual.
    void engineChurned();

    // --- Undo ------------------------------------------------------------------------------
    /// The main window's undo manager (held weakly); none: no undo steps are recorded.
    void setUndoManager(platform::undo::UndoManager* manager) { undoManager_ = manager; }
    platform::undo::UndoManager* undoManager() const { return undoManager_.data(); }
    const UndoSnapshotCoalescer<EQState>& eqUndoCoalescer() const { return eqUndoCoalescer_; }
    /// Ends the open equalizer burst without registering anything.
    void discardEQUndoBaseline();
    /// Restores an equalizer undo step and registers its redo.
    void restoreEQ(const EQState& snapshot);
    /// Restores an A/B record and registers its redo.
    void restoreEQAB(const EQABState& snapshot);
    /// A continuous gesture (a drag on a graph) begins: every edit until endEQGesture()
    /// is one undo step, however long the hand rests in between.
    void beginEQGesture();
    void endEQGesture();
    bool isInEQGesture() const { return gesture_.has_value(); }

    // --- Linear phase ----------------------------------------------------------------------
    // A debounced render off the main thread, then a hand-over once the filter's
    // convolution is warm (forced after a second).
    static constexpr int kLinearPhaseTaps = 4097;
    static constexpr platform::dispatch::Seconds kLinearPhaseDelay{0.15};
    static constexpr platform::dispatch::Seconds kLinearPhaseDelayAfterChurn{0.9};
    static constexpr double kLinearPhaseChurnWindow = 1.5;
    static constexpr double kLinearPhaseHandoverDeadline = 1.0;
    static constexpr platform::dispatch::Seconds kLinearPhaseHandoverRetry{0.01};
    enum class RenderPriority { userInitiated, utility };
    struct LinearPhaseRenderRequest {
        EQState eq;
        /// The correction curve when the layer is on, else flat.
        ExpertEQParams correction;
        bool isEQBypassed = false;
        double sampleRate = 48000.0;
        int generation = 0;
        RenderPriority priority = RenderPriority::userInitiated;
    };
    /// Cancels a pending render and schedules a new one (later after engine churn).
    void scheduleLinearPhaseRender();
    void startLinearPhaseRender(LinearPhaseRenderRequest request);
    /// The filter taps for a request: correction plus equalizer (the latter left out
    /// when bypassed). Pure; any thread.
    static std::vector<float> renderLinearPhaseFIR(const LinearPhaseRenderRequest& request);
    /// Drops stale taps; else loads them into the equalizer stage and hands over.
    void installLinearPhaseFIR(std::vector<float> taps, const LinearPhaseRenderRequest& request);
    /// Switches to the filter when it is warm, retrying every 10 ms until `deadline`
    /// (main-queue time; none: one second from now), then forces the switch.
    void scheduleLinearPhaseHandover(std::optional<double> deadline);
    int linearPhaseRenderGeneration() const { return linearPhaseRenderGeneration_; }
    bool hasPendingLinearPhaseRender() const;
    bool isLinearPhaseHandoverPending() const;
    /// Waits until every render handed to the worker has finished (its result is then
    /// posted to the main queue).
    void drainLinearPhaseRenders();
    /// When the engine last changed output device or chain rate (main-queue time);
    /// none before the first change.
    std::optional<double> lastEngineChurnUptime() const { return lastEngineChurnUptime_; }
    void noteEngineChurn();

Q_SIGNALS:
    void eqChanged();
    void eqABChanged();
    void linearPhaseHandoverWorkChanged();
    /// The curve changed by an edit other than the preference tilt, after it reached the
    /// engine: whatever the curve was known as (an applied headphone correction) no
    /// longer describes it.
    void curveEdited();

private:
    void onEqChanged(const EQState& previous);
    void onEqABChanged(const EQABState& previous);
    void registerEQUndo(const EQState& previous);
    /// Registers an "Equalizer Change" undo step when an undo manager is set.
    void registerEQUndoStep(std::function<void(EqualizerController&)> restore);
    void applyEQOutputTrim();
    /// The equalizer's system tone and output trim, which depend on the chain rate.
    void repushSystemToneAndTrim();
    template <class Field>
    void setEQField(Field EQState::* field, Field value);
    template <class Edit>
    void editExpertBand(const QUuid& id, Edit&& edit);
    static std::function<double(double)> modeResponse(const EQState& eq, double sampleRate);
    void setLinearPhaseHandoverWork(std::optional<platform::dispatch::CancelHandle> work);
    void cancelLinearPhaseRender();

    AudioEngine& engine_;
    ControllerHost& host_;
    const CorrectionState& correction_;

    EQState eq_{};
    EQABState eqAB_{};
    bool isAdjustingEQPreference_ = false;
    bool isRestoringEQUndo_ = false;
    /// While a gesture is open: whether its undo step is registered yet.
    std::optional<bool> gesture_;
    QPointer<platform::undo::UndoManager> undoManager_;
    UndoSnapshotCoalescer<EQState> eqUndoCoalescer_{kEQUndoQuietPeriod};

    std::optional<platform::dispatch::CancelHandle> linearPhaseRenderWork_;
    int linearPhaseRenderGeneration_ = 0;
    std::optional<platform::dispatch::CancelHandle> linearPhaseHandoverWork_;
    std::optional<double> lastEngineChurnUptime_;
    // Last: its destructor waits for a render under way; renders touch nothing here.
    std::unique_ptr<platform::dispatch::SerialQueue> linearPhaseRenderQueue_;
};

} // namespace tavrin
