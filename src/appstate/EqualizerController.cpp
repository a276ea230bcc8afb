/*
 * Holds the equalizer settings with their A/B pair and turns each edit into an undo step, an
 * engine update and a scheduled save. Most commands copy the current state, change the copy and
 * hand it to setEQ, whose change handler does the rest; engine update and save are skipped while
 * the host applies external state. The same state yields the response curves used for the output
 * trim and for the linear-phase filter. That filter is requested after a delay on the main queue,
 * designed on a worker queue from a snapshot, and installed back on the main thread if its
 * generation still matches. A retry loop with a deadline then hands playback over to it.
 */
#include "appstate/EqualizerController.h"

#include "appstate/ObservedSetter.h"
#include "audioengine/AudioEngine.h"
#include "engine/dsp/Clamp.h"
#include "engine/dsp/LinearPhaseFIR.h"
#include "engine/effects/EQStage.h"
#include "state/PersistedState.h"

#include <QCoreApplication>
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace tavrin {

EqualizerController::EqualizerController(AudioEngine& engine, ControllerHost& host,
                                         const CorrectionState& correction, QObject* parent)
    : QObject(parent)
    , engine_(engine)
    , host_(host)
    , correction_(correction) {}

EqualizerController::~EqualizerController() = default;

// Assigns the fields directly, so loading emits no signal, registers no undo step and schedules no
// save. The engine does not hear the loaded state until apply() runs.
void EqualizerController::load(const PersistedState& saved) {
    eq_ = saved.eq;
    eqAB_ = saved.eqAB;
}

void EqualizerController::save(PersistedState& snapshot) const {
    snapshot.eq = eq_;
    snapshot.eqAB = eqAB_;
}

// --- Sections ------------------------------------------------------------------------------

void EqualizerController::setEQ(EQState value) {
    // The handler receives the value from before the assignment and reads the new one from eq_.
    assignObserved<SetterKind::section>(
        eq_, std::move(value), [this] { Q_EMIT eqChanged(); },
        [this](const EQState& previous) { onEqChanged(previous); });
}

void EqualizerController::setEQAB(EQABState value) {
    assignObserved<SetterKind::section>(
        eqAB_, std::move(value), [this] { Q_EMIT eqABChanged(); },
        [this](const EQABState& previous) { onEqABChanged(previous); });
}

void EqualizerController::onEqChanged(const EQState& previous) {
    // Assigning an equal state ends here, with no undo step, engine update, curveEdited or save.
    if (previous == eq_)
        return;
    // Called even for external state, because registerEQUndo makes that check itself.
    registerEQUndo(previous);
    if (!host_.isApplyingExternalState())
        apply();
    // Tilt changes arrive with this flag set: they can be undone and heard, but do not count as an
    // edit of the curve.
    if (!isAdjustingEQPreference_)
        Q_EMIT curveEdited();
    if (!host_.isApplyingExternalState())
        host_.scheduleSave();
}

// A slot change by itself does not touch the engine or the undo history. selectABSlot registers
// its own step and reaches the engine through setEQ.
void EqualizerController::onEqABChanged(const EQABState& previous) {
    if (previous == eqAB_ || host_.isApplyingExternalState())
        return;
    host_.scheduleSave();
}

// --- Commands ------------------------------------------------------------------------------

namespace {
constexpr double kGainLimitDB = 24.0;
constexpr double kAdvancedPreampLimitDB = 12.0;
constexpr double kTiltLimitDB = 6.0;
// Seeding a mode from another samples the old curve at this rate, whatever the engine's.
constexpr double kSeedSampleRate = 48000.0;

// std::clamp returns NaN unchanged, so the gain setters test isfinite before they call this.
double clampGain(double gainDB) {
    return std::clamp(gainDB, -kGainLimitDB, kGainLimitDB);
}

// The comparison with zero is exact: a bass gain of 0.1 dB already makes the curve worth keeping.
// setEQMode seeds only flat curves, and the resets return early on them.
bool isFlat(const BasicEQParams& basic) {
    return basic.bassDB == 0.0 && basic.midsDB == 0.0 && basic.trebleDB == 0.0;
}
bool isFlat(const AdvancedEQParams& advanced) {
    // An empty gain list counts as flat too, since all_of is true for an empty range.
    return advanced.preampDB == 0.0 && std::all_of(advanced.gainsDB.begin(), advanced.gainsDB.end(),
                                                   [](double g) { return g == 0.0; });
}
bool isFlat(const ExpertEQParams& expert) {
    // One band at 0 dB is enough to make the curve non-flat, so a mode switch will not overwrite
    // bands that have no audible effect yet.
    return expert.bands.empty() && expert.preampDB == 0.0;
}

/// The old mode's curve at one frequency, preamp included.
double seedResponseDB(const EQState& eq, double frequency) {
    // Used when switching to basic. setEQMode has already returned if the mode is unchanged, so
    // the source is either expert or advanced and the fall-through covers the latter.
    if (eq.mode == EQMode::expert)
        return ExpertEQParams::magnitudeDB(eq.expert.bands, frequency, kSeedSampleRate,
                                           eq.expert.preampDB);
    return AdvancedEQParams::magnitudeDB(eq.advanced.gainsDB, frequency, kSeedSampleRate,
                                         eq.advanced.preampDB);
}
} // namespace

template <class Field>
void EqualizerController::setEQField(Field EQState::* field, Field value) {
    // An unchanged value returns before the whole state is copied.
    if (eq_.*field == value)
        return;
    EQState next = eq_;
    next.*field = std::move(value);
    setEQ(std::move(next));
}

void EqualizerController::setEQBypassed(bool bypassed) {
    setEQField(&EQState::isBypassed, bypassed);
}

void EqualizerController::setEQMode(EQMode mode) {
    if (eq_.mode == mode)
        return;
    // The seeds below read eq_, which still holds the old mode and curves, and write to the copy.
    EQState next = eq_;
    next.mode = mode;
    // A target curve still at its default takes the sound of the one being left.
    switch (mode) {
    case EQMode::basic:
        // A basic curve that is not flat comes back as it was left: with bass at 3 dB, going to
        // expert and back still gives 3 dB.
        if (isFlat(eq_.basic)) {
            // Each control takes the old curve's level at its own frequency, bounded to the gain
            // range. A reading of 30 dB is stored as 24.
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
                // Only basic remains as the source here. Its curve is sampled at the centre of
                // each advanced band, and the preamp stays at the 0 dB the flat test has just
                // established.
                const std::vector<double> centres(AdvancedEQParams::centerFrequencies.begin(),
                                                  AdvancedEQParams::centerFrequencies.end());
                next.advanced.gainsDB = AdvancedEQParams::normalizedGains(
                    eq_.basicMagnitudesDB(centres, kSeedSampleRate));
            }
        }
        break;
    case EQMode::expert:
        if (isFlat(eq_.expert)) {
            if (eq_.mode == EQMode::advanced) {
                EQState::ExpertFromAdvanced seeded = eq_.expertFromAdvanced();
                // Nothing on screen says so yet; the curve drawn is the closest in range.
                if (!seeded.keepsCurve)
                    ControllerHost::log().info(
                        "Expert seeded from Advanced misses the advanced curve by {:.1f} dB: "
                        "the ±24 dB range cannot hold it",
                        seeded.deviationDB);
                next.expert = std::move(seeded.params);
            } else {
                next.expert = eq_.expertParamsFromBasic();
            }
        }
        break;
    }
    // The new mode and the seeded curve go in together, so undo never separates them.
    setEQ(std::move(next));
}

