/*
 * Sits between the equalizer control and the page: reads come from the control's stored state,
 * edits go back as its commands, and its change signal returns to onControlChanged, which
 * refreshes the cards, the graph nodes and the curve. While a band is dragged, bands() switches to
 * a private preview list, so the graph follows the hand while a timer passes the newest position
 * on. A drag runs beginDrag, any number of moveBand calls, then endDrag, and that bracket is
 * matched by a gesture on the control. The vertical span and curve offset are cached together in
 * one snapshot. Whatever moves the curve must go through curveMoved, which drops that cache before
 * the nodes are placed again.
 */
#include "pages/equalizer/ExpertEQViewModel.h"

#include "design/DesignTheme.h"
#include "design/EQGraphGeometry.h"
#include "design/ValueFormat.h"
#include "state/ExpertEQParams.h"

#include <QCoreApplication>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace tavrin::pages::equalizer {

namespace {

// Looks everything up in the one "ExpertEQView" context; text with no translation there comes back
// as it was passed in.
QString expertText(const char* text) {
    return QCoreApplication::translate("ExpertEQView", text);
}

/// A level under 0.05 dB in size reads as zero.
bool negligible(double db) {
    // The comparison is strict: -0.04 reads as zero, 0.05 does not. NaN compares false, so it is
    // not hidden as a zero.
    return std::abs(db) < 0.05;
}

QString signedDB(double db) {
    return design::formatSigned(db, 1) + QStringLiteral(" dB");
}

// Text that does not parse gives a null QUuid, which is turned into nullopt here, so the commands
// below can ignore a bad id with one test. The form textOf writes, without braces and in upper
// case, parses back to the same id.
std::optional<QUuid> uuidOf(const QString& text) {
    const QUuid id(text);
    if (id.isNull())
        return std::nullopt;
    return id;
}

// The bandID roles, selectedBandText and nodeAt all use this one form, so ids can be compared as
// plain strings outside this class.
QString textOf(const QUuid& id) {
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// Both setBandColor and hasBandColor convert through here, so a colour is compared in the same
// form in which it was handed over for storing. Callers check isValid first.
RGBAColor rgbaOf(const QColor& color) {
    const QColor srgb = color.toRgb();
    return {std::clamp(srgb.redF(), 0.0f, 1.0f), std::clamp(srgb.greenF(), 0.0f, 1.0f),
            std::clamp(srgb.blueF(), 0.0f, 1.0f), std::clamp(srgb.alphaF(), 0.0f, 1.0f)};
}

} // namespace

// --- Cards -----------------------------------------------------------------------------

ExpertBandCards::ExpertBandCards(ExpertEQViewModel& model)
    : BandRows(&model)
    , model_(model) {
    // The palette colours follow the theme: every card is told.
    connect(&design::DesignTheme::instance(), &design::DesignTheme::changed, this, [this] {
        // With no earlier record, sync reports every band as changed. Without this, bands whose
        // data is the same would compare equal and keep the old theme's palette colour.
        shown_.clear();
        sync();
    });
}

// QML delegates bind to these strings, so renaming one here breaks the binding at run time, not at
// compile time.
QHash<int, QByteArray> ExpertBandCards::roleNames() const {
    return {{BandIDRole, "bandID"},
            {NumberRole, "number"},
            {ColorRole, "bandColor"},
            {TypeRole, "type"},
            {TypeTitleRole, "typeTitle"},
            {FrequencyRole, "frequency"},
            {GainRole, "gainDB"},
            {GainTextRole, "gainText"},
            {GainSpokenRole, "gainSpoken"},
            {HasGainRole, "hasGain"},
            {QRole, "q"},
            {EnabledRole, "isEnabled"},
            {SoloedRole, "isSoloed"},
            {DynamicRole, "isDynamic"},
            {ThresholdRole, "threshold"},
            {HasCustomColorRole, "hasCustomColor"},
            {SelectedRole, "isSelected"},
            {SpokenRole, "spoken"}};
}

// Rows run by rising frequency, but the number and the palette colour follow the band's place in
// the stored list. With bands stored as 1000 Hz then 100 Hz, row 0 is the 100 Hz band and shows
// number 2. This is why the band is looked up by id and not by row.
QVariant ExpertBandCards::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(order().size()))
        return {};
    const auto& bands = model_.bands();
    const QUuid id = order()[std::size_t(index.row())];
    const auto it = std::find_if(bands.begin(), bands.end(),
                                 [&](const ParametricBand& b) { return b.id == id; });
    // The rows are brought up to date only in sync, so until it runs an id here may belong to a
    // band that has already left the list.
    if (it == bands.end())
        return {};
    const ParametricBand& band = *it;
    const auto position = std::size_t(it - bands.begin());
    switch (role) {
    case BandIDRole:
        return textOf(band.id);
    case NumberRole:
        return int(position) + 1;
    case ColorRole:
        return model_.bandColor(position);
    case TypeRole:
        return int(band.type);
    case TypeTitleRole:
        return filterTypeTitle(band.type);
    case FrequencyRole:
        return band.frequency;
    case GainRole:
        return band.gainDB;
    case GainTextRole:
        return ExpertEQViewModel::gainCellText(band.gainDB);
    case GainSpokenRole:
        return negligible(band.gainDB) ? expertText("0 dB") : signedDB(band.gainDB);
    case HasGainRole:
        return ExpertEQViewModel::hasGain(band.type);
    case QRole:
        return band.q;
    case EnabledRole:
        return band.isEnabled;
    case SoloedRole:
        return band.isSoloed;
    case DynamicRole:
        return band.isDynamic;
    case ThresholdRole:
        return band.dynThresholdDB;
    case HasCustomColorRole:
        return band.color.has_value();
    case SelectedRole:
        return model_.selectedBandID() == band.id;
    case SpokenRole:
        return ExpertEQViewModel::accessibilityText(band);
    default:
        return {};
    }
}

