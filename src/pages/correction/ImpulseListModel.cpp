/*
 * Holds the rows and turns a complete new list into the smallest kinds of model change, so that
 * views keep their delegates and scroll position. Callers hand sync the whole target list; it
 * drops vanished ids first, then walks the target from the top, inserting, moving up or updating
 * one row at a time.
 */
#include "pages/correction/ImpulseListModel.h"

#include <algorithm>
#include <set>

namespace tavrin::pages::correction {

int ImpulseListModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is itself a row, and rows of a flat list have no children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant ImpulseListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return {};
    const ImpulseRowData& row = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case IdRole:
        return row.id.toString(QUuid::WithoutBraces);
    case TitleRole:
        return row.title;
    case FileNameRole:
        return row.fileName;
    case IsActiveRole:
        return row.isActive;
    case CaptionRole:
        return row.caption;
    case StatusRole:
        return row.status;
    default:
        return {};
    }
}

QHash<int, QByteArray> ImpulseListModel::roleNames() const {
    return {{IdRole, "profileId"},      {TitleRole, "title"},     {FileNameRole, "fileName"},
            {IsActiveRole, "isActive"}, {CaptionRole, "caption"}, {StatusRole, "status"}};
}

// Rows are matched by id, so ids in the target must be unique. Example: A, B, C with target C, A
// first loses B, then C moves from 1 to 0, and A already stands at 1.
void ImpulseListModel::sync(const std::vector<ImpulseRowData>& target) {
    std::set<QUuid> wanted;
    for (const ImpulseRowData& row : target)
        wanted.insert(row.id);
    // Runs from the end so that an erase does not shift the indexes still to be visited.
    for (int i = static_cast<int>(rows_.size()) - 1; i >= 0; --i) {
        if (wanted.count(rows_[static_cast<std::size_t>(i)].id) == 0) {
            beginRemoveRows({}, i, i);
            rows_.erase(rows_.begin() + i);
            endRemoveRows();
        }
    }
    for (int i = 0; i < static_cast<int>(target.size()); ++i) {
        const ImpulseRowData& row = target[static_cast<std::size_t>(i)];
        // Rows before i are already final, so the search starts at i and a match can only lie at i
        // or below it in the list. A move therefore always goes upwards, and i is a valid
        // destination for beginMoveRows as it stands.
        const auto from = std::find_if(rows_.begin() + i, rows_.end(),
                                       [&](const ImpulseRowData& r) { return r.id == row.id; });
        if (from == rows_.end()) {
            beginInsertRows({}, i, i);
            rows_.insert(rows_.begin() + i, row);
            endInsertRows();
            continue;
        }
        const int at = static_cast<int>(from - rows_.begin());
        if (at != i) {
            beginMoveRows({}, at, at, {}, i);
            ImpulseRowData moved = std::move(*from);
            rows_.erase(from);
            rows_.insert(rows_.begin() + i, std::move(moved));
            endMoveRows();
        }
        ImpulseRowData& current = rows_[static_cast<std::size_t>(i)];
        // An equal row emits nothing; a changed one names no roles, which tells views to read all
        // of them again.
        if (!(current == row)) {
            current = row;
            const QModelIndex changed = index(i);
            Q_EMIT dataChanged(changed, changed);
        }
    }
}

} // namespace tavrin::pages::correction

#include "moc_ImpulseListModel.cpp"