void EqualizerController::setEQPhaseMode(EQPhaseMode mode) {
    setEQField(&EQState::phaseMode, mode);
}

void EqualizerController::setMatchLoudness(bool on) {
    setEQField(&EQState::matchLoudness, on);
}

void EqualizerController::setHeadroomGuard(bool on) {
    setEQField(&EQState::headroomGuard, on);
}

void EqualizerController::setBasicGain(double gainDB, int band) {
    if (!std::isfinite(gainDB) || band < 0)
        return;
    const double gain = clampGain(gainDB);
    EQState next = eq_;
    // Band 0 is bass, 1 is mids, and an index from 2 up reaches treble. The reference points into
    // the copy, so eq_ is untouched until setEQ.
    double& field = band == 0   ? next.basic.bassDB
                    : band == 1 ? next.basic.midsDB
                                : next.basic.trebleDB;
    // Compared after clamping: asking for 30 dB when 24 is stored changes nothing and leaves no
    // undo step.
    if (field == gain)
        return;
    field = gain;
    setEQ(std::move(next));
}

void EqualizerController::setAdvancedGain(double gainDB, int index) {
    if (!std::isfinite(gainDB) || index < 0 || index >= int(AdvancedEQParams::bandCount))
        return;
    EQState next = eq_;
    // The index was checked against bandCount, not against the length of the stored list. Indexing
    // below relies on the normalized list having that many entries.
    next.advanced.gainsDB = AdvancedEQParams::normalizedGains(next.advanced.gainsDB);
    const double gain = clampGain(gainDB);
    if (next.advanced.gainsDB[std::size_t(index)] == gain)
        return;
    next.advanced.gainsDB[std::size_t(index)] = gain;
    setEQ(std::move(next));
}

