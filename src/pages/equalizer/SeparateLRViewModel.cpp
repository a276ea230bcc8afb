/*
 * Reads go straight to the control's live section, and edits leave as commands. An edit shows once
 * the control emits changed(), when onControlChanged() syncs the band rows and then passes the
 * signal on to the page. The page's own state is the focused ear, the selected band's id and the
 * on-screen flag; editing() combines the focus with the link switch and decides which channel the
 * graph, table and preamp act on. The table names bands by UUID text and the graph by position +
 * 1, so both are turned back into a UUID before a band is looked up. Spectrum frames take a
 * separate path that leaves changed() alone.
 */
#include "pages/equalizer/SeparateLRViewModel.h"

#include "design/DesignTheme.h"
#include "design/EQGraphGeometry.h"
#include "design/ValueFormat.h"
#include "state/ExpertEQParams.h"

#include <QCoreApplication>
#include <algorithm>
#include <cmath>

namespace tavrin::pages::equalizer {

namespace {

// The translation context must match the one in the translation files; with no match, Qt returns
// the English source text.
QString lrText(const char* text) {
    return QCoreApplication::translate("SeparateLRView", text);
}

// Decides where a gain has meaning: the flatness test, the table's gain column, the spoken text
// and graph drags all rely on it.
bool isGainType(FilterType type) {
    return type == FilterType::peaking || type == FilterType::lowShelf ||
           type == FilterType::highShelf;
}

// Malformed text parses to the null UUID, so bad input and a null id both come back as none, and
// callers drop the command.
std::optional<QUuid> lrUuid(const QString& text) {
    const QUuid id(text);
    if (id.isNull())
        return std::nullopt;
    return id;
}

// Upper case without braces is the form rows hand to QML. lrUuid() reads it back, since QUuid
// parsing ignores case and takes the braces as optional.
QString lrIdText(const QUuid& id) {
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// The comparisons are exact, so a preamp of 0.01 dB is not flat. A bypassed band at +6 dB is
// ignored, an enabled band of a type without gain makes the channel not flat, and no bands with a
// zero preamp is flat.
bool channelIsFlat(const ExpertEQParams& curve) {
    if (curve.preampDB != 0.0)
        return false;
    return std::all_of(curve.bands.begin(), curve.bands.end(), [](const ParametricBand& b) {
        return !b.isEnabled || (isGainType(b.type) && b.gainDB == 0.0);
    });
}

// Graph ids are positions counted from 1, so removing the second of three bands turns id 3 into id
// 2. They must not be kept across edits; the selection is stored by UUID for that reason.
QVariantList graphList(const ExpertEQParams& curve) {
    QVariantList list;
    for (std::size_t i = 0; i < curve.bands.size(); ++i) {
        const ParametricBand& b = curve.bands[i];
        list.push_back(QVariantMap{
            {QStringLiteral("id"), int(i) + 1},
            // The stored shapes and the graph's share one order.
            {QStringLiteral("type"),
             design::eqGraphFilterRawValue(design::EQGraphFilter(int(b.type)))},
            {QStringLiteral("freq"), b.frequency},
            {QStringLiteral("gain"), b.gainDB},
            {QStringLiteral("q"), b.q},
            {QStringLiteral("on"), b.isEnabled},
            {QStringLiteral("solo"), b.isSoloed},
            {QStringLiteral("color"), design::DesignTheme::instance().bandColor(int(i))},
        });
    }
    return list;
}

} // namespace

// --- Rows ------------------------------------------------------------------------------

LRBandRows::LRBandRows(SeparateLRViewModel& model)
    : BandRows(&model)
    , model_(model) {}

// QML delegates bind to these names. A new role needs its enum value, an entry here and a case in
// data().
QHash<int, QByteArray> LRBandRows::roleNames() const {
    return {{BandIDRole, "bandID"},
            {NumberRole, "number"},
            {ColorRole, "bandColor"},
            {TypeRole, "type"},
            {FrequencyRole, "frequency"},
            {LogFrequencyRole, "logFrequency"},
            {GainRole, "gainDB"},
            {HasGainRole, "hasGain"},
            {QRole, "q"},
            {EnabledRole, "isEnabled"},
            {SoloedRole, "isSoloed"},
            {SelectedRole, "isSelected"},
            {RowLabelRole, "rowLabel"},
            {SpokenRole, "spoken"}};
}

// A row holds just a band's id; its values are looked up in the editing channel at each read. An
// id that is no longer in that channel gives an empty value instead of another band's data.
QVariant LRBandRows::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(order().size()))
        return {};
    const SeparateLRChannel channel = model_.editing();
    const auto& bands = model_.channel(channel).bands;
    const QUuid id = order()[std::size_t(index.row())];
    const auto it = std::find_if(bands.begin(), bands.end(),
                                 [&](const ParametricBand& b) { return b.id == id; });
    if (it == bands.end())
        return {};
    // Number and colour come from the place in the live list, the same index graphList() uses, so
    // a table row matches its handle on the graph.
    const int position = int(it - bands.begin());
    const ParametricBand& b = *it;
    switch (role) {
    case BandIDRole:
        return lrIdText(b.id);
    case NumberRole:
        return position + 1;
    case ColorRole:
        return design::DesignTheme::instance().bandColor(position);
    case TypeRole:
        return int(b.type);
    case FrequencyRole:
        return b.frequency;
    case LogFrequencyRole:
        // The floor of 1 Hz keeps the logarithm at 0 or above; a frequency of 0 would otherwise
        // give minus infinity. 1000 Hz gives 3.
        return std::log10(std::max(b.frequency, 1.0));
    case GainRole:
        return b.gainDB;
    case HasGainRole:
        return isGainType(b.type);
    case QRole:
        return b.q;
    case EnabledRole:
        return b.isEnabled;
    case SoloedRole:
        return b.isSoloed;
    case SelectedRole:
        return model_.selectedBandID() == b.id;
    case RowLabelRole:
        return lrText("%1 band %2").arg(separateLRChannelTitle(channel)).arg(position + 1);
    case SpokenRole:
        return SeparateLRViewModel::accessibilityText(b, channel);
    default:
        return {};
    }
}