// Rebuilds the wanted row order and reports which cards differ from what was last shown. The sort
// is stable, so two bands at the same frequency keep their stored order and do not swap rows from
// one sync to the next.
void ExpertBandCards::sync() {
    std::vector<ParametricBand> sorted = model_.bands();
    std::stable_sort(
        sorted.begin(), sorted.end(),
        [](const ParametricBand& a, const ParametricBand& b) { return a.frequency < b.frequency; });
    std::vector<QUuid> target;
    target.reserve(sorted.size());
    for (const ParametricBand& band : sorted)
        target.push_back(band.id);
    const auto& bands = model_.bands();
    QHash<QUuid, Shown> now;
    now.reserve(qsizetype(bands.size()));
    // The stored index and the selection are part of the record, because a card can change without
    // its band changing: removing band 1 turns band 2 into number 1, possibly with another palette
    // colour.
    for (std::size_t i = 0; i < bands.size(); ++i)
        now.insert(bands[i].id, Shown{bands[i], i, model_.selectedBandID() == bands[i].id});
    // shown_ takes the new records at once, while the callback below compares the two local
    // copies. A band with no earlier record counts as changed.
    const QHash<QUuid, Shown> before = std::exchange(shown_, now);
    syncOrder(target, [&](const QUuid& id) {
        const auto was = before.constFind(id);
        return was == before.constEnd() || !(*was == now.value(id));
    });
}

// --- Graph nodes -------------------------------------------------------------------------

ExpertGraphNodes::ExpertGraphNodes(ExpertEQViewModel& model)
    : QAbstractListModel(&model)
    , model_(model) {}

QHash<int, QByteArray> ExpertGraphNodes::roleNames() const {
    // Named nodeX and nodeY because a delegate already has x and y properties of its own.
    return {{BandIDRole, "bandID"}, {XRole, "nodeX"},       {YRole, "nodeY"},
            {LabelRole, "label"},   {SpokenRole, "spoken"}, {TooltipRole, "tooltip"}};
}

// Rows here follow the stored order, without the cards' sorting, so row + 1 is the same number the
// card shows.
QVariant ExpertGraphNodes::data(const QModelIndex& index, int role) const {
    const auto& bands = model_.bands();
    if (!index.isValid() || index.row() >= int(bands.size()))
        return {};
    const ParametricBand& b = bands[std::size_t(index.row())];
    switch (role) {
    case BandIDRole:
        return textOf(b.id);
    case XRole:
        return ExpertEQViewModel::xOf(b.frequency);
    case YRole:
        return model_.yOf(b.gainDB);
    case LabelRole:
        return expertText("Band %1 at %2")
            .arg(index.row() + 1)
            .arg(ExpertEQViewModel::frequencyText(b.frequency));
    case SpokenRole:
        return ExpertEQViewModel::accessibilityText(b);
    case TooltipRole:
        return ExpertEQViewModel::frequencyText(b.frequency) + QStringLiteral(" · ") +
               filterTypeTitle(b.type);
    default:
        return {};
    }
}

// Matches rows by position, not by id: the list shrinks or grows only at its tail, and rows in
// between are updated in place. Removing the second of four bands drops row 3, then rows 1 and 2
// take over the values of the bands that moved up.
void ExpertGraphNodes::sync() {
    const auto& bands = model_.bands();
    const std::size_t before = shown_.size();
    if (bands.size() < before) {
        // The last row is inclusive: going from 4 bands to 3 removes rows 3 to 3. Qt needs the
        // begin call before the data behind the rows changes and the end call after it.
        beginRemoveRows({}, int(bands.size()), int(before) - 1);
        shown_.resize(bands.size());
        endRemoveRows();
    }
    for (std::size_t i = 0; i < shown_.size(); ++i) {
        // The height is recorded with the band, because a new span moves nodes whose bands did not
        // change. A gain of +6 dB sits at 24/36 = 0.667 on a ±18 dB plot, but at 30/48 = 0.625 on
        // ±24 dB.
        const Shown now{bands[i], model_.yOf(bands[i].gainDB)};
        if (shown_[i] == now)
            continue;
        shown_[i] = now;
        const QModelIndex row = index(int(i));
        Q_EMIT dataChanged(row, row);
    }
    if (bands.size() > shown_.size()) {
        beginInsertRows({}, int(shown_.size()), int(bands.size()) - 1);
        for (std::size_t i = shown_.size(); i < bands.size(); ++i)
            shown_.push_back({bands[i], model_.yOf(bands[i].gainDB)});
        endInsertRows();
    }
}

// --- Model -----------------------------------------------------------------------------

ExpertEQViewModel::ExpertEQViewModel(ExpertEQControl& control, QObject* parent)
    : QObject(parent)
    , control_(control)
    , cards_(*this)
    , nodes_(*this) {
    // The control must outlive this object: it is held by reference and is still called from the
    // destructor.
    connect(&control_, &BasicEQControl::changed, this, &ExpertEQViewModel::onControlChanged);
    connect(&control_, &ExpertEQControl::spectrumChanged, this,
            &ExpertEQViewModel::refreshSpectrum);
    connect(&engine_, &design::EngineStatus::enableRequested, this,
            [this] { control_.enableProcessing(); });
    // A drag reaches the engine at most once per display frame.
    frameTimer_.setInterval(16);
    // Qt's default coarse timer may be off by several percent, which would show as uneven motion
    // at this interval.
    frameTimer_.setTimerType(Qt::PreciseTimer);
    connect(&frameTimer_, &QTimer::timeout, this, &ExpertEQViewModel::flushDrag);
    // No signal has arrived yet, so the first state is fetched by hand. The row models are filled
    // last, once all the members they read through this object exist.
    followEngine();
    refreshSpectrum();
    cards_.sync();
    nodes_.sync();
}

ExpertEQViewModel::~ExpertEQViewModel() {
    // Closes the gesture that beginDrag opened and sends a position still waiting; otherwise the
    // control would be left with an open bracket.
    if (dragging_)
        endDrag();
    // Gives back the viewing state set by setGraphOnScreen, which nobody else would clear once
    // this object is gone.
    if (graphOnScreen_)
        control_.setSpectrumViewing(false);
}