void EqualizerController::setAdvancedPreamp(double preampDB) {
    if (!std::isfinite(preampDB))
        return;
    // The advanced preamp has a tighter range than the band gains: 20 dB becomes 12.
    const double preamp = std::clamp(preampDB, -kAdvancedPreampLimitDB, kAdvancedPreampLimitDB);
    if (eq_.advanced.preampDB == preamp)
        return;
    EQState next = eq_;
    next.advanced.preampDB = preamp;
    setEQ(std::move(next));
}

void EqualizerController::setExpertPreamp(double preampDB) {
    if (!std::isfinite(preampDB))
        return;
    const double preamp = clampGain(preampDB);
    if (eq_.expert.preampDB == preamp)
        return;
    EQState next = eq_;
    next.expert.preampDB = preamp;
    // The bands are clamped along with a preamp change. When the preamp is unchanged the method
    // has already returned and they stay as they are.
    next.expert.bands = ExpertEQParams::clampedBands(next.expert.bands);
    setEQ(std::move(next));
}

void EqualizerController::setPreferenceTilt(double bassDB, double trebleDB) {
    // One non-finite value drops the whole call, so bass and treble never change by halves.
    if (!std::isfinite(bassDB) || !std::isfinite(trebleDB))
        return;
    const double bass = std::clamp(bassDB, -kTiltLimitDB, kTiltLimitDB);
    const double treble = std::clamp(trebleDB, -kTiltLimitDB, kTiltLimitDB);
    if (eq_.tiltBassDB == bass && eq_.tiltTrebleDB == treble)
        return;
    EQState next = eq_;
    next.tiltBassDB = bass;
    next.tiltTrebleDB = treble;
    // onEqChanged reads this flag while setEQ runs, so it must be raised before the call and
    // lowered after it.
    isAdjustingEQPreference_ = true;
    setEQ(std::move(next));
    isAdjustingEQPreference_ = false;
}

// Adding, updating and removing a band all end here, so the clamping and the test for a real
// change apply to each of them.
void EqualizerController::setExpertBands(std::vector<ParametricBand> bands) {
    EQState next = eq_;
    next.expert.bands = ExpertEQParams::clampedBands(std::move(bands));
    next.expert.preampDB = ExpertEQParams::clampedPreampDB(eq_.expert.preampDB);
    // Compared after clamping, so input that differs only outside the allowed ranges is no change.
    // Clamping the stored preamp can be a change in itself.
    if (next.expert == eq_.expert)
        return;
    setEQ(std::move(next));
}

void EqualizerController::updateExpertBand(const ParametricBand& band) {
    std::vector<ParametricBand> bands = eq_.expert.bands;
    // The band is matched by id and replaced in place, so the order of the list is kept. An
    // unknown id does nothing and does not add the band.
    const auto it = std::find_if(bands.begin(), bands.end(),
                                 [&](const ParametricBand& b) { return b.id == band.id; });
    if (it == bands.end())
        return;
    *it = band;
    setExpertBands(std::move(bands));
}

std::optional<ParametricBand> EqualizerController::addExpertBand(FilterType type, double frequency,
                                                                 double gainDB, double q) {
    // A full list or a non-finite number adds nothing, and the caller gets nullopt. Finite values
    // out of range are accepted and clamped below.
    if (eq_.expert.bands.size() >= ExpertEQParams::maxBands || !std::isfinite(frequency) ||
        !std::isfinite(gainDB) || !std::isfinite(q))
        return std::nullopt;
    ParametricBand band;
    // The id is what later edits and removal use to find this band, so the caller needs the
    // returned copy.
    band.id = QUuid::createUuid();
    band.type = type;
    band.frequency =
        std::clamp(frequency, ParametricBand::minFrequencyHz, ParametricBand::maxFrequencyHz);
    band.gainDB = std::clamp(gainDB, ParametricBand::minGainDB, ParametricBand::maxGainDB);
    band.q = std::clamp(q, ParametricBand::minQ, ParametricBand::maxQ);
    band.bandwidthUnit = BandwidthUnit::q;
    band.isEnabled = true;
    band.isSoloed = false;
    band.isDynamic = false;
    band.dynThresholdDB = ParametricBand::defaultThresholdDB;
    band.color.reset();
    std::vector<ParametricBand> bands = eq_.expert.bands;
    bands.push_back(band);
    setExpertBands(std::move(bands));
    return band;
}

void EqualizerController::removeExpertBand(const QUuid& id) {
    std::vector<ParametricBand> bands = eq_.expert.bands;
    // erase_if returns how many bands it removed. Zero means the id is unknown, and the state
    // stays untouched.
    if (std::erase_if(bands, [&](const ParametricBand& b) { return b.id == id; }) == 0)
        return;
    setExpertBands(std::move(bands));
}

template <class Edit>
void EqualizerController::editExpertBand(const QUuid& id, Edit&& edit) {
    // The edit callbacks return whether they changed a value. When no edited band comes back, the
    // state is not assigned at all.
    if (const auto band = editedBand(eq_.expert.bands, id, edit))
        updateExpertBand(*band);
}