// Must run whenever the editing channel or its band list may have changed, and before changed() is
// emitted, so that listeners find the rows up to date.
void LRBandRows::sync() {
    std::vector<QUuid> target;
    for (const ParametricBand& b : model_.channel(model_.editing()).bands)
        target.push_back(b.id);
    syncOrder(target);
}

// --- Model -----------------------------------------------------------------------------

SeparateLRViewModel::SeparateLRViewModel(SeparateLRControl& control, QObject* parent)
    : QObject(parent)
    , control_(control)
    , rows_(*this) {
    connect(&control_, &SeparateLRControl::changed, this, &SeparateLRViewModel::onControlChanged);
    connect(&control_, &SeparateLRControl::spectrumChanged, this,
            &SeparateLRViewModel::refreshSpectrum);
    connect(&engine_, &design::EngineStatus::enableRequested, this,
            [this] { control_.enableProcessing(); });
    // State that existed before the connections were made sends no signal, so both refreshes are
    // run once by hand.
    onControlChanged();
    refreshSpectrum();
}

// Gives back the viewer registration if the page goes away while shown. The control is used here,
// so it must outlive this model.
SeparateLRViewModel::~SeparateLRViewModel() {
    if (onScreen_)
        control_.setSpectrumViewing(false);
}

// The engine status and the rows are brought up to date first, because bindings re-read their
// properties as soon as changed() is emitted.
void SeparateLRViewModel::onControlChanged() {
    engine_.setStatus(control_.isEngineRunning() ? design::EngineStatus::Running
                                                 : design::EngineStatus::Stopped);
    engine_.setEnabled(control_.isProcessingEnabled());
    rows_.sync();
    Q_EMIT changed();
}

