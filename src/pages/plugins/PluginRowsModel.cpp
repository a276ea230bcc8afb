#include "pages/plugins/PluginRowsModel.h"

#include "platform/workspace/PlatformWords.h"

#include <QCoreApplication>
#include <algorithm>

namespace tavrin::pages::plugins {

namespace {

QString rowText(const char* text) {
    return QCoreApplication::translate("AUChainView", text);
}

/// Below half a millisecond a plug-in's latency is not worth a badge.
constexpr double kLatencyBadgeSeconds = 0.0005;

bool isTrouble(const HostedAU& unit) {
    return unit.availability() == HostedAU::Availability::missing ||
           unit.availability() == HostedAU::Availability::failed;
}

QString milliseconds(double seconds) {
    return QString::asprintf("%.1f", seconds * 1000.0);
}

} // namespace

PluginRowsModel::PluginRowsModel(PluginChainControl& control, QObject* parent)
    : QAbstractListModel(parent)
    , control_(control) {
    rows_ = control_.hosted();
    for (const auto& unit : rows_)
        watch(unit.get());
    connect(&control_, &PluginChainControl::hostedChanged, this, &PluginRowsModel::follow);
}

int PluginRowsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

HostedAU* PluginRowsModel::unitAt(int row) const {
    return row >= 0 && row < int(rows_.size()) ? rows_[std::size_t(row)].get() : nullptr;
}

int PluginRowsModel::rowOf(const QUuid& id) const {
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i]->id() == id)
            return int(i);
    }
    return -1;
}

QString PluginRowsModel::statusText(const HostedAU& unit) {
    switch (unit.availability()) {
    case HostedAU::Availability::loading:
        return rowText("Loading…");
    case HostedAU::Availability::ready:
        return {};
    case HostedAU::Availability::missing:
        return rowText("Not installed on this computer");
    case HostedAU::Availability::failed:
        return rowText("Bypassed after it stopped responding");
    }
    return {};
}

QString PluginRowsModel::initialOf(const AUComponentID& component) {
    for (const QString& text : {component.displayName(), component.manufacturerName}) {
        const QString trimmed = text.trimmed();
        if (!trimmed.isEmpty())
            return trimmed.left(trimmed.at(0).isHighSurrogate() ? 2 : 1).toUpper();
    }
    return QStringLiteral("•");
}

QString PluginRowsModel::subtitleOf(const AUComponentID& component) {
    const QString maker = component.manufacturerName.trimmed();
    if (maker.isEmpty())
        return rowText("%1 effect").arg(platform::workspace::PlatformWords::pluginFormat());
    return rowText("%1 · effect").arg(maker);
}

QVariant PluginRowsModel::data(const QModelIndex& index, int role) const {
    const HostedAU* unit = unitAt(index.row());
    if (!unit || index.parent().isValid())
        return {};
    const QString name = unit->displayName();
    const bool trouble = isTrouble(*unit);
    const bool failed = unit->availability() == HostedAU::Availability::failed;
    switch (role) {
    case UnitIdRole:
        return unit->id().toString(QUuid::WithoutBraces);
    case Qt::DisplayRole:
    case NameRole:
        return name;
    case InitialRole:
        return initialOf(unit->component());
    case SubtitleRole: {
        const QString status = trouble ? QString() : statusText(*unit);
        return status.isEmpty() ? subtitleOf(unit->component()) : status;
    }
    case IsTroubleRole:
        return trouble;
    case TroubleTitleRole:
        return !trouble ? QString()
               : failed ? rowText("Stopped responding")
                        : rowText("Missing plugin");
    case TroubleTextRole:
        if (!trouble)
            return QString();
        if (failed)
            return rowText("This plugin was bypassed to protect your audio. The rest of your "
                           "chain is fine.");
        return rowText(
            "This plugin isn't installed on this computer, so it's skipped. Its settings "
            "are kept for when it returns.");
    case RetryHelpRole:
        return failed ? rowText("Reload the plugin with its settings restored")
                      : rowText("Look for the plugin again (after installing it)");
    case RetryAccessibleRole:
        return rowText("Try %1 again").arg(name);
    case IsBypassedRole:
        return unit->isBypassed();
    case BypassHelpRole:
        return unit->isBypassed() ? rowText("Bypassed: click to activate")
                                  : rowText("Active: click to bypass");
    case BypassAccessibleRole:
        return rowText("%1 active").arg(name);
    case ShowsLatencyRole:
        return !trouble && unit->latencySeconds() >= kLatencyBadgeSeconds;
    case LatencyTextRole:
        return QStringLiteral("+") + milliseconds(unit->latencySeconds()) + QStringLiteral(" ms");
    case LatencyHelpRole:
        return rowText("This plugin reports %1 ms of processing latency")
            .arg(milliseconds(unit->latencySeconds()));
    case LatencyAccessibleRole:
        return rowText("Adds %1 milliseconds of latency").arg(milliseconds(unit->latencySeconds()));
    case CanOpenEditorRole:
        return unit->availability() == HostedAU::Availability::ready;
    case EditorAccessibleRole:
        return rowText("Open %1 controls").arg(name);
    case RemoveAccessibleRole:
        return rowText("Remove %1").arg(name);
    case IsDraggedRole:
        return dragged_ && *dragged_ == unit->id();
    case IsLastRole:
        return index.row() == int(rows_.size()) - 1;
    case MixRole:
        return unit->mix();
    case MixTextRole:
        return QString::number(qRound(unit->mix() * 100)) + QStringLiteral("%");
    case MixAccessibleRole:
        return rowText("%1 mix").arg(name);
    }
    return {};
}

