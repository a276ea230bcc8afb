#pragma once

#include <QAbstractListModel>
#include <QUuid>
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
    void syncOrder(const std::vector<QUuid>& target);

private:
    std::vector<QUuid> order_;
};

} // namespace tavrin::pages::equalizer