void EqualizerController::setExpertBandEnabled(bool enabled, const QUuid& id) {
    // std::exchange stores the new value and returns the old one, so the comparison tells whether
    // anything changed: enabling a band that is already enabled gives false.
    editExpertBand(
        id, [&](ParametricBand& b) { return std::exchange(b.isEnabled, enabled) != enabled; });
}

void EqualizerController::setExpertBandSoloed(bool soloed, const QUuid& id) {
    editExpertBand(id,
                   [&](ParametricBand& b) { return std::exchange(b.isSoloed, soloed) != soloed; });
}

void EqualizerController::setExpertBandDynamic(bool dynamic, const QUuid& id) {
    editExpertBand(
        id, [&](ParametricBand& b) { return std::exchange(b.isDynamic, dynamic) != dynamic; });
}

void EqualizerController::setExpertBandDynamicThreshold(double thresholdDB, const QUuid& id) {
    // Tested before the clamp, which would let NaN through into the band.
    if (!std::isfinite(thresholdDB))
        return;
    const double threshold =
        std::clamp(thresholdDB, ParametricBand::minThresholdDB, ParametricBand::maxThresholdDB);
    editExpertBand(id, [&](ParametricBand& b) {
        return std::exchange(b.dynThresholdDB, threshold) != threshold;
    });
}

// Resets only the curve of the current mode. The other two curves, the tilt, the bypass and the
// phase mode keep their values.
void EqualizerController::resetEQ() {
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

// Clears the advanced curve whichever mode is active, unlike resetEQ. The mode itself does not
// change.
void EqualizerController::resetAdvancedEQ() {
    if (isFlat(eq_.advanced))
        return;
    EQState next = eq_;
    next.advanced = AdvancedEQParams{};
    setEQ(std::move(next));
}

void EqualizerController::resetExpertEQ() {
    if (isFlat(eq_.expert))
        return;
    EQState next = eq_;
    next.expert = ExpertEQParams::flat();
    setEQ(std::move(next));
}

void EqualizerController::applyAdvancedCurve(const std::vector<double>& gainsDB,
                                             std::optional<double> preampDB) {
    // Switches to advanced mode but leaves the bypass as it is, so a bypassed equalizer stays
    // bypassed. importAdvancedCurve switches it on.
    EQState next = eq_;
    next.mode = EQMode::advanced;
    next.advanced.gainsDB = AdvancedEQParams::normalizedGains(gainsDB);
    // A missing or non-finite preamp falls back to the stored one, which is then clamped like a
    // given one.
    const double preamp = preampDB && std::isfinite(*preampDB) ? *preampDB : eq_.advanced.preampDB;
    next.advanced.preampDB = AdvancedEQParams::clampedPreampDB(preamp);
    setEQ(std::move(next));
}

void EqualizerController::importAdvancedCurve(const std::vector<double>& gainsDB, double preampDB) {
    EQState next = eq_;
    next.mode = EQMode::advanced;
    next.isBypassed = false;
    next.advanced.gainsDB = AdvancedEQParams::normalizedGains(gainsDB);
    // A non-finite preamp leaves the stored one in place, while the gains are still imported.
    if (std::isfinite(preampDB))
        next.advanced.preampDB = AdvancedEQParams::clampedPreampDB(preampDB);
    setEQ(std::move(next));
}

void EqualizerController::importExpertCurve(const ExpertEQParams& params) {
    EQState next = eq_;
    next.mode = EQMode::expert;
    next.isBypassed = false;
    next.expert.bands = ExpertEQParams::clampedBands(params.bands);
    next.expert.preampDB = ExpertEQParams::clampedPreampDB(params.preampDB);
    setEQ(std::move(next));
}

void EqualizerController::selectABSlot(EQABState::Slot slot) {
    if (eqAB_.activeSlot == slot)
        return;
    // The switch is an undo step of its own, grouped with the equalizer change below.
    eqUndoCoalescer_.closeBurst();
    // The step captures the slots as they are before the switch, so it must be registered before
    // setEQAB. The equalizer part gets its own step through setEQ.
    registerEQUndoStep([previous = eqAB_](EqualizerController& eq) { eq.restoreEQAB(previous); });
    // The other slot is empty until something is stored in it. The first switch then starts from
    // the current settings and the sound does not change.
    EQState incoming = eqAB_.inactive.value_or(eq_);
    EQABState next = eqAB_;
    next.activeSlot = slot;
    // The outgoing settings take the place of the incoming ones, which is why those were read out
    // first. With 3 dB bass in use and 0 dB stored, the switch leaves 0 dB in use and 3 dB stored.
    next.inactive = eq_;
    setEQAB(std::move(next));
    setEQ(std::move(incoming));
    // Edits made right after the switch must start a step of their own instead of joining this
    // one.
    eqUndoCoalescer_.closeBurst();
}

void EqualizerController::restoreEQAB(const EQABState& snapshot) {
    // Registers the opposite step before the slots change, so that undo and redo each capture the
    // state they leave. The equalizer is restored separately by restoreEQ.
    registerEQUndoStep([current = eqAB_](EqualizerController& eq) { eq.restoreEQAB(current); });
    setEQAB(snapshot);
}

void EqualizerController::copyEQToOtherSlot() {
    EQABState next = eqAB_;
    // eq_ does not change, so the sound stays the same and no undo step is registered. The slot
    // change alone schedules a save.
    next.inactive = eq_;
    setEQAB(std::move(next));
}

double EqualizerController::eqResponseDB(double frequency, double sampleRate) const {
    // The correction applies even when the equalizer is bypassed. Both curves are in dB, so adding
    // them combines their gains: 3 dB and -2 dB give 1 dB. The tilt is not part of this result.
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
    case EQMode::expert:
        break;
    }
    return correction + ExpertEQParams::magnitudeDB(eq_.expert.bands, frequency, sampleRate,
                                                    eq_.expert.preampDB);
}

