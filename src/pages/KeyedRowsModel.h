#pragma once

#include <QAbstractListModel>
#include <algorithm>
#include <vector>

namespace tavrin::pages {

/// A list model over plain rows, each with a `key` that names it. `syncRows` brings
/// the rows to a new list by removing, moving and inserting rows and reporting the ones
/// whose values differ, never by a reset, so delegates (and a control under the
/// pointer) live on through every change. [main thread]
template <class Row>
class KeyedRowsModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(rows_.size());
    }
    const std::vector<Row>& rows() const { return rows_; }

protected:
    /// The row at a valid index of this model, else null.
    const Row* rowAt(const QModelIndex& index) const {
        if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
            return nullptr;
        return &rows_[static_cast<std::size_t>(index.row())];
    }

    void syncRows(const std::vector<Row>& next) {
        const auto wanted = [&](const Row& row) {
            return std::any_of(next.begin(), next.end(),
                               [&](const Row& n) { return n.key == row.key; });
        };
        // Rows that left, from the end so the indices stay good.
        for (int i = rowCount() - 1; i >= 0; --i) {
            if (wanted(rows_[static_cast<std::size_t>(i)]))
                continue;
            beginRemoveRows({}, i, i);
            rows_.erase(rows_.begin() + i);
            endRemoveRows();
        }
        for (int i = 0; i < static_cast<int>(next.size()); ++i) {
            const Row& target = next[static_cast<std::size_t>(i)];
            const auto found = std::find_if(rows_.begin() + i, rows_.end(),
                                            [&](const Row& row) { return row.key == target.key; });
            if (found == rows_.end()) {
                beginInsertRows({}, i, i);
                rows_.insert(rows_.begin() + i, target);
                endInsertRows();
                continue;
            }
            const int at = static_cast<int>(found - rows_.begin());
            if (at != i) {
                // Moving up to i: the row lands before the one now at i.
                beginMoveRows({}, at, at, {}, i);
                Row row = std::move(rows_[static_cast<std::size_t>(at)]);
                rows_.erase(rows_.begin() + at);
                rows_.insert(rows_.begin() + i, std::move(row));
                endMoveRows();
            }
            Row& current = rows_[static_cast<std::size_t>(i)];
            if (!(current == target)) {
                current = target;
                const QModelIndex changed = index(i);
                Q_EMIT dataChanged(changed, changed);
            }
        }
    }

private:
    std::vector<Row> rows_;
};

} // namespace tavrin::pages
