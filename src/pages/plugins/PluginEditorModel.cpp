/*
 * Lists a plug-in's control ports as rows of a generic editor and carries edits back to the live
 * instance. The ports are copied at construction, and values_ holds the last reading for the port
 * at the same position, so both lists must keep the same length and order. setValue fits an edit
 * to its port, writes it and calls refresh, which the timer also calls while following is on. The
 * instance is fetched from the control at each use, so the model does not keep it alive.
 */
#include "pages/plugins/PluginEditorModel.h"

#include <QCoreApplication>
#include <QVariantMap>
#include <algorithm>
#include <cmath>

namespace tavrin::pages::plugins {

namespace {

QString editorText(const char* text) {
    return QCoreApplication::translate("AUWindowPresenter", text);
}

// The order of the tests matters: an output is a meter even if it is also marked toggled or
// enumerated, and a toggled input is a toggle even if it has an enumeration.
QString kindOf(const Lv2ControlPort& port) {
    if (!port.isInput)
        return QStringLiteral("meter");
    if (port.toggled)
        return QStringLiteral("toggle");
    if (port.enumeration)
        return QStringLiteral("choice");
    return QStringLiteral("slider");
}

// Returns the index of the scale point closest to the value; a tie keeps the earlier one. With
// points 0, 1 and 2, the value 1.5 gives index 1. An empty list gives 0, so callers must check for
// points before they index with the result.
int nearestChoice(const Lv2ControlPort& port, double value) {
    int best = 0;
    for (std::size_t i = 1; i < port.scalePoints.size(); ++i) {
        if (std::abs(port.scalePoints[i].first - value) <
            std::abs(port.scalePoints[std::size_t(best)].first - value))
            best = int(i);
    }
    return best;
}

} // namespace

PluginEditorModel::PluginEditorModel(PluginChainControl& control, const QUuid& unit, QString title,
                                     QObject* parent)
    : QAbstractListModel(parent)
    , control_(control)
    , unit_(unit)
    , title_(std::move(title)) {
    // Without an instance there are no ports, so the model has no rows and reports no window of
    // the plug-in's own.
    if (const auto instance = control_.instance(unit_)) {
        ports_ = instance->controlPorts();
        hasOwnWindow_ = instance->facts().hasX11UI;
    }
    values_.reserve(ports_.size());
    for (const Lv2ControlPort& port : ports_)
        values_.push_back(read(port));
    // The timer is only prepared here; setFollowing starts it.
    timer_.setInterval(kRefreshIntervalMs);
    connect(&timer_, &QTimer::timeout, this, &PluginEditorModel::refresh);
}

QString PluginEditorModel::placeholderText() const {
    return editorText("This plugin doesn’t provide an editable interface.");
}

QString PluginEditorModel::ownWindowNote() const {
    if (!hasOwnWindow_ || ownWindowShown_)
        return {};
    // The plug-in's own window could not be shown here: its controls stand in for it.
    return hasParameters()
               ? editorText("This plugin has a window of its own, which Tavrin doesn’t show. "
                            "Its controls are listed here.")
               : editorText("This plugin has a window of its own, which Tavrin doesn’t show.");
}

void PluginEditorModel::setOwnWindowShown(bool shown) {
    if (ownWindowShown_ == shown)
        return;
    ownWindowShown_ = shown;
    Q_EMIT ownWindowShownChanged();
}

double PluginEditorModel::read(const Lv2ControlPort& port) const {
    const auto instance = control_.instance(unit_);
    if (!instance)
        return port.defaultValue;
    const auto value =
        port.isInput ? instance->control(port.symbol) : instance->output(port.symbol);
    // A missing or non-finite reading falls back to the port's default. A NaN must not reach
    // values_, because it never equals itself and refresh would report a change each time.
    return value && std::isfinite(*value) ? double(*value) : double(port.defaultValue);
}

int PluginEditorModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(ports_.size());
}

QString PluginEditorModel::valueText(const Lv2ControlPort& port, double value) {
    // The port's nature decides before its range does: a toggle reads On or Off and an enumeration
    // shows its label, both without the unit.
    if (port.toggled)
        return value > 0.0 ? editorText("On") : editorText("Off");
    if (port.enumeration && !port.scalePoints.empty())
        return port.scalePoints[std::size_t(nearestChoice(port, value))].second;
    const double span = std::abs(double(port.maximum) - double(port.minimum));
    // Fewer decimals for wider ranges: with a range from -20 to 20 the span is 40, so one decimal
    // is shown, and -12.34 in dB reads "−12.3 dB".
    const int decimals = port.integer ? 0 : span >= 100.0 ? 0 : span >= 10.0 ? 1 : 2;
    QString number = QString::number(value, 'f', decimals);
    // Puts the typographic minus sign in place of the hyphen. This is for display only, as the
    // text is not parsed back here.
    if (number.startsWith(QLatin1Char('-')))
        number.replace(0, 1, QChar(0x2212));
    if (port.unit.isEmpty())
        return number;
    if (port.unit == QLatin1String("%") || port.unit == QStringLiteral("°"))
        return number + port.unit;
    return number + QLatin1Char(' ') + port.unit;
}

