/*
 * Edits the equalizer state by copying eq_, changing the copy and handing it to setEQ, so eq_ is
 * not written directly here. The basic, advanced and expert curves sit side by side in one EQState
 * and `mode` picks the one in use, which lets a curve survive while another mode is active. The
 * gain and preamp setters refuse non-finite input, clamp, and compare with the stored value before
 * storing. The A/B commands keep the active slot's state in eq_ and the other slot's in
 * eqAB_.inactive.
 */
#include "appstate/AppState.h"
#include "engine/dsp/Clamp.h"

#include <algorithm>
#include <cmath>

namespace tavrin {

namespace {
// Bounds basic and advanced band gains and the expert preamp; the advanced preamp and the tilt
// have the tighter limits below.
constexpr double kGainLimitDB = 24.0;
constexpr double kAdvancedPreampLimitDB = 12.0;
constexpr double kTiltLimitDB = 6.0;
// Seeding a mode from another samples the old curve at this rate, whatever the engine's.
constexpr double kSeedSampleRate = 48000.0;

// std::clamp lets NaN through, because its comparisons are all false, so the setters test
// std::isfinite before coming here.
double clampGain(double gainDB) {
    return std::clamp(gainDB, -kGainLimitDB, kGainLimitDB);
}

// The comparison with zero is exact: a gain of 0.1 dB already counts as a curve worth keeping.
bool isFlat(const BasicEQParams& basic) {
    return basic.bassDB == 0.0 && basic.midsDB == 0.0 && basic.trebleDB == 0.0;
}
bool isFlat(const AdvancedEQParams& advanced) {
    return advanced.preampDB == 0.0 && std::all_of(advanced.gainsDB.begin(), advanced.gainsDB.end(),
                                                   [](double g) { return g == 0.0; });
}
// The presence of a band is enough to make the curve not flat, even if that band's gain is zero.
bool isFlat(const ExpertEQParams& expert) {
    return expert.bands.empty() && expert.preampDB == 0.0;
}

/// The old mode's curve at one frequency, preamp included.
double seedResponseDB(const EQState& eq, double frequency) {
    // Only setEQMode calls this, for a switch to basic. The old mode is then expert or advanced,
    // so the fall-through below handles advanced.
    if (eq.mode == EQMode::expert)
        return ExpertEQParams::magnitudeDB(eq.expert.bands, frequency, kSeedSampleRate,
                                           eq.expert.preampDB);
    return AdvancedEQParams::magnitudeDB(eq.advanced.gainsDB, frequency, kSeedSampleRate,
                                         eq.advanced.preampDB);
}
} // namespace

// The member pointer chooses which EQState field to compare and replace; an equal value returns
// before setEQ is reached.
template <class Field>
void AppState::setEQField(Field EQState::*field, Field value) {
    if (eq_.*field == value)
        return;
    EQState next = eq_;
    next.*field = std::move(value);
    setEQ(std::move(next));
}

void AppState::setEQBypassed(bool bypassed) {
    setEQField(&EQState::isBypassed, bypassed);
}

// Reads the curve being left from eq_, which still holds the old mode, and writes only to `next`.
// A target curve that is not flat is kept as it was.
void AppState::setEQMode(EQMode mode) {
    if (eq_.mode == mode)
        return;
    EQState next = eq_;
    next.mode = mode;
    // A target curve still at its default takes the sound of the one being left.
    switch (mode) {
    case EQMode::basic:
        if (isFlat(eq_.basic)) {
            // Three samples stand in for the whole old curve, so detail between these frequencies
            // is lost. A reading of +30 dB is stored as 24.
            next.basic.bassDB = clampGain(seedResponseDB(eq_, BasicEQParams::bassCornerHz));
            next.basic.midsDB = clampGain(seedResponseDB(eq_, BasicEQParams::midsCenterHz));
            next.basic.trebleDB = clampGain(seedResponseDB(eq_, BasicEQParams::trebleCornerHz));
        }
        break;
    case EQMode::advanced:
        if (isFlat(eq_.advanced)) {
            if (eq_.mode == EQMode::expert) {
                next.advanced = AdvancedEQParams::seededFromExpert(eq_.expert, kSeedSampleRate);
            } else {
                // The source can only be basic here, since an unchanged mode returned early. Its
                // curve is read at each advanced centre frequency; the preamp needs no seeding
                // because isFlat has shown it to be zero.
                const std::vector<double> centres(AdvancedEQParams::centerFrequencies.begin(),
                                                  AdvancedEQParams::centerFrequencies.end());
                next.advanced.gainsDB = AdvancedEQParams::normalizedGains(
                    eq_.basicMagnitudesDB(centres, kSeedSampleRate));
            }
        }
        break;
    case EQMode::expert:
        // The same reasoning applies: a source other than advanced must be basic.
        if (isFlat(eq_.expert))
            next.expert = eq_.mode == EQMode::advanced ? eq_.expertParamsFromAdvanced()
                                                       : eq_.expertParamsFromBasic();
        break;
    }
    setEQ(std::move(next));
}

void AppState::setEQPhaseMode(EQPhaseMode mode) {
    setEQField(&EQState::phaseMode, mode);
}

void AppState::setMatchLoudness(bool on) {
    setEQField(&EQState::matchLoudness, on);
}

void AppState::setHeadroomGuard(bool on) {
    setEQField(&EQState::headroomGuard, on);
}

// Band 0 is bass, 1 is mids and any higher number is treble; negative numbers are ignored. For
// example, 30 dB on band 1 stores 24 in midsDB.
void AppState::setBasicGain(double gainDB, int band) {
    if (!std::isfinite(gainDB) || band < 0)
        return;
    const double gain = clampGain(gainDB);
    EQState next = eq_;
    // A reference into `next`, so the assignment below changes the copy that goes to setEQ.
    double& field = band == 0   ? next.basic.bassDB
                    : band == 1 ? next.basic.midsDB
                                : next.basic.trebleDB;
    if (field == gain)
        return;
    field = gain;
    setEQ(std::move(next));
}

void AppState::setAdvancedGain(double gainDB, int index) {
    if (!std::isfinite(gainDB) || index < 0 || index >= int(AdvancedEQParams::bandCount))
        return;
    EQState next = eq_;
    // Normalized before indexing, so that the index checked against bandCount is used on the
    // normalized list and not on the list as stored.
    next.advanced.gainsDB = AdvancedEQParams::normalizedGains(next.advanced.gainsDB);
    const double gain = clampGain(gainDB);
    // Leaving here also discards the normalized copy; the stored gains stay as they were.
    if (next.advanced.gainsDB[std::size_t(index)] == gain)
        return;
    next.advanced.gainsDB[std::size_t(index)] = gain;
    setEQ(std::move(next));
}

void AppState::setAdvancedPreamp(double preampDB) {
    if (!std::isfinite(preampDB))
        return;
    // Clamped before the comparison, so asking for 20 dB when 12 is already stored changes
    // nothing.
    const double preamp = std::clamp(preampDB, -kAdvancedPreampLimitDB, kAdvancedPreampLimitDB);
    if (eq_.advanced.preampDB == preamp)
        return;
    EQState next = eq_;
    next.advanced.preampDB = preamp;
    setEQ(std::move(next));
}

void AppState::setExpertPreamp(double preampDB) {
    if (!std::isfinite(preampDB))
        return;
    const double preamp = clampGain(preampDB);
    if (eq_.expert.preampDB == preamp)
        return;
    EQState next = eq_;
    next.expert.preampDB = preamp;
    // A preamp change also brings the stored bands back into range, in the same store.
    next.expert.bands = ExpertEQParams::clampedBands(next.expert.bands);
    setEQ(std::move(next));
}

void AppState::setPreferenceTilt(double bassDB, double trebleDB) {
    if (!std::isfinite(bassDB) || !std::isfinite(trebleDB))
        return;
    const double bass = std::clamp(bassDB, -kTiltLimitDB, kTiltLimitDB);
    const double treble = std::clamp(trebleDB, -kTiltLimitDB, kTiltLimitDB);
    if (eq_.tiltBassDB == bass && eq_.tiltTrebleDB == treble)
        return;
    EQState next = eq_;
    next.tiltBassDB = bass;
    next.tiltTrebleDB = treble;
    // Raised only around setEQ, so code that runs inside that call can tell a tilt adjustment from
    // other equalizer changes. The early returns above must stay ahead of it.
    isAdjustingEQPreference_ = true;
    setEQ(std::move(next));
    isAdjustingEQPreference_ = false;
}

void AppState::setExpertBands(std::vector<ParametricBand> bands) {
    EQState next = eq_;
    next.expert.bands = ExpertEQParams::clampedBands(std::move(bands));
    next.expert.preampDB = ExpertEQParams::clampedPreampDB(eq_.expert.preampDB);
    // Compared after clamping, so a request that clamps to the stored bands and preamp is not a
    // change.
    if (next.expert == eq_.expert)
        return;
    setEQ(std::move(next));
}

// Replaces the whole band whose id matches, keeping its place in the list; an unknown id does
// nothing.
void AppState::updateExpertBand(const ParametricBand& band) {
    std::vector<ParametricBand> bands = eq_.expert.bands;
    const auto it = std::find_if(bands.begin(), bands.end(),
                                 [&](const ParametricBand& b) { return b.id == band.id; });
    if (it == bands.end())
        return;
    *it = band;
    setExpertBands(std::move(bands));
}

void AppState::removeExpertBand(const QUuid& id) {
    std::vector<ParametricBand> bands = eq_.expert.bands;
    // std::erase_if returns how many bands it removed, so zero means the id was not found and
    // nothing is stored.
    if (std::erase_if(bands, [&](const ParametricBand& b) { return b.id == id; }) == 0)
        return;
    setExpertBands(std::move(bands));
}

// `edit` changes the band it is given and returns whether anything differs. The result goes
// through updateExpertBand, and so through the clamping in setExpertBands.
template <class Edit>
void AppState::editExpertBand(const QUuid& id, Edit&& edit) {
    if (const auto band = editedBand(eq_.expert.bands, id, edit))
        updateExpertBand(*band);
}

void AppState::setExpertBandEnabled(bool enabled, const QUuid& id) {
    // std::exchange writes the new value and returns the old one, so the comparison reports a
    // change: enabling an already enabled band yields false.
    editExpertBand(
        id, [&](ParametricBand& b) { return std::exchange(b.isEnabled, enabled) != enabled; });
}

void AppState::setExpertBandSoloed(bool soloed, const QUuid& id) {
    editExpertBand(id,
                   [&](ParametricBand& b) { return std::exchange(b.isSoloed, soloed) != soloed; });
}

void AppState::setExpertBandDynamic(bool dynamic, const QUuid& id) {
    editExpertBand(
        id, [&](ParametricBand& b) { return std::exchange(b.isDynamic, dynamic) != dynamic; });
}

void AppState::setExpertBandDynamicThreshold(double thresholdDB, const QUuid& id) {
    if (!std::isfinite(thresholdDB))
        return;
    // Clamped outside the edit, so pushing further past a limit compares equal to the stored
    // limit.
    const double threshold =
        std::clamp(thresholdDB, ParametricBand::minThresholdDB, ParametricBand::maxThresholdDB);
    editExpertBand(id, [&](ParametricBand& b) {
        return std::exchange(b.dynThresholdDB, threshold) != threshold;
    });
}

// Resets only the curve of the active mode; the other two curves, the tilt and the bypass flag
// remain. A flat curve returns without a store.
void AppState::resetEQ() {
    EQState next = eq_;
    switch (eq_.mode) {
    case EQMode::basic:
        if (isFlat(eq_.basic))
            return;
        next.basic = BasicEQParams{};
        break;
    case EQMode::advanced:
        if (isFlat(eq_.advanced))
            return;
        next.advanced = AdvancedEQParams{};
        break;
    case EQMode::expert:
        if (isFlat(eq_.expert))
            return;
        next.expert = ExpertEQParams::flat();
        break;
    }
    setEQ(std::move(next));
}

// Works whichever mode is active, unlike resetEQ, and leaves the mode alone.
void AppState::resetAdvancedEQ() {
    if (isFlat(eq_.advanced))
        return;
    EQState next = eq_;
    next.advanced = AdvancedEQParams{};
    setEQ(std::move(next));
}

void AppState::resetExpertEQ() {
    if (isFlat(eq_.expert))
        return;
    EQState next = eq_;
    next.expert = ExpertEQParams::flat();
    setEQ(std::move(next));
}

// Also switches to advanced mode. There is no comparison here, so setEQ is called even for an
// identical curve.
void AppState::applyAdvancedCurve(const std::vector<double>& gainsDB,
                                  std::optional<double> preampDB) {
    EQState next = eq_;
    next.mode = EQMode::advanced;
    next.advanced.gainsDB = AdvancedEQParams::normalizedGains(gainsDB);
    // A missing or non-finite preamp falls back to the stored one: with -3 dB stored and no
    // argument, -3 goes on to be clamped.
    const double preamp = preampDB && std::isfinite(*preampDB) ? *preampDB : eq_.advanced.preampDB;
    next.advanced.preampDB = AdvancedEQParams::clampedPreampDB(preamp);
    setEQ(std::move(next));
}

void AppState::selectABSlot(EQABState::Slot slot) {
    if (eqAB_.activeSlot == slot)
        return;
    // The switch is an undo step of its own, grouped with the equalizer change below.
    eqUndoCoalescer_.closeBurst();
    // Captures eqAB_ by value before it changes below, since undo has to bring back the old slot
    // and its contents.
    registerEQUndoStep([previous = eqAB_](AppState& app) { app.restoreEQAB(previous); });
    // Must be read before setEQAB replaces the inactive state. A slot that was never filled starts
    // as a copy of the current equalizer. With X in use and Y stored, the switch leaves Y in eq_
    // and X in `inactive`.
    EQState incoming = eqAB_.inactive.value_or(eq_);
    EQABState next = eqAB_;
    next.activeSlot = slot;
    next.inactive = eq_;
    setEQAB(std::move(next));
    setEQ(std::move(incoming));
    // Closed again so that the next edit does not join the switch's undo step.
    eqUndoCoalescer_.closeBurst();
}

void AppState::restoreEQAB(const EQABState& snapshot) {
    // Registers the present state before overwriting it, so running the restore can itself be
    // reversed. Only eqAB_ is put back here.
    registerEQUndoStep([current = eqAB_](AppState& app) { app.restoreEQAB(current); });
    setEQAB(snapshot);
}

// Overwrites whatever the other slot held; the active slot and eq_ do not change.
void AppState::copyEQToOtherSlot() {
    EQABState next = eqAB_;
    next.inactive = eq_;
    setEQAB(std::move(next));
}

double AppState::eqResponseDB(double frequency, double sampleRate) const {
    // The correction is computed first because it still counts when the equalizer is bypassed.
    const double correction = correctionResponseDB(frequency, sampleRate);
    if (eq_.isBypassed)
        return correction;
    switch (eq_.mode) {
    case EQMode::basic:
        return correction + BasicEQParams::magnitudeDB(frequency, sampleRate, eq_.basic.bassDB,
                                                       eq_.basic.midsDB, eq_.basic.trebleDB);
    case EQMode::advanced:
        return correction + AdvancedEQParams::magnitudeDB(eq_.advanced.gainsDB, frequency,
                                                          sampleRate, eq_.advanced.preampDB);
    // Expert leaves the switch and uses the return below, which gives the function a result on
    // every path.
    case EQMode::expert:
        break;
    }
    return correction + ExpertEQParams::magnitudeDB(eq_.expert.bands, frequency, sampleRate,
                                                    eq_.expert.preampDB);
}

} // namespace tavrin