// The order matters: the drag is settled first, because band() and the cards read preview_ while
// one is running, then the selection, then the cached span, and only then do the signals go out.
void ExpertEQViewModel::onControlChanged() {
    followEngine();
    if (dragging_) {
        // The stored list moved on (undo, a card, a preset): the drag keeps its band
        // where the hand holds it, over the new list, or ends when the band went.
        const auto held = std::find_if(preview_.begin(), preview_.end(),
                                       [&](const ParametricBand& b) { return b.id == *dragging_; });
        const auto& stored = control_.eq().expert.bands;
        const bool stillThere = std::any_of(stored.begin(), stored.end(),
                                            [&](const auto& b) { return b.id == *dragging_; });
        // Ends the drag without endDrag, which would first flush a position for a band that no
        // longer exists. preview_ may keep its old contents: bands() does not read it while
        // dragging_ is empty, and beginDrag fills it again.
        if (!stillThere || held == preview_.end()) {
            dragging_.reset();
            dragPending_ = false;
            frameTimer_.stop();
            control_.endGesture();
        } else {
            // Copied out first, because held points into preview_ and the assignment below
            // invalidates it. If the hand is at 500 Hz while the stored band is still at 440 Hz,
            // the others take their stored values and this one stays at 500 Hz.
            const ParametricBand moving = *held;
            preview_ = stored;
            for (ParametricBand& b : preview_)
                if (b.id == moving.id)
                    b = moving;
        }
    }
    // Removing a band by any route, undo included, ends up here, so a selection does not outlive
    // its band.
    if (selected_ && !band(*selected_))
        selectBand(std::nullopt);
    // Dropped before changed() goes out, so a slot that asks for the span or the offset gets
    // values worked out from the new state.
    snapshot_.reset();
    cards_.sync();
    Q_EMIT changed();
    curveMoved();
}

// Every step comes before the signal: a slot of curveChanged finds a fresh span, a higher revision
// and nodes already in their new places.
void ExpertEQViewModel::curveMoved() {
    snapshot_.reset();
    ++revision_;
    nodes_.sync();
    Q_EMIT curveChanged();
}

// Worked out on first use and kept until the next reset. The offset is passed on as
// s.curveOffsetDB, because calling curveOffsetDB() or dBSpan() in here would come straight back to
// this method and recurse without end.
const ExpertEQViewModel::Snapshot& ExpertEQViewModel::snapshot() const {
    if (!snapshot_) {
        Snapshot s;
        // With the equalizer bypassed the curve is drawn without trim. The preamp still counts,
        // since it is part of the response itself.
        s.curveOffsetDB = control_.eq().isBypassed ? 0.0 : trimDB();
        s.span = fittedSpan(bands(), preampDB(), s.curveOffsetDB, sampleRate());
        snapshot_ = s;
    }
    return *snapshot_;
}

void ExpertEQViewModel::followEngine() {
    engine_.setStatus(control_.isEngineRunning() ? design::EngineStatus::Running
                                                 : design::EngineStatus::Stopped);
    engine_.setEnabled(control_.isProcessingEnabled());
}

// Touches only spectrum_ and does not call curveMoved, so frequent spectrum updates cost no card
// or node sync and leave the cached span alone.
void ExpertEQViewModel::refreshSpectrum() {
    const auto toList = [](const std::vector<float>& v) {
        return QList<float>(v.begin(), v.end());
    };
    spectrum_.setLevels(toList(control_.spectrumLevels()));
    spectrum_.setPostLevels(toList(control_.spectrumPostLevels()));
    spectrum_.setRunning(control_.isSpectrumRunning());
}

void ExpertEQViewModel::setGraphOnScreen(bool onScreen) {
    // Dropping repeats means the control sees true and false strictly in turn, so one registration
    // is taken and one given back however often the page reports its state.
    if (graphOnScreen_ == onScreen)
        return;
    graphOnScreen_ = onScreen;
    control_.setSpectrumViewing(onScreen);
    Q_EMIT graphOnScreenChanged();
}

// --- Console ---------------------------------------------------------------------------

int ExpertEQViewModel::mode() const {
    return int(control_.eq().mode);
}

void ExpertEQViewModel::setMode(int mode) {
    // The number comes from outside the type system, so it is checked before the cast. This relies
    // on basic being the lowest mode and expert the highest.
    if (mode < int(EQMode::basic) || mode > int(EQMode::expert))
        return;
    control_.setEQMode(EQMode(mode));
}

bool ExpertEQViewModel::isEQEnabled() const {
    return !control_.eq().isBypassed;
}

void ExpertEQViewModel::setEQEnabled(bool enabled) {
    control_.setEQBypassed(!enabled);
}

bool ExpertEQViewModel::matchLoudness() const {
    return control_.eq().matchLoudness;
}

void ExpertEQViewModel::setMatchLoudness(bool on) {
    control_.setMatchLoudness(on);
}

bool ExpertEQViewModel::headroomGuard() const {
    return control_.eq().headroomGuard;
}

void ExpertEQViewModel::setHeadroomGuard(bool on) {
    control_.setHeadroomGuard(on);
}

QString ExpertEQViewModel::phaseMode() const {
    return control_.eq().phaseMode == EQPhaseMode::linear ? QStringLiteral("linear")
                                                          : QStringLiteral("minimum");
}

void ExpertEQViewModel::setPhaseMode(const QString& mode) {
    // Accepts the two words phaseMode returns; other text leaves the mode as it is.
    if (mode == QLatin1String("linear"))
        control_.setEQPhaseMode(EQPhaseMode::linear);
    else if (mode == QLatin1String("minimum"))
        control_.setEQPhaseMode(EQPhaseMode::minimum);
}

bool ExpertEQViewModel::isFlat() const {
    // Exact, unlike the texts: a preamp of 0.04 dB reads as "0 dB" but is not flat. Bands that are
    // switched off or have no gain count too.
    return control_.eq().expert.bands.empty() && control_.eq().expert.preampDB == 0.0;
}