// --- Derived curves ------------------------------------------------------------------------

namespace {
constexpr double kLowestHz = 20.0;
constexpr double kDecades = 3.0; // 20 Hz … 20 kHz
constexpr int kMatchPoints = 61;
constexpr int kPeakPoints = 129;

double logSpaced(int i, int count) {
    // Equal steps on a logarithmic axis: the first index gives 20 Hz and the last 20 kHz. With 61
    // points there are 20 per decade, so index 20 gives 200 Hz. The count must be above 1, or the
    // division is by zero.
    return std::pow(10.0, std::log10(kLowestHz) + kDecades * i / (count - 1));
}
} // namespace

std::function<double(double)> EqualizerController::eqModeResponse(double sampleRate) const {
    return modeResponse(eq_, sampleRate);
}

std::function<double(double)> EqualizerController::combinedResponse(double sampleRate) const {
    // An empty function marks a part that is switched off. Calling one would throw, so the
    // returned lambda tests each and counts an empty one as 0 dB.
    std::function<double(double)> correction;
    if (correction_.isEnabled)
        correction = ExpertEQParams::magnitudeResponse(correction_.params.bands, sampleRate,
                                                       correction_.params.preampDB);
    std::function<double(double)> equalizer;
    if (!eq_.isBypassed)
        equalizer = eqModeResponse(sampleRate);
    return [correction = std::move(correction), equalizer = std::move(equalizer)](double f) {
        return (correction ? correction(f) : 0.0) + (equalizer ? equalizer(f) : 0.0);
    };
}

double EqualizerController::correctionResponseDB(double frequency, double sampleRate) const {
    if (!correction_.isEnabled)
        return 0.0;
    return ExpertEQParams::magnitudeDB(correction_.params.bands, frequency, sampleRate,
                                       correction_.params.preampDB);
}

double EqualizerController::matchLoudnessTrimDB() const {
    if (!eq_.matchLoudness)
        return 0.0;
    // Averages the power of the correction and equalizer curves over the logarithmic grid and
    // returns the opposite gain. A level 6 dB boost gives a mean power of about 3.98 and so a trim
    // of -6 dB. The tilt is left out.
    const auto response = combinedResponse(engine_.format().sampleRate);
    double sum = 0.0;
    for (int i = 0; i < kMatchPoints; ++i)
        sum += std::pow(10.0, response(logSpaced(i, kMatchPoints)) / 10.0);
    const double mean = sum / kMatchPoints;
    // The floor keeps the logarithm finite when the mean is close to zero. The trim would then be
    // 120 dB, which the clamp cuts to 12.
    const double trim = -10.0 * std::log10(std::max(mean, 1e-12));
    return std::clamp(trim, -12.0, 12.0);
}

