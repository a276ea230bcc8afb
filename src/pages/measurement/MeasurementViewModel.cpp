/*
 * Feeds the measurement page from a MeasurementControl and turns the page's actions into calls on
 * it. When the control reports a change, refresh() rebuilds the cached take rows, averaged curve,
 * fit, calibration label and decay map, then emits the notify signals; the getters derive texts
 * and chart data from those caches or from the control directly. Commands write to the control and
 * leave the caches alone, so their effect comes back through the control's signals. The decay
 * style and preset live here instead, and their setters emit decayChanged() themselves.
 */
#include "pages/measurement/MeasurementViewModel.h"

#include "features/measurement/RoomTargetCurve.h"
#include "pages/measurement/MeasurementTexts.h"

#include <QCoreApplication>
#include <cmath>

namespace tavrin::pages::measurement {

namespace {

QString pageText(const char* text) {
    return QCoreApplication::translate("MeasurementPage", text);
}

QList<double> toList(const std::vector<double>& values) {
    return QList<double>(values.begin(), values.end());
}

RoomMeasurement::DecayPreset presetOf(int index) {
    return index == 1 ? RoomMeasurement::DecayPreset::modes : RoomMeasurement::DecayPreset::detail;
}

} // namespace

MeasurementViewModel::MeasurementViewModel(MeasurementControl& control, QObject* parent)
    : QObject(parent)
    , control_(control)
    , exporter_(
          QStringLiteral("RoomCorrection"),
          {design::EQExportFormat::parametric, design::EQExportFormat::graphic},
          [this](design::EQExportFormat format) {
              // Runs when the export asks for text, so it picks up the current fit and rate;
              // without a fit it formats default parameters.
              const ExpertEQParams params = fit_ ? fit_->params : ExpertEQParams{};
              return design::EQExportPanel::curveText(params, format, control_.sampleRate());
          },
          this) {
    connect(&control_, &MeasurementControl::changed, this, &MeasurementViewModel::refresh);
    connect(&control_, &MeasurementControl::liveChanged, this, &MeasurementViewModel::liveChanged);
    // Takes from an earlier visit may already exist, and no signal would announce them to a new
    // model.
    refresh();
}

// Covers a model that is destroyed without pageLeft() having been called. A control that is a
// child of this object is still alive here, since children are deleted later, in the QObject
// destructor.
MeasurementViewModel::~MeasurementViewModel() {
    pageLeft();
}

// Fills the caches before the first signal goes out, because bindings read the getters again as
// soon as it is emitted and would otherwise mix new and old values.
void MeasurementViewModel::refresh() {
    std::vector<TakeListModel::Take> takes;
    for (const MeasurementTake& take : control_.takes())
        takes.emplace_back(take.id, take.label);
    takes_.update(takes);
    // The fit is refitted only when the takes, the settings or the correction change, not
    // on every level update of a running take.
    measured_ = control_.averagedMagnitudeDB().value_or(std::vector<double>{});
    fit_ = control_.roomFit();
    calibrationLabel_ = control_.calibrationLabel();
    map_ = control_.latestDecayMap(presetOf(decayPreset_));
    Q_EMIT changed();
    // A change such as the start of a take need not come with a live update of its own, so
    // progress and level are announced here as well.
    Q_EMIT liveChanged();
    Q_EMIT decayChanged();
}

// --- Measure card ---------------------------------------------------------------------------

QString MeasurementViewModel::cardTitle() const {
    if (!hasTakes())
        return pageText("Measure your first position");
    return pageText("%1 position(s) measured").arg(control_.takes().size());
}

QString MeasurementViewModel::cardHint() const {
    if (!hasTakes())
        return pageText("Put the microphone at your listening position, pointing at the speakers.");
    return pageText(
        "Move the microphone a little and measure again. Averaging a few positions gives a "
        "correction that works across a seat, not just one point in space.");
}

QString MeasurementViewModel::buttonTitle() const {
    if (isMeasuring())
        return pageText("Stop");
    return hasTakes() ? pageText("Measure Again") : pageText("Measure");
}

QString MeasurementViewModel::buttonHelp() const {
    if (isMeasuring())
        return {};
    return control_.isEngineRunning() ? pageText("Play a sweep and record the result")
                                      : pageText("Turn Tavrin on first");
}

double MeasurementViewModel::progress() const {
    const double p = control_.progress();
    return std::isfinite(p) ? std::clamp(p, 0.0, 1.0) : 0.0;
}

QString MeasurementViewModel::levelText() const {
    return levelLine(control_.liveInputPeak());
}

bool MeasurementViewModel::levelHeard() const {
    return hearsMicrophone(control_.liveInputPeak());
}

QString MeasurementViewModel::microphoneLine() const {
    const auto name = control_.microphoneName();
    return name ? pageText("Records from %1.").arg(*name) : QString();
}

QString MeasurementViewModel::permissionLine() const {
    switch (control_.microphoneAccess()) {
    case MicrophoneAccess::notDetermined:
        return pageText("Tavrin will ask for microphone access the first time you press Measure.");
    case MicrophoneAccess::denied:
        return pageText("Microphone access is turned off for Tavrin. Allow it in your desktop's "
                        "privacy settings, then press Measure again.");
    case MicrophoneAccess::authorized:
        break;
    }
    return {};
}

QString MeasurementViewModel::permissionSymbol() const {
    return control_.microphoneAccess() == MicrophoneAccess::denied ? QStringLiteral("mic.slash")
                                                                   : QStringLiteral("mic");
}

// --- Result --------------------------------------------------------------------------------

QList<double> MeasurementViewModel::measured() const {
    return toList(measured_);
}

QList<double> MeasurementViewModel::target() const {
    // Computed on each read instead of in refresh(). The choice of curve comes from the settings
    // alone, so it does not wait for a take.
    return toList(RoomTargetCurve::curve(control_.settings().target, std::nullopt));
}

QList<double> MeasurementViewModel::corrected() const {
    if (!fit_)
        return {};
    // Uses the engine's current rate because the response of a digital peaking filter depends on
    // it, most visibly near the top of the spectrum.
    return toList(correctedCurve(measured_, *fit_, control_.sampleRate()));
}

QString MeasurementViewModel::fitSummary() const {
    return fit_ ? control_.fitSummary(*fit_) : QString();
}

bool MeasurementViewModel::isApplied() const {
    return fit_ && isFitApplied(control_.correction(), *fit_);
}

// --- Decay ---------------------------------------------------------------------------------

std::optional<RoomMeasurement::DecayMap> MeasurementViewModel::shownMap() const {
    // A map without slices counts as no map, so hasDecay() and the getters below agree on when
    // there is nothing to draw. The result is a copy, so each getter that calls this copies the
    // whole map.
    if (!map_ || map_->slices.empty())
        return std::nullopt;
    return map_;
}

bool MeasurementViewModel::hasDecay() const {
    return shownMap().has_value();
}

void MeasurementViewModel::setDecayStyle(int style) {
    // An unchanged value returns without a signal, which also stops a two-way binding from
    // looping. The style changes just the drawing and the explanation, so the map stays.
    if (style == decayStyle_ || style < 0 || style > 1)
        return;
    decayStyle_ = style;
    Q_EMIT decayChanged();
}

void MeasurementViewModel::setDecayPreset(int preset) {
    if (preset == decayPreset_ || preset < 0 || preset > 1)
        return;
    decayPreset_ = preset;
    // Of the cached data only the decay map depends on the preset, so it is fetched alone and the
    // fit is left as it is.
    map_ = control_.latestDecayMap(presetOf(decayPreset_));
    Q_EMIT decayChanged();
}

QList<float> MeasurementViewModel::decayValues() const {
    const auto map = shownMap();
    return map ? decayMapValues(*map) : QList<float>{};
}

int MeasurementViewModel::decayBins() const {
    const auto map = shownMap();
    return map ? decayBinCount(*map) : 0;
}

int MeasurementViewModel::decayRows() const {
    const auto map = shownMap();
    return map ? static_cast<int>(map->slices.size()) : 0;
}

double MeasurementViewModel::decayTimeSpan() const {
    const auto map = shownMap();
    return map && !map->sliceOffsets.empty() ? map->sliceOffsets.back() : 0.0;
}

double MeasurementViewModel::decayMinHz() const {
    const auto map = shownMap();
    // Without a map the axis falls back to 20 Hz here and to 20 kHz in decayMaxHz(), which leaves
    // a range to draw.
    return map ? map->minHz : 20.0;
}

double MeasurementViewModel::decayMaxHz() const {
    const auto map = shownMap();
    return map ? map->maxHz : 20000.0;
}

QVariantList MeasurementViewModel::decaySlices() const {
    QVariantList slices;
    if (const auto map = shownMap()) {
        for (const auto& slice : map->slices)
            slices.append(QVariant::fromValue(toList(slice)));
    }
    return slices;
}

QList<double> MeasurementViewModel::decaySliceOffsets() const {
    const auto map = shownMap();
    return map ? toList(map->sliceOffsets) : QList<double>{};
}

double MeasurementViewModel::decayReliableHz() const {
    const auto map = shownMap();
    return map ? map->reliableAboveHz : 0.0;
}

QVariant MeasurementViewModel::decaySmoothing() const {
    const auto map = shownMap();
    // An invalid QVariant reaches QML as undefined, which tells an absent smoothing fraction apart
    // from a fraction of 0.
    return map && map->smoothingFractionOfOctave ? QVariant(*map->smoothingFractionOfOctave)
                                                 : QVariant();
}

QString MeasurementViewModel::decayAccessibleValue() const {
    const auto map = shownMap();
    return map ? pageText("How the room's response dies away over %1 milliseconds")
                     .arg(decaySpanMs(*map))
               : QString();
}

QString MeasurementViewModel::decayExplanation() const {
    if (decayStyle_ == 1)
        return pageText(
            "How long each frequency rings on after the sound stops. Frequency runs left to "
            "right, time recedes away from you with the direct sound at the back, and how much "
            "energy is left shows as both height and color on the dB scale at the right. A ridge "
            "that stays standing as the surface recedes is a resonance: something in the room, "
            "or in a speaker, that keeps going after the music has moved on. Where the grid "
            "shows through, the room has gone quiet. That is the kind of problem an equalizer "
            "helps with least, which is exactly why it is worth seeing before you correct.");
    return pageText(
        "How long each frequency rings on after the sound stops. Frequency runs left to "
        "right, time runs downward from the direct sound at the top, and color is how much "
        "energy is left on the dB scale at the right. A bright streak that stays lit all "
        "the way down is a resonance: something in the room, or in a speaker, that keeps "
        "going after the music has moved on. That is the kind of problem an equalizer "
        "helps with least, which is exactly why it is worth seeing before you correct.");
}

QString MeasurementViewModel::modesNote() const {
    const auto map = shownMap();
    // The qualifier is needed: inside the class the member modesNote() hides the free function of
    // the same name. The note describes bass modes, so the detail preset gets none.
    return map && decayPreset_ == 1 ? measurement::modesNote(*map) : QString();
}

QString MeasurementViewModel::headroomText() const {
    const auto map = shownMap();
    // A missing note can mean no map or a map without headroom data. Text, symbol and warning each
    // build the note again from the same cached map, so they agree.
    const auto note = map ? headroomNote(*map) : std::nullopt;
    return note ? note->text : QString();
}

QString MeasurementViewModel::headroomSymbol() const {
    const auto map = shownMap();
    const auto note = map ? headroomNote(*map) : std::nullopt;
    return note ? note->symbol : QStringLiteral("info.circle");
}

bool MeasurementViewModel::headroomWarns() const {
    const auto map = shownMap();
    const auto note = map ? headroomNote(*map) : std::nullopt;
    return note && note->warns;
}

QString MeasurementViewModel::reliableNote() const {
    const auto map = shownMap();
    return map ? measurement::reliableNote(*map) : QString();
}

// --- Settings ------------------------------------------------------------------------------

int MeasurementViewModel::targetIndex() const {
    switch (control_.settings().target) {
    case RoomTarget::flat:
        return 0;
    case RoomTarget::harman:
        return 1;
    case RoomTarget::custom:
        break;
    }
    return -1;
}

QString MeasurementViewModel::targetDetail() const {
    return RoomTargetCurve::detail(control_.settings().target);
}

QString MeasurementViewModel::maxCorrectionText() const {
    return QString::number(wholeNumber(maxCorrectionHz())) + QStringLiteral(" Hz");
}

QString MeasurementViewModel::maxCorrectionSpoken() const {
    return QString::number(wholeNumber(maxCorrectionHz())) + QStringLiteral(" hertz");
}

double MeasurementViewModel::maxCorrectionBar() const {
    return correctionBarPosition(maxCorrectionHz());
}

QString MeasurementViewModel::calibrationLine() const {
    if (calibrationLabel_)
        return pageText("Using %1.").arg(*calibrationLabel_);
    return pageText(
        "None. If your measurement microphone came with a calibration file, load it here.");
}

// --- Commands ------------------------------------------------------------------------------

void MeasurementViewModel::measureOrStop() {
    // The same button stops a take, so this test comes before the engine check: a take can be
    // stopped even when the engine is no longer running.
    if (isMeasuring()) {
        control_.cancel();
        return;
    }
    if (!control_.isEngineRunning())
        return;
    // Set before measure() so that leaving the page cancels the take even if that happens while
    // the call is still at work.
    startedHere_ = true;
    control_.measure();
}

void MeasurementViewModel::removeTake(int row) {
    // The row comes from the view and may be out of range. It is turned into an id through the
    // list the view shows, not by position in the control's takes.
    if (row < 0 || row >= takes_.rowCount())
        return;
    control_.removeTake(takes_.takes()[static_cast<std::size_t>(row)].first);
}

void MeasurementViewModel::clearTakes() {
    control_.clearTakes();
}

void MeasurementViewModel::applyCorrection() {
    if (fit_)
        control_.applyCorrection(fit_->params);
}

void MeasurementViewModel::chooseTarget(int index) {
    // Mirrors targetIndex(). Other indexes do nothing, so a custom target cannot be chosen here
    // and −1 does not overwrite one.
    if (index == 0)
        control_.setRoomTarget(RoomTarget::flat);
    else if (index == 1)
        control_.setRoomTarget(RoomTarget::harman);
}

void MeasurementViewModel::commitMaxCorrectionHz(double hz) {
    if (std::isfinite(hz))
        control_.setMaxCorrectionHz(hz);
}

void MeasurementViewModel::moveMaxCorrectionBar(double position) {
    // The check must come before correctionHzAt(), whose clamp would hand NaN on; finite positions
    // outside 0 to 1 are clamped there.
    if (std::isfinite(position))
        control_.setMaxCorrectionHz(correctionHzAt(position));
}

void MeasurementViewModel::loadCalibration(const QUrl& file) {
    // toLocalFile() gives an empty string for a URL that is not a local file, which would
    // otherwise be passed on as the path.
    if (file.isLocalFile())
        control_.setMicCalibrationFile(file.toLocalFile());
}

void MeasurementViewModel::removeCalibration() {
    control_.clearMicCalibration();
}

void MeasurementViewModel::commitSettings(MeasurementState next) {
    // Normalizing before comparing matters: an entry that normalizes back to the stored value
    // writes nothing, so the control has no change to report and the signal below has to be sent
    // from here.
    next = next.normalized();
    if (!(next == control_.settings()))
        control_.setSettings(next);
    else
        Q_EMIT changed(); // the field shows the stored value again
}

void MeasurementViewModel::commitStartHz(double hz) {
    // A copy of the settings with one field replaced, as in the three commits below, so that
    // normalized() sees the new value together with the others.
    MeasurementState next = control_.settings();
    next.startHz = hz;
    commitSettings(next);
}

void MeasurementViewModel::commitEndHz(double hz) {
    MeasurementState next = control_.settings();
    next.endHz = hz;
    commitSettings(next);
}

void MeasurementViewModel::commitIRSeconds(double seconds) {
    MeasurementState next = control_.settings();
    next.irSeconds = seconds;
    commitSettings(next);
}

void MeasurementViewModel::commitSmoothing(double fraction) {
    MeasurementState next = control_.settings();
    next.smoothingFraction = fraction;
    commitSettings(next);
}

void MeasurementViewModel::pageShown() {
    // A new name comes back through the control's changed() and refresh(), so no signal is sent
    // here.
    control_.refreshMicrophoneName();
}

void MeasurementViewModel::pageLeft() {
    // A page that started no take does not call cancel(), so a mere visit leaves a take begun
    // elsewhere alone. Clearing the flag makes a later call from the destructor do nothing.
    if (startedHere_)
        control_.cancel();
    startedHere_ = false;
}

} // namespace tavrin::pages::measurement

#include "moc_MeasurementViewModel.cpp"