// The guard picks the lower of the loudness trim and the negated peak. With a trim of -2 dB and a
// peak of +5 dB the result is -5 dB; with a peak of -3 dB it stays at -2 dB. The limits kMinTrimDB
// and kMaxTrimDB are applied only with the guard on.
double ExpertEQViewModel::trimDB() const {
    double trim = control_.matchLoudnessTrimDB();
    if (control_.eq().headroomGuard)
        trim = std::clamp(std::min(trim, -control_.peakGainDB()), kMinTrimDB, kMaxTrimDB);
    return trim;
}

QString ExpertEQViewModel::abSlot() const {
    return control_.activeABSlot() == EQABState::Slot::b ? QStringLiteral("b")
                                                         : QStringLiteral("a");
}

bool ExpertEQViewModel::isLinearPhaseEngaged() const {
    return control_.isLinearPhaseActive();
}

double ExpertEQViewModel::linearPhaseLatencyMs() const {
    return control_.linearPhaseLatencyMs();
}

void ExpertEQViewModel::resetEQ() {
    // Flat on this page is the state's reset of the expert curve.
    control_.resetExpertEQ();
}

void ExpertEQViewModel::selectSlot(const QString& slot) {
    // Only the exact lower-case names count; other text selects nothing.
    if (slot == QLatin1String("a"))
        control_.selectABSlot(EQABState::Slot::a);
    else if (slot == QLatin1String("b"))
        control_.selectABSlot(EQABState::Slot::b);
}

void ExpertEQViewModel::copySlot() {
    control_.copyEQToOtherSlot();
}

void ExpertEQViewModel::showHeadphones() {
    control_.showHeadphones();
}

// --- Snapshot values -------------------------------------------------------------------

double ExpertEQViewModel::sampleRate() const {
    // The response functions need a positive rate to draw anything, so the curve is shown for 48
    // kHz until the engine has one. A NaN rate also fails this test and takes the fallback.
    const double rate = control_.sampleRate();
    return rate > 0 ? rate : 48000.0;
}

double ExpertEQViewModel::curveOffsetDB() const {
    return snapshot().curveOffsetDB;
}

std::pair<double, double> ExpertEQViewModel::dBSpan() const {
    return snapshot().span;
}

// Finds the largest distance of the drawn curve from 0 dB and returns a span of equal size up and
// down. It takes all its input as arguments, so snapshot() can call it while the cache is still
// empty.
std::pair<double, double> ExpertEQViewModel::fittedSpan(const std::vector<ParametricBand>& bands,
                                                        double preampDB, double offsetDB,
                                                        double sampleRate) {
    const auto response = ExpertEQParams::magnitudeResponse(bands, sampleRate, preampDB);
    double m = 0.0;
    const auto take = [&](double f) {
        // std::max would quietly drop a NaN on its right side, so NaN is carried into m by hand.
        // Both loops then stop early, and the check below turns it into the smallest span.
        const double v = std::abs(response(f) + offsetDB);
        m = std::isnan(v) ? v : std::max(m, v);
    };
    // 65 points, evenly spaced in log frequency, with both ends of the axis included.
    for (int i = 0; i <= 64 && !std::isnan(m); ++i)
        take(std::pow(10.0, kLog10MinHz + kDecades * i / 64.0));
    // A narrow peak can fall between two points of that grid, so the centre of each band is
    // measured as well.
    for (const ParametricBand& band : bands)
        if (band.frequency > 0 && !std::isnan(m))
            take(band.frequency);
    if (!std::isfinite(m))
        m = 0.0;
    // Rounds up to a multiple of 6, which within these limits leaves only ±18 or ±24. A peak of 4
    // dB gives 6 and is raised to 18; 19.2 dB gives 24; 40 dB gives 42 and is cut to 24, and the
    // curve is then pinned to the plot's edge.
    const double s = std::clamp(std::ceil(m / 6.0) * 6.0, 18.0, 24.0);
    return {-s, s};
}

// --- Bands -----------------------------------------------------------------------------

const std::vector<ParametricBand>& ExpertEQViewModel::bands() const {
    // The one place that chooses between the dragged and the stored list, so all readers see the
    // same bands. The reference may change contents with the next command; band() returns a copy,
    // which is what the edits work on.
    return dragging_ ? preview_ : control_.eq().expert.bands;
}

std::optional<ParametricBand> ExpertEQViewModel::band(const QUuid& id) const {
    for (const ParametricBand& b : bands())
        if (b.id == id)
            return b;
    return std::nullopt;
}

std::vector<double> ExpertEQViewModel::bandFrequencies() const {
    std::vector<double> list;
    for (const ParametricBand& b : bands())
        list.push_back(b.frequency);
    return list;
}

QColor ExpertEQViewModel::bandColor(std::size_t index) const {
    const auto& list = bands();
    // A custom colour wins. Without one the colour goes by stored position, so removing an earlier
    // band can recolour those after it.
    if (index < list.size() && list[index].color) {
        const RGBAColor& c = *list[index].color;
        return QColor::fromRgbF(float(c.r), float(c.g), float(c.b), float(c.a));
    }
    return design::DesignTheme::instance().bandColor(int(index));
}

double ExpertEQViewModel::preampDB() const {
    return control_.eq().expert.preampDB;
}

void ExpertEQViewModel::setPreampDB(double preampDB) {
    control_.setExpertPreamp(preampDB);
}

void ExpertEQViewModel::commitPreamp(double preampDB) {
    control_.setExpertPreamp(preampDB);
}

// A peaking band at 0 dB leaves the response as it was, so the new band changes nothing until it
// is edited.
std::optional<QUuid> ExpertEQViewModel::addBand() {
    if (const auto band = control_.addExpertBand(FilterType::peaking, 1000.0, 0.0, 1.0))
        return band->id;
    return std::nullopt;
}

std::optional<QUuid> ExpertEQViewModel::addBand(double x, double y) {
    if (const auto band =
            control_.addExpertBand(FilterType::peaking, frequencyAt(x), gainAt(y), 1.0))
        return band->id;
    return std::nullopt;
}

