/*
 * Serves a flat list of output devices to views and edits it in place to match a wanted list.
 * Views read through the role names and data(), while update() changes the same row vector and
 * wraps each structural edit in Qt's begin and end calls, because views track their rows by those
 * signals. A row's identity is its UID; its other fields can change without the row being
 * replaced.
 */
#include "pages/output/DeviceListModel.h"

#include <algorithm>

namespace tavrin::pages::output {

int DeviceListModel::rowCount(const QModelIndex& parent) const {
    // Qt asks for a row's children by passing that row as the parent; a flat list has none.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant DeviceListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const DeviceRowData& row = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case UidRole:
        return row.uid;
    case Qt::DisplayRole:
    case NameRole:
        return row.name;
    case DetailRole:
        return row.detail;
    case SymbolRole:
        return row.symbol;
    case TransportRole:
        return row.transport;
    case IsActiveRole:
        return row.isActive;
    case PinLabelRole:
        return row.pinLabel;
    case AccessibleValueRole:
        return row.accessibleValue;
    case AccessibleHintRole:
        return row.accessibleHint;
    case PinMenuTitleRole:
        return row.pinMenuTitle;
    case UnpinMenuTitleRole:
        return row.unpinMenuTitle;
    default:
        return {};
    }
}

QHash<int, QByteArray> DeviceListModel::roleNames() const {
    return {{UidRole, "uid"},
            {NameRole, "name"},
            {DetailRole, "detail"},
            {SymbolRole, "symbol"},
            {TransportRole, "transport"},
            {IsActiveRole, "isActive"},
            {PinLabelRole, "pinLabel"},
            {AccessibleValueRole, "accessibleValue"},
            {AccessibleHintRole, "accessibleHint"},
            {PinMenuTitleRole, "pinMenuTitle"},
            {UnpinMenuTitleRole, "unpinMenuTitle"}};
}

void DeviceListModel::update(const std::vector<DeviceRowData>& wanted) {
    const int before = rowCount();
    const auto wants = [&](const QString& uid) {
        return std::any_of(wanted.begin(), wanted.end(),
                           [&](const DeviceRowData& r) { return r.uid == uid; });
    };
    // Rows whose device left, from the end so indexes stay valid.
    for (int i = rowCount() - 1; i >= 0; --i) {
        if (wants(rows_[static_cast<std::size_t>(i)].uid))
            continue;
        beginRemoveRows({}, i, i);
        rows_.erase(rows_.begin() + i);
        endRemoveRows();
    }
    // When step i ends, row i equals the wanted one, so later steps search only from their own
    // position on. To bring A, B, C to C, A, B, step 0 finds C at 2 and moves it to 0, and steps 1
    // and 2 then find A and B in place.
    for (int i = 0; i < static_cast<int>(wanted.size()); ++i) {
        const DeviceRowData& want = wanted[static_cast<std::size_t>(i)];
        if (i < rowCount() && rows_[static_cast<std::size_t>(i)].uid == want.uid) {
            if (!(rows_[static_cast<std::size_t>(i)] == want)) {
                rows_[static_cast<std::size_t>(i)] = want;
                // No roles are named, so views treat the whole row as changed.
                Q_EMIT dataChanged(index(i), index(i));
            }
            continue;
        }
        const auto found = std::find_if(rows_.begin() + i, rows_.end(),
                                        [&](const DeviceRowData& r) { return r.uid == want.uid; });
        if (found != rows_.end()) {
            const int from = static_cast<int>(found - rows_.begin());
            // The search began at i and row i did not match, so `from` is greater than i. For a
            // move up the list, Qt's destination is simply the new index, with no adjustment by
            // one.
            beginMoveRows({}, from, from, {}, i);
            // The row is taken out first, because erase() destroys the element and invalidates
            // `found`.
            DeviceRowData moved = std::move(*found);
            rows_.erase(found);
            rows_.insert(rows_.begin() + i, std::move(moved));
            endMoveRows();
            if (!(rows_[static_cast<std::size_t>(i)] == want)) {
                rows_[static_cast<std::size_t>(i)] = want;
                Q_EMIT dataChanged(index(i), index(i));
            }
            continue;
        }
        beginInsertRows({}, i, i);
        rows_.insert(rows_.begin() + i, want);
        endInsertRows();
    }
    // One device replaced by another leaves the count equal, and then `count` does not notify.
    if (rowCount() != before)
        Q_EMIT countChanged();
}

} // namespace tavrin::pages::output

#include "moc_DeviceListModel.cpp"