double EqualizerController::peakGainDB() const {
    const double fs = engine_.format().sampleRate;
    const auto response = combinedResponse(fs);
    // The tilt counts towards the peak even when the equalizer is bypassed, because it is applied
    // as a separate system tone.
    const auto tone = EQStage::systemToneResponse(fs, eq_.tiltBassDB, eq_.tiltTrebleDB);
    const auto heard = [&](double f) {
        return response(f) + tone(f);
    };

    // Points off the grid where a peak may sit: the tilt corners, just under Nyquist,
    // and every band centre.
    std::vector<double> candidates{EQStage::kBassCornerHz, EQStage::kTrebleCornerHz, 0.499 * fs};
    // A candidate is just one more place to read the combined curve, so bands of a disabled
    // correction add no gain to the result.
    for (const ParametricBand& band : correction_.params.bands)
        candidates.push_back(band.frequency);
    switch (eq_.mode) {
    case EQMode::basic:
        candidates.insert(candidates.end(),
                          {BasicEQParams::bassCornerHz, BasicEQParams::midsCenterHz,
                           BasicEQParams::trebleCornerHz});
        break;
    case EQMode::advanced:
        candidates.insert(candidates.end(), AdvancedEQParams::centerFrequencies.begin(),
                          AdvancedEQParams::centerFrequencies.end());
        break;
    case EQMode::expert:
        for (const ParametricBand& band : eq_.expert.bands)
            candidates.push_back(band.frequency);
        break;
    }

    double peak = -std::numeric_limits<double>::infinity();
    for (int i = 0; i < kPeakPoints; ++i)
        peak = std::max(peak, heard(logSpaced(i, kPeakPoints)));
    for (const double f : candidates) {
        // A frequency of zero or below has no place on the curve, so it is skipped.
        if (f > 0.0)
            peak = std::max(peak, heard(f));
    }
    // std::max keeps the running peak when a reading is NaN. If no reading is usable the peak is
    // still minus infinity, and 0 dB is returned so that the trim stays finite.
    return std::isfinite(peak) ? peak : 0.0;
}

double EqualizerController::equalizerOutputTrimDB() const {
    const double trim = matchLoudnessTrimDB();
    if (!eq_.headroomGuard)
        return trim;
    // Takes the lower of the two trims. With a peak of 5 dB, a match trim of -3 becomes -5, while
    // -6 stays. A peak below 0 dB never raises the trim: peak -4 and match trim 0 give 0.
    return std::clamp(std::min(trim, -peakGainDB()), -24.0, 12.0);
}

void EqualizerController::applyEQOutputTrim() {
    engine_.eqStage()->setMatchTrimDB(equalizerOutputTrimDB());
}

// --- Engine --------------------------------------------------------------------------------

namespace {
constexpr double kApplierGainLimitDB = 30.0;

// State set by load() has not passed through the clamps of the commands, so the basic gains are
// limited again on the way to the engine. Values the commands accept fit well inside this wider
// range.
double applierGain(double gainDB) {
    return clampOr(gainDB, -kApplierGainLimitDB, kApplierGainLimitDB, 0.0);
}
} // namespace

void EqualizerController::apply() {
    EQStage& stage = *engine_.eqStage();

    // All three curves are pushed whatever the mode, so the stage holds current values for each of
    // them when the mode is set.
    stage.setBasic(applierGain(eq_.basic.bassDB), applierGain(eq_.basic.midsDB),
                   applierGain(eq_.basic.trebleDB));
    stage.setAdvanced(AdvancedEQEffect::tenBands(eq_.advanced.gainsDB), eq_.advanced.preampDB);
    stage.setExpert(eq_.expert.curve());
    stage.setMode(eq_.mode);
    // Comparing bypasses the stage without touching eq_.isBypassed, so it is neither saved nor
    // undoable.
    stage.setBypassed(eq_.isBypassed || host_.isComparing());
    stage.setPhaseMode(eq_.phaseMode);

    repushSystemToneAndTrim();

    // Every edit in linear mode needs a new filter. Leaving that mode cancels the request, so a
    // late design is not installed over the other mode.
    if (eq_.phaseMode == EQPhaseMode::linear)
        scheduleLinearPhaseRender();
    else
        cancelLinearPhaseRender();
}

void EqualizerController::repushSystemToneAndTrim() {
    // The peak behind the headroom guard includes the tilt, so a tilt change needs the trim
    // recomputed as well.
    engine_.eqStage()->setSystemTone(eq_.tiltBassDB, eq_.tiltTrebleDB);
    applyEQOutputTrim();
}

void EqualizerController::correctionChanged() {
    // The correction feeds the trim and is designed into the linear-phase filter, so both are
    // renewed. The equalizer settings themselves need no new push.
    applyEQOutputTrim();
    if (eq_.phaseMode == EQPhaseMode::linear)
        scheduleLinearPhaseRender();
}

void EqualizerController::engineChurned() {
    // Must come before scheduling, which reads this time to choose the longer delay. Trim and
    // filter both depend on the sample rate, so they are renewed too.
    noteEngineChurn();
    repushSystemToneAndTrim();
    if (eq_.phaseMode == EQPhaseMode::linear)
        scheduleLinearPhaseRender();
}

// --- Undo ----------------------------------------------------------------------------------

void EqualizerController::discardEQUndoBaseline() {
    eqUndoCoalescer_.closeBurst();
}