void ExpertEQViewModel::moveBand(const QUuid& id, double x, double y) {
    auto moved = band(id);
    if (!moved)
        return;
    // Positions are fractions of the plot, and the gain is read with the span in force before this
    // move.
    moved->frequency = frequencyAt(x);
    // For a type without gain the vertical part of the move is ignored and the stored gain is
    // kept, so it is still there if the type changes back.
    if (hasGain(moved->type))
        moved->gainDB = gainAt(y);
    // During a drag only the preview changes here, and the frame timer sends it on. Ten moves
    // within one 16 ms tick become one command carrying the last position.
    if (dragging_ && *dragging_ == id) {
        for (ParametricBand& b : preview_)
            if (b.id == id)
                b = *moved;
        dragPending_ = true;
        if (!frameTimer_.isActive())
            frameTimer_.start();
        // The cards follow the stored band, once per frame; the graph follows the hand.
        curveMoved();
        return;
    }
    // Outside a drag, or for a band other than the dragged one, the move goes straight to the
    // control.
    control_.updateExpertBand(*moved);
}

// An open drag is closed first, so gestures do not nest.
void ExpertEQViewModel::beginDrag(const QUuid& id) {
    if (dragging_)
        endDrag();
    // Checked before beginGesture: with no drag recorded, endDrag returns early and the gesture
    // would stay open.
    if (!band(id))
        return;
    control_.beginGesture();
    preview_ = control_.eq().expert.bands;
    dragging_ = id;
    dragPending_ = false;
    snapshot_.reset();
}

void ExpertEQViewModel::flushDrag() {
    // A tick with nothing new stops the timer, so a hand held still costs nothing; the next
    // moveBand starts it again.
    if (!dragging_ || !dragPending_) {
        frameTimer_.stop();
        return;
    }
    // Cleared before the command, so a move that comes in while the control is working marks the
    // drag as pending again and goes out on the next tick.
    dragPending_ = false;
    const auto moved = band(*dragging_);
    if (moved)
        control_.updateExpertBand(*moved);
}

void ExpertEQViewModel::endDrag() {
    if (!dragging_)
        return;
    // Must run while dragging_ is still set, because flushDrag does nothing without it and the
    // last position would be lost.
    flushDrag();
    frameTimer_.stop();
    // Emptied before endGesture, so a change signalled from there is handled against the stored
    // list and not the preview.
    dragging_.reset();
    preview_.clear();
    control_.endGesture();
    // bands() has just switched from the preview to the stored list, which may hold clamped
    // values, so cards and curve are refreshed even if the control signals nothing.
    cards_.sync();
    curveMoved();
}

void ExpertEQViewModel::adjustQ(const QUuid& id, double notches) {
    auto b = band(id);
    if (!b || !std::isfinite(notches) || notches == 0)
        return;
    // Each notch multiplies Q, so two notches apply the factor squared, and one up followed by one
    // down returns to the start unless a limit was hit. Fractional notches from fine scrolling
    // work the same way.
    b->q = std::clamp(b->q * std::pow(kWheelQFactor, notches), ParametricBand::minQ,
                      ParametricBand::maxQ);
    control_.updateExpertBand(*b);
}

void ExpertEQViewModel::setType(FilterType type, const QUuid& id) {
    auto b = band(id);
    // Picking the type the band already has sends no command, so it costs neither an engine push
    // nor an undo step.
    if (!b || b->type == type)
        return;
    b->type = type;
    control_.updateExpertBand(*b);
}

void ExpertEQViewModel::setColor(std::optional<RGBAColor> color, const QUuid& id) {
    auto b = band(id);
    if (!b || b->color == color)
        return;
    b->color = color;
    control_.updateExpertBand(*b);
}

void ExpertEQViewModel::applyImport(const ExpertEQParams& params) {
    // Starts from a copy of the current state, so settings not named below, such as matchLoudness
    // or phaseMode, are kept. Everything is handed over in a single setEQ call, so one undo takes
    // back the whole import, including the switch to expert mode and turning the equalizer on.
    EQState next = control_.eq();
    next.expert.bands = ExpertEQParams::clampedBands(params.bands);
    next.expert.preampDB = ExpertEQParams::clampedPreampDB(params.preampDB);
    next.mode = EQMode::expert;
    next.isBypassed = false;
    control_.setEQ(std::move(next));
}

// Returns whether the key was used, so the caller can pass an unused one on.
bool ExpertEQViewModel::handleGraphKey(int key) {
    const auto nudge = [&](auto&& edit) {
        // Arrived by Tab with nothing selected: the first arrow picks the first band,
        // so the keyboard reaches every band without a pointer.
        if (!selected_) {
            // The first band in stored order, which need not be the lowest in frequency. This key
            // press only selects; the next one moves the band.
            const auto& bands = control_.eq().expert.bands;
            if (!bands.empty())
                selectBand(bands.front().id);
            return true;
        }
        auto b = band(*selected_);
        if (!b)
            return true;
        edit(*b);
        control_.updateExpertBand(*b);
        return true;
    };
    switch (key) {
    case Qt::Key_Left:
        // Multiplying gives steps of equal width on the logarithmic axis, whatever the frequency.
        return nudge([](ParametricBand& b) { b.frequency *= kSemitoneDown; });
    case Qt::Key_Right:
        return nudge([](ParametricBand& b) { b.frequency *= kSemitoneUp; });
    case Qt::Key_Up:
        return nudge([](ParametricBand& b) {
            b.gainDB = design::eqGraphSteppedGain(b.gainDB, true, ParametricBand::maxGainDB);
        });
    case Qt::Key_Down:
        return nudge([](ParametricBand& b) {
            b.gainDB = design::eqGraphSteppedGain(b.gainDB, false, ParametricBand::maxGainDB);
        });
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
        // With nothing selected the key is left for others to handle.
        if (!selected_)
            return false;
        control_.removeExpertBand(*selected_);
        selectBand(std::nullopt);
        return true;
    default:
        return false;
    }
}

// --- Plot mapping and curves -------------------------------------------------------------