QVariant PluginEditorModel::data(const QModelIndex& index, int role) const {
    if (index.parent().isValid() || index.row() < 0 || index.row() >= int(ports_.size()))
        return {};
    const Lv2ControlPort& port = ports_[std::size_t(index.row())];
    const double value = values_[std::size_t(index.row())];
    switch (role) {
    case SymbolRole:
        return port.symbol;
    case Qt::DisplayRole:
    case NameRole:
        return port.name;
    case KindRole:
        return kindOf(port);
    case MinimumRole:
        return double(port.minimum);
    case MaximumRole:
        return double(port.maximum);
    case StepRole:
        // 0 stands for a port without whole-number steps.
        return port.integer ? 1.0 : 0.0;
    case ValueRole:
        return value;
    case ValueTextRole:
        return valueText(port, value);
    case ChoicesRole: {
        QVariantList items;
        if (port.enumeration) {
            for (std::size_t i = 0; i < port.scalePoints.size(); ++i)
                items.append(QVariantMap{{QStringLiteral("value"), int(i)},
                                         {QStringLiteral("label"), port.scalePoints[i].second}});
        }
        return items;
    }
    case ChoiceIndexRole:
        return port.enumeration ? nearestChoice(port, value) : -1;
    }
    return {};
}

QHash<int, QByteArray> PluginEditorModel::roleNames() const {
    return {{SymbolRole, "symbol"},   {NameRole, "name"},
            {KindRole, "kind"},       {MinimumRole, "minimum"},
            {MaximumRole, "maximum"}, {StepRole, "step"},
            {ValueRole, "value"},     {ValueTextRole, "valueText"},
            {ChoicesRole, "choices"}, {ChoiceIndexRole, "choiceIndex"}};
}

void PluginEditorModel::setValue(int row, double value) {
    // Non-finite input is refused before the clamp, which would let a NaN through to the plug-in.
    if (row < 0 || row >= int(ports_.size()) || !std::isfinite(value))
        return;
    const Lv2ControlPort& port = ports_[std::size_t(row)];
    if (!port.isInput)
        return;
    // Clamping comes first, then the value is fitted to the kind of port. A toggle snaps to one
    // end of its range: from 0 to 1, 0.6 becomes 1, while exactly 0.5 becomes 0.
    value = std::clamp(value, double(port.minimum), double(port.maximum));
    if (port.toggled)
        value = value > (double(port.minimum) + double(port.maximum)) / 2 ? double(port.maximum)
                                                                          : double(port.minimum);
    else if (port.enumeration && !port.scalePoints.empty())
        value = port.scalePoints[std::size_t(nearestChoice(port, value))].first;
    else if (port.integer)
        value = std::clamp(std::round(value), double(port.minimum), double(port.maximum));
    const auto instance = control_.instance(unit_);
    if (!instance || !instance->setControl(port.symbol, float(value)))
        return;
    // Reads the values back from the instance, so the row shows what the plug-in holds rather than
    // what was asked for, and other ports that changed with it are updated too.
    refresh();
}

void PluginEditorModel::choose(int row, int choice) {
    if (row < 0 || row >= int(ports_.size()))
        return;
    const Lv2ControlPort& port = ports_[std::size_t(row)];
    if (choice < 0 || choice >= int(port.scalePoints.size()))
        return;
    // Hands the point's value to setValue, which applies the input check and the write.
    setValue(row, port.scalePoints[std::size_t(choice)].first);
}

void PluginEditorModel::refresh() {
    for (std::size_t i = 0; i < ports_.size(); ++i) {
        const double now = read(ports_[i]);
        // Unchanged rows send no signal, which keeps the repeated timer calls from redrawing the
        // whole list.
        if (now == values_[i])
            continue;
        values_[i] = now;
        // Only the roles derived from the value are named; the port's name, range and choices come
        // from the copied list and stay as they are.
        Q_EMIT dataChanged(index(int(i)), index(int(i)),
                           {ValueRole, ValueTextRole, ChoiceIndexRole});
    }
}

void PluginEditorModel::setFollowing(bool on) {
    // Starting does not read at once: the first refresh comes one interval later. Starting again
    // while running begins the interval anew.
    if (on)
        timer_.start();
    else
        timer_.stop();
}

} // namespace tavrin::pages::plugins

#include "moc_PluginEditorModel.cpp"