void EqualizerController::beginEQGesture() {
    // The gesture's edits never join an earlier burst.
    eqUndoCoalescer_.closeBurst();
    // Three states: empty means no gesture, false means one has begun without an edit, and true
    // means its undo step is taken care of.
    gesture_ = false;
}

void EqualizerController::endEQGesture() {
    // An end without a matching begin is ignored and does not close a burst of ordinary edits.
    if (!gesture_)
        return;
    gesture_.reset();
    eqUndoCoalescer_.closeBurst();
}

void EqualizerController::registerEQUndo(const EQState& previous) {
    // While a snapshot is being restored, restoreEQ has already registered the opposite step;
    // another one here would record the same change twice.
    if (host_.isApplyingExternalState() || isRestoringEQUndo_)
        return;
    if (gesture_) {
        // The quiet period does not split a gesture: its first edit registers its step.
        if (!*gesture_)
            registerEQUndoStep([previous](EqualizerController& eq) { eq.restoreEQ(previous); });
        // Later edits of the gesture register nothing. Dragging bass from 0 through 1 and 2 to 3
        // dB leaves one step, which goes back to 0.
        gesture_ = true;
        return;
    }
    // Only the first edit of a burst registers: undoing it returns to before the burst.
    if (!eqUndoCoalescer_.noteEdit(previous))
        return;
    registerEQUndoStep([previous](EqualizerController& eq) { eq.restoreEQ(previous); });
}

void EqualizerController::registerEQUndoStep(std::function<void(EqualizerController&)> restore) {
    // Without an undo manager, edits still take effect and just cannot be undone.
    auto* manager = undoManager_.data();
    if (!manager)
        return;
    // The manager may keep the step longer than this object lives; the step then does nothing.
    const QPointer<EqualizerController> weak(this);
    manager->registerUndo(this, [weak, restore = std::move(restore)] {
        if (weak)
            restore(*weak);
    });
    manager->setActionName(QCoreApplication::translate("AppState", "Equalizer Change"));
}

void EqualizerController::restoreEQ(const EQState& snapshot) {
    // Copied before setEQ replaces it, since this is what the opposite step must bring back. Undo
    // and redo are thus the same method with the snapshots swapped.
    const EQState current = eq_;
    eqUndoCoalescer_.closeBurst();
    registerEQUndoStep([current](EqualizerController& eq) { eq.restoreEQ(current); });
    // Keeps registerEQUndo quiet during the assignment, while the engine update, the signals and
    // the save still happen.
    isRestoringEQUndo_ = true;
    setEQ(snapshot);
    isRestoringEQUndo_ = false;
}

// --- Linear phase --------------------------------------------------------------------------

std::function<double(double)> EqualizerController::modeResponse(const EQState& eq,
                                                                double sampleRate) {
    // Works on the state passed in, not on eq_, so the filter design can call it with its snapshot
    // away from the main thread. It ignores the bypass, which its callers check first.
    switch (eq.mode) {
    case EQMode::basic:
        return eq.basic.magnitudeResponse(sampleRate);
    case EQMode::advanced:
        return eq.advanced.magnitudeResponse(sampleRate);
    case EQMode::expert:
        break;
    }
    return ExpertEQParams::magnitudeResponse(eq.expert.bands, sampleRate, eq.expert.preampDB);
}

void EqualizerController::noteEngineChurn() {
    lastEngineChurnUptime_ = platform::dispatch::mainQueue().now();
}

bool EqualizerController::hasPendingLinearPhaseRender() const {
    // True only during the delay before a design starts. The handle is cleared when the timer
    // fires, so a design in progress is not reported.
    return linearPhaseRenderWork_ && !linearPhaseRenderWork_->isCancelled();
}

bool EqualizerController::isLinearPhaseHandoverPending() const {
    return linearPhaseHandoverWork_.has_value();
}

void EqualizerController::cancelLinearPhaseRender() {
    if (linearPhaseRenderWork_)
        linearPhaseRenderWork_->cancel();
    linearPhaseRenderWork_.reset();
    // A design already under way finishes, but its generation no longer matches.
    ++linearPhaseRenderGeneration_;
}

void EqualizerController::scheduleLinearPhaseRender() {
    // Each call restarts the delay, so a quick run of edits leads to one design, made from the
    // last state.
    cancelLinearPhaseRender();
    LinearPhaseRenderRequest request;
    // The request takes copies, so the worker never reads live state that the main thread may be
    // changing.
    request.eq = eq_;
    request.correction = correction_.isEnabled ? correction_.params : ExpertEQParams{};
    request.isEQBypassed = eq_.isBypassed;
    request.sampleRate = engine_.chainRate();
    // Read after the cancel above has raised the counter. Taken earlier, it would never match and
    // the finished filter would be dropped.
    request.generation = linearPhaseRenderGeneration_;

    auto& queue = platform::dispatch::mainQueue();
    // Right after a device or rate change more changes tend to follow: wait longer.
    const bool churning =
        lastEngineChurnUptime_ && queue.now() - *lastEngineChurnUptime_ < kLinearPhaseChurnWindow;
    request.priority = churning ? RenderPriority::utility : RenderPriority::userInitiated;
    const auto delay = churning ? kLinearPhaseDelayAfterChurn : kLinearPhaseDelay;
    linearPhaseRenderWork_ = queue.postAfter(
        delay,
        [this, request = std::move(request)]() mutable {
            // Cleared before the design starts, so that pending again means waiting for the timer.
            linearPhaseRenderWork_.reset();
            startLinearPhaseRender(std::move(request));
        },
        this);
}