double ExpertEQViewModel::frequencyAt(double x) {
    // std::clamp would let NaN through, so it is taken as the left edge. On an axis from 20 Hz to
    // 20 kHz, x = 0.5 gives the geometric middle, about 632 Hz.
    const double t = std::isnan(x) ? 0.0 : std::clamp(x, 0.0, 1.0);
    return std::pow(10.0, kLog10MinHz + kDecades * t);
}

double ExpertEQViewModel::xOf(double frequency) {
    // Written as a negation so that NaN, zero and negative values also land on the left edge and
    // do not reach the logarithm. 1000 Hz gives (3 - 1.301) / 3, about 0.566.
    if (!(frequency > 20.0))
        return 0.0;
    return std::clamp((std::log10(std::min(frequency, 20000.0)) - kLog10MinHz) / kDecades, 0.0,
                      1.0);
}

double ExpertEQViewModel::gainAt(double y) const {
    const auto [lo, hi] = dBSpan();
    const double t = std::isnan(y) ? 0.0 : std::clamp(y, 0.0, 1.0);
    // y grows upwards: 0 is the bottom of the span and 1 the top. On ±18 dB, y = 0.75 gives -18 +
    // 36 × 0.75 = +9 dB.
    return lo + (hi - lo) * t;
}

double ExpertEQViewModel::yOf(double gainDB) const {
    const auto [lo, hi] = dBSpan();
    // A gain outside the span is pinned to the edge, so its node stays reachable on the plot.
    return std::clamp((gainDB - lo) / std::max(1e-9, hi - lo), 0.0, 1.0);
}

EQResponse::Curve ExpertEQViewModel::curvePoints(int count) const {
    const auto sweep = EQResponse::logSweep(count, bandFrequencies(), 20.0, 20000.0);
    EQResponse::Curve points;
    if (sweep.empty())
        return points;
    // The response already contains the preamp and the offset is added per point below, the same
    // sum fittedSpan measured. On a ±18 dB plot, 0 dB lies at 0.5, and a flat curve with a -6 dB
    // trim at 12/36 = 0.333.
    const auto response = ExpertEQParams::magnitudeResponse(bands(), sampleRate(), preampDB());
    const auto [lo, hi] = dBSpan();
    const double offset = curveOffsetDB();
    points.reserve(sweep.size());
    for (const auto& p : sweep) {
        const double y = (response(p.hz) + offset - lo) / std::max(1e-9, hi - lo);
        points.emplace_back(p.x, std::clamp(y, 0.0, 1.0));
    }
    return points;
}

std::pair<EQResponse::Curve, double> ExpertEQViewModel::groupDelayPoints(int count) const {
    const auto sweep = EQResponse::logSweep(count, bandFrequencies(), 20.0, 20000.0);
    // The scale is still positive with no points, so a caller may divide by it.
    if (sweep.empty())
        return {{}, 0.001};
    const double rate = sampleRate();
    const auto phase = ExpertEQParams::phaseResponse(bands(), rate);
    constexpr double kStep = 1.029302236643492; // 2^(1/24)
    std::vector<double> delays;
    delays.reserve(sweep.size());
    double largest = 0.0;
    for (const auto& p : sweep) {
        // The slope is measured from half a semitone below to half a semitone above each point,
        // kept above 1 Hz and just under half the sample rate.
        const double hi = std::min(p.hz * kStep, 0.499 * rate);
        const double lo = std::max(p.hz / kStep, 1.0);
        // Group delay is the negative slope of phase over angular frequency, hence the -2π. At a
        // rate of 8000 Hz, a point at 10 kHz has hi = 3992 below lo = 9715, so it gets 0 and no
        // negative width is used.
        const double d =
            hi > lo ? (phase(hi) - phase(lo)) / ((hi - lo) * (-2.0 * std::numbers::pi)) : 0.0;
        delays.push_back(d);
        // One infinite or NaN delay must not set the scale, or the rest of the curve would be
        // squashed flat.
        if (std::isfinite(d))
            largest = std::max(largest, d);
    }
    // Leaves room above the peak: a largest delay of 4 ms gives a scale of 4.6 ms and a peak at
    // about 0.87. The lower limit of 1 ms avoids dividing by zero and keeps tiny delays from
    // filling the plot. Negative delays are drawn at 0.
    const double scale = std::max(1.15 * largest, 0.001);
    EQResponse::Curve points;
    points.reserve(sweep.size());
    for (std::size_t i = 0; i < sweep.size(); ++i)
        points.emplace_back(sweep[i].x, std::clamp(delays[i] / scale, 0.0, 1.0));
    return {points, scale};
}

std::pair<EQResponse::Curve, double> ExpertEQViewModel::phasePoints(int count) const {
    ExpertEQParams params;
    params.bands = bands();
    params.preampDB = preampDB();
    return EQResponse::phaseCurve(params, count, bandFrequencies(), 20.0, 20000.0, sampleRate());
}

// Uses the span of the summed curve so both share one scale, but passes neither preamp nor trim:
// it shows the band by itself.
EQResponse::Curve ExpertEQViewModel::bandCurve(const ParametricBand& band) const {
    const auto [lo, hi] = dBSpan();
    return EQResponse::bandCurve(band, kBandCurvePoints, lo, hi, 20.0, 20000.0, sampleRate());
}

// --- Texts -----------------------------------------------------------------------------

QString ExpertEQViewModel::bandCountText() const {
    return expertText("%1 of %2 bands").arg(bandCount()).arg(kMaxBands);
}

QString ExpertEQViewModel::preampText() const {
    const double p = preampDB();
    return negligible(p) ? expertText("0 dB") : signedDB(p);
}

QString ExpertEQViewModel::preampCellText() const {
    const double p = preampDB();
    return negligible(p) ? QStringLiteral("0") : design::formatSigned(p, 1);
}

// The label names only the parts that count, while the number is their sum: a preamp of -2 and a
// trim of -4.5 read "Preamp + trim" and -6.5 dB. With the equalizer bypassed the trim is 0, so
// only the preamp can be named.
QString ExpertEQViewModel::preampTrimText() const {
    const double preamp = preampDB();
    const double trim = curveOffsetDB();
    QString prefix;
    if (!negligible(preamp) && !negligible(trim))
        prefix = expertText("Preamp + trim ");
    else if (!negligible(preamp))
        prefix = expertText("Preamp ");
    else if (!negligible(trim))
        prefix = expertText("Trim ");
    return prefix + signedDB(preamp + trim);
}