// Copies the levels into the feed without emitting changed(), so a new frame does not make the
// page re-evaluate its bands and texts.
void SeparateLRViewModel::refreshSpectrum() {
    const auto toList = [](const std::vector<float>& v) {
        return QList<float>(v.begin(), v.end());
    };
    spectrum_.setLevels(toList(control_.spectrumLevels()));
    spectrum_.setPostLevels(toList(control_.spectrumPostLevels()));
    spectrum_.setRunning(control_.isSpectrumRunning());
}

void SeparateLRViewModel::setOnScreen(bool onScreen) {
    // A repeated value must stop here: the page holds one viewer registration, and a second call
    // with true would ask for it again.
    if (onScreen_ == onScreen)
        return;
    onScreen_ = onScreen;
    control_.setSpectrumViewing(onScreen);
    Q_EMIT onScreenChanged();
}

bool SeparateLRViewModel::isLinked() const {
    return control_.separateLR().isLinked;
}

void SeparateLRViewModel::setLinked(bool linked) {
    control_.setSeparateLRLinked(linked);
}

bool SeparateLRViewModel::isEnabled() const {
    return control_.separateLR().isEnabled;
}

void SeparateLRViewModel::setEnabled(bool enabled) {
    control_.setSeparateLREnabled(enabled);
}

// Other integers from QML are ignored. While linked the focus is still stored, but editing() stays
// on the left until the channels are split; then the stored ear takes effect.
void SeparateLRViewModel::setFocusedChannel(int channel) {
    if (channel != int(SeparateLRChannel::left) && channel != int(SeparateLRChannel::right))
        return;
    if (focused_ == SeparateLRChannel(channel))
        return;
    focused_ = SeparateLRChannel(channel);
    rows_.sync();
    Q_EMIT changed();
}

SeparateLRChannel SeparateLRViewModel::editing() const {
    return isLinked() ? SeparateLRChannel::left : focused_;
}

// While linked this gives the right channel, so callers that show or edit the second curve check
// isLinked() first.
SeparateLRChannel SeparateLRViewModel::other() const {
    return editing() == SeparateLRChannel::left ? SeparateLRChannel::right
                                                : SeparateLRChannel::left;
}

QString SeparateLRViewModel::editingTitle() const {
    return separateLRChannelTitle(editing());
}

QString SeparateLRViewModel::primaryLabel() const {
    return isLinked() ? QStringLiteral("L + R") : separateLRChannelTitle(editing());
}

QString SeparateLRViewModel::secondaryLabel() const {
    return isLinked() ? QString() : separateLRChannelTitle(other());
}

// The reference points into the control's state. Code that changes bands works on a copy, as
// addBand() does, and sends that.
const ExpertEQParams& SeparateLRViewModel::channel(SeparateLRChannel channel) const {
    const SeparateLREQState& s = control_.separateLR();
    return channel == SeparateLRChannel::left ? s.left : s.right;
}

QVariantList SeparateLRViewModel::graphBands() const {
    return graphList(channel(editing()));
}

// While linked the value is empty, which QML sees as undefined; a split channel without bands
// gives an empty list instead.
QVariant SeparateLRViewModel::secondaryBands() const {
    if (isLinked())
        return {};
    return graphList(channel(other()));
}

double SeparateLRViewModel::offsetDB() const {
    return channel(editing()).preampDB;
}

double SeparateLRViewModel::secondaryOffsetDB() const {
    return isLinked() ? 0.0 : channel(other()).preampDB;
}

// The selection can name a band that was removed or belongs to the other ear. It then matches
// nothing here and the graph gets no selected id. A match at index 2 gives 3.
QVariant SeparateLRViewModel::selectedGraphID() const {
    if (!selected_)
        return {};
    const auto& bands = channel(editing()).bands;
    for (std::size_t i = 0; i < bands.size(); ++i)
        if (bands[i].id == *selected_)
            return int(i) + 1;
    return {};
}

double SeparateLRViewModel::sampleRate() const {
    const double rate = control_.sampleRate();
    // The comparison also sends NaN to the fallback, so the result is above 0.
    return rate > 0 ? rate : 48000.0;
}

