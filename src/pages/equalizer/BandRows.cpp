/*
 * Brings the shown rows to a new order in three passes: drop the ids that are gone, settle each
 * place from the top by a move or an insert, then report changed contents. order_ is altered
 * strictly between the matching begin and end calls, as Qt's model contract demands, so views can
 * follow each step.
 */
#include "pages/equalizer/BandRows.h"

#include <algorithm>

namespace tavrin::pages::equalizer {

void BandRows::syncOrder(const std::vector<QUuid>& target,
                         const std::function<bool(const QUuid&)>& changed) {
    // Rows whose band went.
    for (int row = int(order_.size()) - 1; row >= 0; --row) {
        // Going from the last row up keeps the row numbers still to be visited valid after an
        // erase.
        if (std::find(target.begin(), target.end(), order_[std::size_t(row)]) != target.end())
            continue;
        beginRemoveRows({}, row, row);
        order_.erase(order_.begin() + row);
        endRemoveRows();
    }
    // Then each place in turn: a move of the band that belongs there, or a new row.
    for (int row = 0; row < int(target.size()); ++row) {
        const QUuid& id = target[std::size_t(row)];
        if (row < int(order_.size()) && order_[std::size_t(row)] == id)
            continue;
        const auto found = std::find(order_.begin() + row, order_.end(), id);
        if (found == order_.end()) {
            beginInsertRows({}, row, row);
            order_.insert(order_.begin() + row, id);
            endInsertRows();
            continue;
        }
        // A band that moved later in the order is one move down, not many moves up.
        const QUuid current = order_[std::size_t(row)];
        const int destination =
            int(std::find(target.begin(), target.end(), current) - target.begin());
        // From A B C to B C A, A belongs at 2 and B is next, so one move down settles all three.
        // The destination must already exist: from A B to B C A, place 2 does not, so B moves up
        // instead.
        if (destination > row && row + 1 < int(order_.size()) &&
            order_[std::size_t(row) + 1] == id && destination < int(order_.size())) {
            // Qt counts the destination before the row is taken out, hence the + 1 for a move
            // down.
            beginMoveRows({}, row, row, {}, destination + 1);
            order_.erase(order_.begin() + row);
            order_.insert(order_.begin() + destination, current);
            endMoveRows();
            --row;
            continue;
        }
        const int from = int(found - order_.begin());
        beginMoveRows({}, from, from, {}, row);
        order_.erase(order_.begin() + from);
        order_.insert(order_.begin() + row, id);
        endMoveRows();
    }
    if (!changed) {
        if (!order_.empty())
            Q_EMIT dataChanged(index(0), index(int(order_.size()) - 1));
        return;
    }
    // One change per run of changed rows.
    const int count = int(order_.size());
    for (int row = 0; row < count;) {
        // The predicate can be asked twice about the row that ends a run, so it must not change
        // state. Changed rows 1, 2 and 4 give two signals, 1–2 and 4.
        if (!changed(order_[std::size_t(row)])) {
            ++row;
            continue;
        }
        int last = row;
        while (last + 1 < count && changed(order_[std::size_t(last) + 1]))
            ++last;
        Q_EMIT dataChanged(index(row), index(last));
        row = last + 1;
    }
}

} // namespace tavrin::pages::equalizer

#include "moc_BandRows.cpp"