QString ExpertEQViewModel::addBandHelp() const {
    if (canAddBand())
        return expertText("Add a parametric band");
    return expertText("All %1 bands are in use").arg(kMaxBands);
}

// Bypass is reported ahead of a stopped engine, and an empty text means there is nothing to tell.
// statusSymbol tests in the same order; keep the two in step so the symbol fits the text.
QString ExpertEQViewModel::statusText() const {
    if (control_.eq().isBypassed)
        return expertText("The equalizer is off. Turn it on to hear your bands.");
    if (control_.isEngineRunning())
        return {};
    return expertText("Tone shaping applies while Tavrin is on.");
}

QString ExpertEQViewModel::statusSymbol() const {
    if (control_.eq().isBypassed)
        return QStringLiteral("power");
    if (control_.isEngineRunning())
        return {};
    return QStringLiteral("waveform");
}

QString ExpertEQViewModel::frequencyText(double frequency) {
    if (frequency >= 1000.0) {
        const double k = frequency / 1000.0;
        // Whole kilohertz lose the decimal: 2000 reads "2 kHz", while 2040 reads "2.0 kHz". Just
        // below the limit, 999.6 is still rounded as hertz.
        if (k == design::roundHalfAway(k))
            return design::formatFixed(k, 0) + QStringLiteral(" kHz");
        return design::formatFixed(k, 1) + QStringLiteral(" kHz");
    }
    return design::formatFixed(frequency, 0) + QStringLiteral(" Hz");
}

QString ExpertEQViewModel::accessibilityText(const ParametricBand& band) {
    QStringList parts{filterTypeTitle(band.type), frequencyText(band.frequency)};
    // Types without gain skip this part, so a gain the filter does not use is not read out.
    if (hasGain(band.type))
        parts << (negligible(band.gainDB) ? expertText("0 dB") : signedDB(band.gainDB));
    parts << QStringLiteral("Q ") + design::formatFixed(band.q, 2);
    if (!band.isEnabled)
        parts << expertText("bypassed");
    if (band.isSoloed)
        parts << expertText("soloed");
    return parts.join(QStringLiteral(", "));
}

QString ExpertEQViewModel::gainCellText(double gainDB) {
    // Rounded before the test, so -0.04 becomes a zero, which also compares equal as negative
    // zero, and is shown without a sign.
    const double rounded = design::roundHalfAway(gainDB * 10.0) / 10.0;
    if (rounded == 0.0)
        return QStringLiteral("0.0");
    return design::formatSigned(rounded, 1);
}

// Decides in one place whether gain is shown, spoken, dragged and stepped. A filter type added
// later counts as having no gain until it is listed here.
bool ExpertEQViewModel::hasGain(FilterType type) {
    return type == FilterType::peaking || type == FilterType::lowShelf ||
           type == FilterType::highShelf;
}

// --- Page state --------------------------------------------------------------------------

void ExpertEQViewModel::selectBand(std::optional<QUuid> id) {
    // An unchanged selection sends no signals. This also makes it harmless to clear a selection
    // that onControlChanged has already cleared.
    if (selected_ == id)
        return;
    selected_ = id;
    // The selection is part of each card's record, so this reaches the card that lost it as well
    // as the one that gained it.
    cards_.sync();
    Q_EMIT selectionChanged();
    curveMoved();
}

QString ExpertEQViewModel::selectedBandText() const {
    return selected_ ? textOf(*selected_) : QString();
}

// Text that is not an id, the empty string included, clears the selection.
void ExpertEQViewModel::selectBandText(const QString& id) {
    selectBand(uuidOf(id));
}

void ExpertEQViewModel::setOverlay(int overlay) {
    if (overlay < OverlayOff || overlay > OverlayDelay || overlay == overlay_)
        return;
    overlay_ = overlay;
    Q_EMIT overlayChanged();
    curveMoved();
}

// The unnamed second argument does not affect the result. It gives a QML binding a value to depend
// on, so the binding runs again when the revision it passes changes.
QVariantMap ExpertEQViewModel::nodeAt(int index, int) const {
    const auto& all = bands();
    if (index < 0 || index >= int(all.size()))
        return {};
    const ParametricBand& b = all[std::size_t(index)];
    return {
        {QStringLiteral("bandID"), textOf(b.id)},
        {QStringLiteral("x"), xOf(b.frequency)},
        {QStringLiteral("y"), yOf(b.gainDB)},
        {QStringLiteral("label"),
         expertText("Band %1 at %2").arg(index + 1).arg(frequencyText(b.frequency))},
        {QStringLiteral("spoken"), accessibilityText(b)},
        {QStringLiteral("tooltip"),
         frequencyText(b.frequency) + QStringLiteral(" · ") + filterTypeTitle(b.type)},
        {QStringLiteral("type"), int(b.type)},
        {QStringLiteral("isEnabled"), b.isEnabled},
        {QStringLiteral("isSoloed"), b.isSoloed},
    };
}

QVariantMap ExpertEQViewModel::nodeFor(const QString& id, int revision) const {
    const auto& all = bands();
    // Compared as ids and not as text, so case and braces in the caller's string do not matter.
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i].id == QUuid(id))
            return nodeAt(int(i), revision);
    return {};
}

// --- Card and node commands ---------------------------------------------------------------

QString ExpertEQViewModel::addBandFromButton() {
    const auto id = addBand();
    if (!id)
        return {};
    // Selected only after the band is stored, because onControlChanged drops a selection whose
    // band is not in the list.
    selectBand(*id);
    return textOf(*id);
}

void ExpertEQViewModel::setBandEnabled(const QString& id, bool enabled) {
    if (const auto uuid = uuidOf(id))
        control_.setExpertBandEnabled(enabled, *uuid);
}