int SeparateLRViewModel::bandCount() const {
    return int(channel(editing()).bands.size());
}

QString SeparateLRViewModel::bandCountText(SeparateLRChannel which) const {
    return lrText("%1 of %2 bands").arg(channel(which).bands.size()).arg(kMaxBands);
}

QString SeparateLRViewModel::addBandHelp() const {
    return canAddBand() ? lrText("Add a band to the focused ear (or double-click the curve)")
                        : lrText("Band limit reached");
}

double SeparateLRViewModel::preampDB() const {
    return channel(editing()).preampDB;
}

void SeparateLRViewModel::setPreampDB(double preampDB) {
    control_.setSeparateLRPreamp(preampDB, editing());
}

void SeparateLRViewModel::commitPreamp(double preampDB) {
    control_.setSeparateLRPreamp(preampDB, editing());
}

QString SeparateLRViewModel::preampText(SeparateLRChannel which) const {
    const double p = channel(which).preampDB;
    // Values that would round to 0.0 at one decimal are written without a sign: 0.04 and -0.04
    // both read "0 dB", though isFlat() still counts them as a set preamp.
    if (std::abs(p) < 0.05)
        return lrText("0 dB");
    return design::formatSigned(p, 1) + QStringLiteral(" dB");
}

QString SeparateLRViewModel::preampLabel() const {
    if (isLinked())
        return lrText("Preamp (both)");
    return lrText("Preamp (%1)").arg(editingTitle());
}

QString SeparateLRViewModel::preampAccessibleLabel() const {
    if (isLinked())
        return lrText("Preamp, both channels");
    return lrText("Preamp, %1 channel").arg(editingTitle());
}

bool SeparateLRViewModel::isFlat() const {
    return channelIsFlat(channel(SeparateLRChannel::left)) &&
           channelIsFlat(channel(SeparateLRChannel::right));
}

QString SeparateLRViewModel::emptyText() const {
    if (isLinked())
        return lrText("Double-click the curve to add a band to both ears, or use Add band.");
    return lrText("Double-click the curve to add a band to the %1 ear, or use Add band.")
        .arg(editingTitle());
}

QString SeparateLRViewModel::noticeText() const {
    if (isLinked())
        return lrText("Channels are linked, so every edit applies to both.");
    return lrText("Editing the %1 channel. The other channel is shown dashed.")
        .arg(editingTitle().toLower());
}

QString SeparateLRViewModel::linkHelp() const {
    if (isLinked())
        return lrText("Channels are linked, so edits apply to both ears. Choose Split to edit "
                      "each independently.");
    return lrText("Channels are independent, so edits apply to the focused ear only.");
}

QString SeparateLRViewModel::switchHelp() const {
    return isEnabled() ? lrText("Per-channel EQ active. Turn off to bypass.")
                       : lrText("Per-channel EQ bypassed. Turn on.");
}

// Returns a copy, so changing it has no effect until it is sent back through the control.
std::optional<ParametricBand> SeparateLRViewModel::band(const QUuid& id,
                                                        SeparateLRChannel which) const {
    for (const ParametricBand& b : channel(which).bands)
        if (b.id == id)
            return b;
    return std::nullopt;
}

// The command replaces a whole channel, so the list is copied, extended and sent with the
// channel's current preamp. With 23 bands the new one becomes the 24th; with 24 nothing is sent
// and none is returned.
std::optional<QUuid> SeparateLRViewModel::addBand(SeparateLRChannel which) {
    std::vector<ParametricBand> list = channel(which).bands;
    if (list.size() >= std::size_t(kMaxBands))
        return std::nullopt;
    ParametricBand added;
    added.id = QUuid::createUuid();
    list.push_back(added);
    control_.setSeparateLRChannel(which, ExpertEQParams::clampedBands(std::move(list)),
                                  ExpertEQParams::clampedPreampDB(channel(which).preampDB));
    return added.id;
}

