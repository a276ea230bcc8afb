#pragma once

#include <QAbstractListModel>
#include <QUuid>
#include <functional>
#include <vector>

namespace tavrin::pages::equalizer {

/// A list of bands identified by id whose rows follow a new order with row operations
/// (remove, move, insert, then a change of every row), never a reset, so a row keeps
/// its focus and scroll place while its band moves. [main thread]
class BandRows : public QAbstractListModel {
    Q_OBJECT

public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : int(order_.size());
    }
    /// The band ids in row order.
    const std::vector<QUuid>& order() const { return order_; }

protected:
    /// Reorders the rows to `target`, then reports a change of the rows whose band
    /// `changed` says differs from what was shown (every row without a predicate).
    void syncOrder(const std::vector<QUuid>& target,
                   const std::function<bool(const QUuid&)>& changed = {});

private:
    std::vector<QUuid> order_;
};

} // namespace tavrin::pages::equalizer
