/*
 * Holds the preset rows and turns a fresh list into the row signals a Qt view needs to follow it.
 * sync() first drops rows whose id is gone, then walks the target from the top, inserting, moving
 * or updating until position i matches. data() and rowCount() read the same vector, so it is
 * altered between the begin and end calls that announce a change of place.
 */
#include "pages/presets/PresetListModel.h"

#include <algorithm>
#include <set>

namespace tavrin::pages::presets {

int PresetListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant PresetListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return {};
    const PresetRowData& row = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case IdRole:
        return row.id.toString(QUuid::WithoutBraces);
    case Qt::DisplayRole:
    case NameRole:
        return row.name;
    case SummaryRole:
        return row.summary;
    case IsActiveRole:
        return row.isActive;
    case IsModifiedRole:
        return row.isModified;
    default:
        return {};
    }
}

QHash<int, QByteArray> PresetListModel::roleNames() const {
    return {{IdRole, "presetId"},
            {NameRole, "name"},
            {SummaryRole, "summary"},
            {IsActiveRole, "isActive"},
            {IsModifiedRole, "isModified"}};
}

void PresetListModel::sync(const std::vector<PresetRowData>& target) {
    std::set<QUuid> wanted;
    for (const PresetRowData& row : target)
        wanted.insert(row.id);
    // Rows whose preset is gone leave first, from the end so the indexes hold.
    for (int i = static_cast<int>(rows_.size()) - 1; i >= 0; --i) {
        if (wanted.count(rows_[static_cast<std::size_t>(i)].id) == 0) {
            beginRemoveRows({}, i, i);
            rows_.erase(rows_.begin() + i);
            endRemoveRows();
        }
    }
    // Rows before i already match the target, so the search starts at i. With rows A, B, C and
    // target C, A: B was removed above, C is found at 1 and moved to 0, then A already stands at
    // 1.
    for (int i = 0; i < static_cast<int>(target.size()); ++i) {
        const PresetRowData& row = target[static_cast<std::size_t>(i)];
        const auto from = std::find_if(rows_.begin() + i, rows_.end(),
                                       [&](const PresetRowData& r) { return r.id == row.id; });
        if (from == rows_.end()) {
            beginInsertRows({}, i, i);
            rows_.insert(rows_.begin() + i, row);
            endInsertRows();
            continue;
        }
        const int at = static_cast<int>(from - rows_.begin());
        if (at != i) {
            // The row moves up (at > i), so i is the destination as counted before the move and
            // needs no adjustment.
            beginMoveRows({}, at, at, {}, i);
            PresetRowData moved = std::move(*from);
            rows_.erase(from);
            rows_.insert(rows_.begin() + i, std::move(moved));
            endMoveRows();
        }
        PresetRowData& current = rows_[static_cast<std::size_t>(i)];
        // Unchanged rows emit nothing, so their delegates are left alone.
        if (!(current == row)) {
            current = row;
            const QModelIndex changed = index(i);
            Q_EMIT dataChanged(changed, changed);
        }
    }
}

} // namespace tavrin::pages::presets

#include "moc_PresetListModel.cpp"
