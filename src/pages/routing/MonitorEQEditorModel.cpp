/*
 * Shows one monitor's curve and turns field input into edits of it. Apart from the band rows
 * nothing is cached: the getters ask the control for the monitor on each call, so a monitor that
 * disappears simply reads as an empty curve. Edits travel as closures through edit() to the
 * control and do not touch the rows. The rows are rebuilt when the control emits changed, and only
 * then does the model announce its own change.
 */
#include "pages/routing/MonitorEQEditorModel.h"

#include "design/ValueFormat.h"
#include "state/FilterType.h"

#include <QCoreApplication>
#include <QLocale>
#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tavrin::pages::routing {

namespace {

QString editorText(const char* text) {
    return QCoreApplication::translate("MonitorEQEditor", text);
}

// The position in allFilterTypes, the order that filterTypes() lists and setBandType() indexes. A
// type missing from that list yields its size, one past the last valid index.
int typeIndex(FilterType type) {
    const auto it = std::find(allFilterTypes.begin(), allFilterTypes.end(), type);
    return static_cast<int>(it - allFilterTypes.begin());
}

} // namespace

// --- Band rows -----------------------------------------------------------------------------

QVariant MonitorEQBandsModel::data(const QModelIndex& index, int role) const {
    const MonitorEQBandRow* row = rowAt(index);
    if (!row)
        return {};
    switch (role) {
    case BandIDRole:
        return row->key;
    case IsEnabledRole:
        return row->isEnabled;
    case TypeIndexRole:
        return row->typeIndex;
    case FrequencyTextRole:
        return row->frequencyText;
    case GainTextRole:
        return row->gainText;
    case QTextRole:
        return row->qText;
    case GainEditableRole:
        return row->gainEditable;
    case EnableHelpRole:
        return row->enableHelp;
    default:
        return {};
    }
}

QHash<int, QByteArray> MonitorEQBandsModel::roleNames() const {
    return {
        {BandIDRole, "bandID"},
        {IsEnabledRole, "isEnabled"},
        {TypeIndexRole, "typeIndex"},
        {FrequencyTextRole, "frequencyText"},
        {GainTextRole, "gainText"},
        {QTextRole, "qText"},
        {GainEditableRole, "gainEditable"},
        {EnableHelpRole, "enableHelp"},
    };
}

// --- The editor ----------------------------------------------------------------------------

MonitorEQEditorModel::MonitorEQEditorModel(MonitorEQControl& control, const QUuid& deviceID,
                                           const QUuid& monitorID, QObject* parent)
    : QObject(parent)
    , control_(control)
    , deviceID_(deviceID)
    , monitorID_(monitorID)
    , bands_(this) {
    // The rows are refreshed before the signal goes out, so a listener that reads hasBands and the
    // rows together finds both from the same curve.
    connect(&control_, &MonitorEQControl::changed, this, [this] {
        refresh();
        Q_EMIT changed();
    });
    // The control announces changes only, so the first set of rows has to be read here.
    refresh();
}

std::optional<MonitorTap> MonitorEQEditorModel::monitor() const {
    return control_.monitor(deviceID_, monitorID_);
}

// Returns a copy. A missing monitor and a monitor without a stored curve look the same to callers;
// showsReset() asks monitor() itself because it needs the stored curve.
ExpertEQParams MonitorEQEditorModel::curve() const {
    const auto tap = monitor();
    if (tap && tap->eq)
        return *tap->eq;
    return ExpertEQParams{};
}

QString MonitorEQEditorModel::title() const {
    const auto tap = monitor();
    if (tap)
        if (const auto name = control_.outputName(tap->deviceUID))
            return *name;
    return editorText("Monitor");
}

bool MonitorEQEditorModel::hasBands() const {
    return !curve().bands.empty();
}

bool MonitorEQEditorModel::canAddBand() const {
    return curve().bands.size() < ExpertEQParams::maxBands;
}

bool MonitorEQEditorModel::showsReset() const {
    const auto tap = monitor();
    if (!tap || !tap->eq)
        return false;
    if (tap->eq->preampDB != 0.0)
        return true;
    // A bypassed band never counts: a lone disabled band at +6 dB with a 0 dB preamp gives false,
    // and the same band enabled gives true.
    return std::any_of(tap->eq->bands.begin(), tap->eq->bands.end(), [](const ParametricBand& b) {
        return b.isEnabled && (!filterTypeUsesGain(b.type) || b.gainDB != 0.0);
    });
}

double MonitorEQEditorModel::preampDB() const {
    return curve().preampDB;
}

QString MonitorEQEditorModel::preampText() const {
    return gainText(preampDB());
}

QStringList MonitorEQEditorModel::filterTypes() {
    QStringList titles;
    for (FilterType type : allFilterTypes)
        titles.append(filterTypeTitle(type));
    return titles;
}

QString MonitorEQEditorModel::numberText(double value) {
    // Rounding comes first, then zeros are cut from the fraction only: 0.707 becomes "0.71", 2.5
    // goes from "2.50" to "2.5", and 80 goes from "80.00" to "80." and then "80". The loop stops
    // at the decimal point, which protects the zero of 80.
    const double rounded = std::round(value * 100.0) / 100.0;
    QString text = QLocale().toString(rounded, 'f', 2);
    const QString point = QLocale().decimalPoint();
    if (text.contains(point)) {
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(point))
            text.chop(point.size());
    }
    return text;
}