void SeparateLRViewModel::setType(FilterType type, const QUuid& id, SeparateLRChannel which) {
    auto b = band(id, which);
    // An unknown id or an unchanged type sends no command.
    if (!b || b->type == type)
        return;
    b->type = type;
    control_.updateSeparateLRBand(*b, which);
}

// Whole kilohertz drop the decimal: 2000 reads "2 kHz", 1500 reads "1.5 kHz" and 440 reads "440
// Hz".
QString SeparateLRViewModel::frequencyText(double frequency) {
    if (frequency >= 1000.0) {
        const double k = frequency / 1000.0;
        return design::formatFixed(k, k == design::roundHalfAway(k) ? 0 : 1) +
               QStringLiteral(" kHz");
    }
    return design::formatFixed(frequency, 0) + QStringLiteral(" Hz");
}

// Joins the parts in a fixed order with commas. The gain is left out for types without one, and
// the bypassed and soloed words appear just when they apply.
QString SeparateLRViewModel::accessibilityText(const ParametricBand& b, SeparateLRChannel which) {
    QStringList parts{separateLRChannelTitle(which), filterTypeTitle(b.type),
                      frequencyText(b.frequency)};
    if (isGainType(b.type))
        parts << (std::abs(b.gainDB) < 0.05
                      ? lrText("0 dB")
                      : design::formatSigned(b.gainDB, 1) + QStringLiteral(" dB"));
    parts << QStringLiteral("Q ") + design::formatFixed(b.q, 2);
    if (!b.isEnabled)
        parts << lrText("bypassed");
    if (b.isSoloed)
        parts << lrText("soloed");
    return parts.join(QStringLiteral(", "));
}

// --- Commands ----------------------------------------------------------------------------

void SeparateLRViewModel::addBandToEditing() {
    addBand(editing());
}

// Turns the graph's position into a UUID at once. Ids outside 1 to the band count, such as one
// from a graph drawn before a removal, are ignored.
void SeparateLRViewModel::selectGraphBand(int id) {
    const auto& bands = channel(editing()).bands;
    if (id < 1 || id > int(bands.size()))
        return;
    selected_ = bands[std::size_t(id - 1)].id;
    rows_.sync();
    Q_EMIT changed();
}

// Dragging the edited ear's handle also selects its band; dragging the dashed one leaves the
// selection alone. While linked there is no second curve, so a secondary drag is dropped.
void SeparateLRViewModel::dragGraphBand(int id, double frequency, double gainDB, bool secondary) {
    const SeparateLRChannel which = secondary ? other() : editing();
    if (secondary && isLinked())
        return;
    const auto& bands = channel(which).bands;
    if (id < 1 || id > int(bands.size()))
        return;
    // The id is copied and the band looked up again below, because slots run by changed() could
    // alter the list in between.
    const QUuid bandID = bands[std::size_t(id - 1)].id;
    if (!secondary && selected_ != bandID) {
        selected_ = bandID;
        rows_.sync();
        Q_EMIT changed();
    }
    auto b = band(bandID, which);
    if (!b)
        return;
    // Maps 20 Hz to 20 kHz, three decades, onto 0 to 1: 200 Hz gives 1/3 and comes back as 200 Hz.
    // Values of 20 or less, and NaN, land on 20 Hz without reaching the logarithm.
    double x = frequency <= 20.0 || std::isnan(frequency)
                   ? 0.0
                   : (std::log10(std::min(frequency, 20000.0)) - std::log10(20.0)) / 3.0;
    x = std::clamp(x, 0.0, 1.0);
    b->frequency = std::pow(10.0, 3.0 * x + std::log10(20.0));
    if (isGainType(b->type) && std::isfinite(gainDB)) {
        // The gain goes through the same kind of 0 to 1 position: -6 dB gives 12/36 and returns as
        // -6, while 27 dB gives 1.25, is clamped to 1 and becomes 18. A gain that is not finite
        // leaves the stored one in place.
        const double u = std::clamp((gainDB + kDragSpanDB) / (2 * kDragSpanDB), 0.0, 1.0);
        b->gainDB = 2 * kDragSpanDB * u - kDragSpanDB;
    }
    control_.updateSeparateLRBand(*b, which);
}