void EqualizerController::startLinearPhaseRender(LinearPhaseRenderRequest request) {
    if (!linearPhaseRenderQueue_)
        linearPhaseRenderQueue_ = std::make_unique<platform::dispatch::SerialQueue>("linear-phase");
    // The design touches only its request; the result comes back to the main thread,
    // where the state may be gone.
    const QPointer<EqualizerController> weak(this);
    // The pointer is only tested in the inner callback on the main thread; the design itself does
    // not need the controller.
    linearPhaseRenderQueue_->async([weak, request = std::move(request)] {
        std::vector<float> taps = renderLinearPhaseFIR(request);
        platform::dispatch::mainQueue().post([weak, taps = std::move(taps), request]() mutable {
            if (weak)
                weak->installLinearPhaseFIR(std::move(taps), request);
        });
    });
}

std::vector<float>
EqualizerController::renderLinearPhaseFIR(const LinearPhaseRenderRequest& request) {
    const auto correction = ExpertEQParams::magnitudeResponse(
        request.correction.bands, request.sampleRate, request.correction.preampDB);
    // Stays empty when bypassed. The correction is still passed on, so the filter carries it even
    // without the equalizer.
    std::function<double(double)> equalizer;
    if (!request.isEQBypassed)
        equalizer = modeResponse(request.eq, request.sampleRate);
    return designLinearPhaseFIR(kLinearPhaseTaps, correction, equalizer, request.isEQBypassed,
                                request.sampleRate);
}

void EqualizerController::installLinearPhaseFIR(std::vector<float> taps,
                                                const LinearPhaseRenderRequest& request) {
    // The design runs while edits go on. If a request with generation 3 is in progress and an edit
    // raises the counter to 4, result 3 is dropped here.
    if (request.generation != linearPhaseRenderGeneration_ || eq_.phaseMode != EQPhaseMode::linear)
        return;
    // The stage keeps playing the equalizer it has while the new filter warms up.
    engine_.eqStage()->setLinearPhaseFIR(taps, request.sampleRate);
    // Without a deadline the handover starts a fresh one, so each installed filter gets the full
    // waiting time.
    scheduleLinearPhaseHandover(std::nullopt);
}

void EqualizerController::setLinearPhaseHandoverWork(
    std::optional<platform::dispatch::CancelHandle> work) {
    // Changes to the handle go through here so that the signal accompanies each change of
    // isLinearPhaseHandoverPending().
    linearPhaseHandoverWork_ = std::move(work);
    Q_EMIT linearPhaseHandoverWorkChanged();
}

void EqualizerController::scheduleLinearPhaseHandover(std::optional<double> deadline) {
    // Stops the retry left from an earlier filter, so that only one retry loop runs at a time.
    if (linearPhaseHandoverWork_)
        linearPhaseHandoverWork_->cancel();
    auto& queue = platform::dispatch::mainQueue();
    const double now = queue.now();
    // Set on the first call and passed on by each retry. Computing it anew each time would push it
    // ahead forever and the forced switch would never come.
    const double due = deadline.value_or(now + kLinearPhaseHandoverDeadline);
    // Polls the engine: true means the handover is done and the loop ends, false leads to another
    // try until the deadline.
    if (engine_.settleLinearPhase()) {
        setLinearPhaseHandoverWork(std::nullopt);
        return;
    }
    if (now < due) {
        setLinearPhaseHandoverWork(queue.postAfter(
            kLinearPhaseHandoverRetry, [this, due] { scheduleLinearPhaseHandover(due); }, this));
        return;
    }
    // A stalled engine never warms the filter: switch anyway rather than keep the old sound.
    engine_.eqStage()->finishLinearPhaseWarmup();
    setLinearPhaseHandoverWork(std::nullopt);
}

void EqualizerController::drainLinearPhaseRenders() {
    // The queue exists only after the first design has started. Results it has posted to the main
    // queue are not installed until that queue runs.
    if (linearPhaseRenderQueue_)
        linearPhaseRenderQueue_->drain();
}

} // namespace tavrin

#include "moc_EqualizerController.cpp"