void ExpertEQViewModel::toggleSolo(const QString& id) {
    // A toggle needs the band's present state, so an id that is no longer in the list does
    // nothing.
    if (const auto uuid = uuidOf(id))
        if (const auto b = band(*uuid))
            control_.setExpertBandSoloed(!b->isSoloed, *uuid);
}

void ExpertEQViewModel::toggleEnabled(const QString& id) {
    if (const auto uuid = uuidOf(id))
        if (const auto b = band(*uuid))
            control_.setExpertBandEnabled(!b->isEnabled, *uuid);
}

void ExpertEQViewModel::setBandDynamic(const QString& id, bool dynamic) {
    if (const auto uuid = uuidOf(id)) {
        control_.setExpertBandDynamic(dynamic, *uuid);
        selectBand(*uuid);
    }
}

void ExpertEQViewModel::setBandType(const QString& id, int type) {
    const auto uuid = uuidOf(id);
    if (!uuid || type < 0 || type >= int(allFilterTypes.size()))
        return;
    // The number is a position in allFilterTypes, the order filterTypeTitles lists them in, while
    // the type role sends the enum's own value. The two agree only as long as that list follows
    // the enum's order.
    setType(allFilterTypes[std::size_t(type)], *uuid);
    selectBand(*uuid);
}

// Defined here and not in the header, so only code in this file can use it. Each commit method
// below passes in the one field it sets; the limits are left to the control.
template <class Edit>
void ExpertEQViewModel::editField(const QString& id, Edit&& edit) {
    const auto uuid = uuidOf(id);
    if (!uuid)
        return;
    // The live band, looked up again: a stale card changes only its own field.
    if (auto b = band(*uuid)) {
        edit(*b);
        control_.updateExpertBand(*b);
    }
    selectBand(*uuid);
}

void ExpertEQViewModel::commitFrequency(const QString& id, double frequency) {
    editField(id, [&](ParametricBand& b) { b.frequency = frequency; });
}

void ExpertEQViewModel::commitGain(const QString& id, double gainDB) {
    editField(id, [&](ParametricBand& b) { b.gainDB = gainDB; });
}

void ExpertEQViewModel::commitQ(const QString& id, double q) {
    editField(id, [&](ParametricBand& b) { b.q = q; });
}

void ExpertEQViewModel::commitThreshold(const QString& id, double thresholdDB) {
    if (const auto uuid = uuidOf(id)) {
        // The threshold has its own command, so it does not go through editField and leaves the
        // rest of the band out of it.
        control_.setExpertBandThreshold(thresholdDB, *uuid);
        selectBand(*uuid);
    }
}

void ExpertEQViewModel::setBandColor(const QString& id, const QColor& color) {
    // An invalid colour is ignored and does not clear the band's colour; clearBandColor does that.
    if (const auto uuid = uuidOf(id); uuid && color.isValid())
        setColor(rgbaOf(color), *uuid);
}

void ExpertEQViewModel::clearBandColor(const QString& id) {
    if (const auto uuid = uuidOf(id))
        if (const auto b = band(*uuid); b && b->color)
            setColor(std::nullopt, *uuid);
}

bool ExpertEQViewModel::hasBandColor(const QString& id, const QColor& color) const {
    const auto uuid = uuidOf(id);
    if (!uuid || !color.isValid())
        return false;
    const auto b = band(*uuid);
    // Compared as stored, so a swatch is ticked only for the exact colour it stores.
    return b && b->color && *b->color == rgbaOf(color);
}

void ExpertEQViewModel::removeBand(const QString& id) {
    const auto uuid = uuidOf(id);
    if (!uuid)
        return;
    control_.removeExpertBand(*uuid);
    // If the control's signal has already cleared the selection, selected_ is empty, the
    // comparison fails and nothing is sent twice.
    if (selected_ == uuid)
        selectBand(std::nullopt);
}

void ExpertEQViewModel::stepBandGain(const QString& id, bool up) {
    const auto uuid = uuidOf(id);
    if (!uuid)
        return;
    // Steps only types that use their gain and, unlike the commit methods, leaves the selection
    // alone.
    if (auto b = band(*uuid); b && hasGain(b->type)) {
        b->gainDB = design::eqGraphSteppedGain(b->gainDB, up, ParametricBand::maxGainDB);
        control_.updateExpertBand(*b);
    }
}

QStringList ExpertEQViewModel::filterTypeTitles() const {
    QStringList titles;
    for (FilterType type : allFilterTypes)
        titles << filterTypeTitle(type);
    return titles;
}

QString ExpertEQViewModel::shapeSymbol(int type) const {
    // The position is the type number, so the order must match the filter types. A number beyond
    // the seven entries gives an empty name.
    static const char* const symbols[] = {
        "mountain.2",     "square.righthalf.filled", "square.lefthalf.filled", "arrow.down.right",
        "arrow.up.right", "arrowtriangle.down",      "arrowtriangle.up"};
    if (type < 0 || type >= int(std::size(symbols)))
        return {};
    return QString::fromLatin1(symbols[type]);
}

QVariantList ExpertEQViewModel::swatches() const {
    const design::DesignTheme& t = design::DesignTheme::instance();
    // The colours are read from the theme at each call. A chosen one is stored as plain RGBA, so a
    // band with a custom colour keeps it when the theme changes, and the matching swatch may then
    // no longer compare equal.
    const std::pair<const char*, QColor> entries[] = {
        {"Blue", t.blue()}, {"Green", t.green()}, {"Orange", t.orange()}, {"Purple", t.purple()},
        {"Pink", t.pink()}, {"Cyan", t.cyan()},   {"Yellow", t.yellow()}, {"Indigo", t.indigo()},
        {"Red", t.red()},   {"Teal", t.teal()},   {"Mint", t.mint()},     {"Brown", t.brown()}};
    QVariantList list;
    for (const auto& [name, color] : entries)
        list.push_back(QVariantMap{{QStringLiteral("name"), expertText(name)},
                                   {QStringLiteral("color"), color}});
    return list;
}

} // namespace tavrin::pages::equalizer

#include "moc_ExpertEQViewModel.cpp"