std::optional<double> MonitorEQEditorModel::parseNumber(const QString& text) {
    const QString trimmed = text.trimmed();
    bool ok = false;
    // The locale has the first say, and the C locale is tried only when that fails. With a decimal
    // comma, "2,5" is read at once and "2.5" can still be read by the second attempt.
    double value = QLocale().toDouble(trimmed, &ok);
    if (!ok)
        value = QLocale::c().toDouble(trimmed, &ok);
    // Qt also reads texts such as "inf" and "nan" as numbers. NaN has to stop here because
    // std::clamp in commitField would pass it through unchanged.
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

QString MonitorEQEditorModel::gainText(double gainDB) {
    return design::formatGain(gainDB);
}

void MonitorEQEditorModel::refresh() {
    std::vector<MonitorEQBandRow> rows;
    for (const ParametricBand& band : curve().bands) {
        MonitorEQBandRow row;
        // The row key is the id that QML hands back as bandID; QUuid parses this form without
        // braces again in the edit methods.
        row.key = band.id.toString(QUuid::WithoutBraces);
        row.isEnabled = band.isEnabled;
        row.typeIndex = typeIndex(band.type);
        row.frequencyText = numberText(band.frequency);
        row.gainText = numberText(band.gainDB);
        row.qText = numberText(band.q);
        row.gainEditable = filterTypeUsesGain(band.type);
        row.enableHelp =
            band.isEnabled ? editorText("Bypass this band") : editorText("Enable this band");
        rows.push_back(std::move(row));
    }
    bands_.set(rows);
}

// The closures passed in capture locals by reference, so the control has to run them before
// editMonitor returns.
void MonitorEQEditorModel::edit(const std::function<void(MonitorTap&)>& change) {
    control_.editMonitor(deviceID_, monitorID_, change);
}

void MonitorEQEditorModel::editBand(const QString& bandID,
                                    const std::function<void(ParametricBand&)>& change) {
    const QUuid id(bandID);
    // The band is read afresh for each edit and written back whole, so the other fields keep their
    // stored values: committing Q after a frequency does not bring the old frequency back.
    const ExpertEQParams shown = curve();
    const auto it = std::find_if(shown.bands.begin(), shown.bands.end(),
                                 [&](const ParametricBand& band) { return band.id == id; });
    // A band that is gone by now is left gone.
    if (it == shown.bands.end())
        return;
    ParametricBand band = *it;
    change(band);
    edit([&](MonitorTap& tap) { tap.updateEQBand(band); });
}

void MonitorEQEditorModel::reset() {
    edit([](MonitorTap& tap) { tap.clearEQ(); });
}

void MonitorEQEditorModel::addBand() {
    edit([](MonitorTap& tap) { tap.addEQBand(); });
}

void MonitorEQEditorModel::removeBand(const QString& bandID) {
    const QUuid id(bandID);
    edit([&](MonitorTap& tap) { tap.removeEQBand(id); });
}

void MonitorEQEditorModel::setBandEnabled(const QString& bandID, bool enabled) {
    editBand(bandID, [&](ParametricBand& band) { band.isEnabled = enabled; });
}

void MonitorEQEditorModel::setBandType(const QString& bandID, int index) {
    // The index comes from the view. -1 or the list's size would read outside allFilterTypes
    // below, so such a value changes nothing.
    if (index < 0 || index >= static_cast<int>(allFilterTypes.size()))
        return;
    editBand(bandID, [&](ParametricBand& band) {
        band.type = allFilterTypes[static_cast<std::size_t>(index)];
    });
}

void MonitorEQEditorModel::commitField(const QString& bandID, const QString& text, double low,
                                       double high, double ParametricBand::* field) {
    // The member pointer lets frequency, gain and Q share this path. With a range of 1 to 10, "12"
    // is stored as 10 and "0.5" as 1, while "abc" leaves the band alone.
    const auto value = parseNumber(text);
    if (!value)
        return;
    editBand(bandID, [&](ParametricBand& band) { band.*field = std::clamp(*value, low, high); });
}

void MonitorEQEditorModel::commitFrequency(const QString& bandID, const QString& text) {
    commitField(bandID, text, ParametricBand::minFrequencyHz, ParametricBand::maxFrequencyHz,
                &ParametricBand::frequency);
}

void MonitorEQEditorModel::commitGain(const QString& bandID, const QString& text) {
    // The same rule as the row's gainEditable, checked here against the stored type, because the
    // call can come from a field that was editable when it was shown.
    const auto shown = curve();
    const QUuid id(bandID);
    const auto it = std::find_if(shown.bands.begin(), shown.bands.end(),
                                 [&](const ParametricBand& band) { return band.id == id; });
    // The gain of a shape that ignores it cannot be edited.
    if (it == shown.bands.end() || !filterTypeUsesGain(it->type))
        return;
    commitField(bandID, text, ParametricBand::minGainDB, ParametricBand::maxGainDB,
                &ParametricBand::gainDB);
}

void MonitorEQEditorModel::commitQ(const QString& bandID, const QString& text) {
    commitField(bandID, text, ParametricBand::minQ, ParametricBand::maxQ, &ParametricBand::q);
}

void MonitorEQEditorModel::setPreamp(double preampDB) {
    // A value that is not finite never reaches the stored curve; finite ones go to setEQPreamp as
    // they are.
    if (!std::isfinite(preampDB))
        return;
    edit([&](MonitorTap& tap) { tap.setEQPreamp(preampDB); });
}

} // namespace tavrin::pages::routing

#include "moc_MonitorEQEditorModel.cpp"