void SeparateLRViewModel::reset() {
    control_.resetSeparateLR();
    // The selection belongs to the page, not the control, so it is cleared here and needs its own
    // changed().
    if (selected_) {
        selected_.reset();
        rows_.sync();
        Q_EMIT changed();
    }
}

void SeparateLRViewModel::selectBand(const QString& id) {
    const auto uuid = lrUuid(id);
    if (!uuid || selected_ == uuid)
        return;
    selected_ = uuid;
    rows_.sync();
    Q_EMIT changed();
}

// The number is an index into allFilterTypes, the order in which filterTypeTitles() lists the
// names.
void SeparateLRViewModel::setBandType(const QString& id, int type) {
    const auto uuid = lrUuid(id);
    if (!uuid || type < 0 || type >= int(allFilterTypes.size()))
        return;
    setType(allFilterTypes[std::size_t(type)], *uuid, editing());
}

// Shared path of the frequency, gain and Q commits: parse the id, copy the live band, change one
// field, send the band back. An unreadable or unknown id does nothing.
template <class Edit>
void SeparateLRViewModel::editField(const QString& id, Edit&& edit) {
    const auto uuid = lrUuid(id);
    if (!uuid)
        return;
    // The live band: a row built before another edit changes only its own field.
    if (auto b = band(*uuid, editing())) {
        edit(*b);
        control_.updateSeparateLRBand(*b, editing());
    }
}

void SeparateLRViewModel::commitFrequency(const QString& id, double frequency) {
    // std::clamp would let NaN through, so values that are not finite are refused before the range
    // is applied.
    if (!std::isfinite(frequency))
        return;
    editField(id, [&](ParametricBand& b) { b.frequency = std::clamp(frequency, 20.0, 20000.0); });
}

// Takes the scale of LogFrequencyRole: 3 becomes 1000 Hz. An exponent too large for a double gives
// infinity, which commitFrequency() refuses.
void SeparateLRViewModel::commitLogFrequency(const QString& id, double log10Frequency) {
    commitFrequency(id, std::pow(10.0, log10Frequency));
}

void SeparateLRViewModel::commitGain(const QString& id, double gainDB) {
    if (!std::isfinite(gainDB))
        return;
    // Wider than the graph's drag span: a committed 20 dB stays 20, but a later drag of that
    // handle brings it to 18 or less.
    editField(id, [&](ParametricBand& b) { b.gainDB = std::clamp(gainDB, -24.0, 24.0); });
}

void SeparateLRViewModel::commitQ(const QString& id, double q) {
    if (!std::isfinite(q))
        return;
    editField(id, [&](ParametricBand& b) { b.q = std::clamp(q, 0.1, 24.0); });
}

// The new value is the opposite of the live band's, not of what the row last showed.
void SeparateLRViewModel::toggleSolo(const QString& id) {
    if (const auto uuid = lrUuid(id))
        if (const auto b = band(*uuid, editing()))
            control_.setSeparateLRBandSoloed(!b->isSoloed, *uuid, editing());
}

void SeparateLRViewModel::toggleEnabled(const QString& id) {
    if (const auto uuid = lrUuid(id))
        if (const auto b = band(*uuid, editing()))
            control_.setSeparateLRBandEnabled(!b->isEnabled, *uuid, editing());
}

// The selection is not cleared here; if it named this band, selectedGraphID() simply finds no
// match once the band is gone.
void SeparateLRViewModel::removeBand(const QString& id) {
    if (const auto uuid = lrUuid(id))
        control_.removeSeparateLRBand(*uuid, editing());
}

QStringList SeparateLRViewModel::filterTypeTitles() const {
    QStringList titles;
    for (FilterType type : allFilterTypes)
        titles << filterTypeTitle(type);
    return titles;
}

} // namespace tavrin::pages::equalizer

#include "moc_SeparateLRViewModel.cpp"