QHash<int, QByteArray> PluginRowsModel::roleNames() const {
    return {
        {UnitIdRole, "unitId"},
        {NameRole, "name"},
        {InitialRole, "initial"},
        {SubtitleRole, "subtitle"},
        {IsTroubleRole, "isTrouble"},
        {TroubleTitleRole, "troubleTitle"},
        {TroubleTextRole, "troubleText"},
        {RetryHelpRole, "retryHelp"},
        {RetryAccessibleRole, "retryAccessibleName"},
        {IsBypassedRole, "isBypassed"},
        {BypassHelpRole, "bypassHelp"},
        {BypassAccessibleRole, "bypassAccessibleName"},
        {ShowsLatencyRole, "showsLatency"},
        {LatencyTextRole, "latencyText"},
        {LatencyHelpRole, "latencyHelp"},
        {LatencyAccessibleRole, "latencyAccessibleName"},
        {CanOpenEditorRole, "canOpenEditor"},
        {EditorAccessibleRole, "editorAccessibleName"},
        {RemoveAccessibleRole, "removeAccessibleName"},
        {IsDraggedRole, "isDragged"},
        {IsLastRole, "isLast"},
        {MixRole, "mix"},
        {MixTextRole, "mixText"},
        {MixAccessibleRole, "mixAccessibleName"},
    };
}

void PluginRowsModel::setDragged(std::optional<QUuid> id) {
    if (dragged_ == id)
        return;
    const int before = dragged_ ? rowOf(*dragged_) : -1;
    dragged_ = std::move(id);
    const int after = dragged_ ? rowOf(*dragged_) : -1;
    for (int row : {before, after}) {
        if (row >= 0)
            Q_EMIT dataChanged(index(row), index(row), {IsDraggedRole});
    }
}

void PluginRowsModel::watch(HostedAU* unit) {
    for (auto signal : {&HostedAU::availabilityChanged, &HostedAU::isBypassedChanged,
                        &HostedAU::latencySecondsChanged, &HostedAU::mixChanged})
        connect(unit, signal, this, [this, unit] { unitChanged(unit); });
}

void PluginRowsModel::unitChanged(HostedAU* unit) {
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i].get() == unit) {
            Q_EMIT dataChanged(index(int(i)), index(int(i)));
            return;
        }
    }
}

void PluginRowsModel::follow() {
    const auto& target = control_.hosted();
    const int countBefore = int(rows_.size());
    const QUuid lastBefore = rows_.empty() ? QUuid() : rows_.back()->id();
    const auto inTarget = [&](const std::shared_ptr<HostedAU>& unit) {
        return std::find(target.begin(), target.end(), unit) != target.end();
    };
    // Units that left, from the end so the rows before keep their numbers.
    for (int row = int(rows_.size()) - 1; row >= 0; --row) {
        if (inTarget(rows_[std::size_t(row)]))
            continue;
        beginRemoveRows({}, row, row);
        disconnect(rows_[std::size_t(row)].get(), nullptr, this, nullptr);
        rows_.erase(rows_.begin() + row);
        endRemoveRows();
    }
    // Then each place in turn: the unit that belongs there is moved up or inserted.
    for (std::size_t place = 0; place < target.size(); ++place) {
        if (place < rows_.size() && rows_[place] == target[place])
            continue;
        const auto found =
            std::find(rows_.begin() + std::ptrdiff_t(place), rows_.end(), target[place]);
        if (found != rows_.end()) {
            const int from = int(found - rows_.begin());
            beginMoveRows({}, from, from, {}, int(place));
            auto unit = *found;
            rows_.erase(found);
            rows_.insert(rows_.begin() + std::ptrdiff_t(place), std::move(unit));
            endMoveRows();
        } else {
            beginInsertRows({}, int(place), int(place));
            rows_.insert(rows_.begin() + std::ptrdiff_t(place), target[place]);
            watch(rows_[place].get());
            endInsertRows();
        }
    }
    if (dragged_ && rowOf(*dragged_) < 0)
        dragged_.reset();
    // Only the last row has no divider: the rows that were and are last say so.
    const QUuid lastAfter = rows_.empty() ? QUuid() : rows_.back()->id();
    if (lastBefore != lastAfter) {
        for (const QUuid& id : {lastBefore, lastAfter}) {
            const int row = id.isNull() ? -1 : rowOf(id);
            if (row >= 0)
                Q_EMIT dataChanged(index(row), index(row), {IsLastRole});
        }
    }
    if (countBefore != int(rows_.size()))
        Q_EMIT countChanged();
}

} // namespace tavrin::pages::plugins

#include "moc_PluginRowsModel.cpp"
