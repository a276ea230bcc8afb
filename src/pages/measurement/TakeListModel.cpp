#include "pages/measurement/TakeListModel.h"

#include <algorithm>

namespace tavrin::pages::measurement {

QVariant TakeListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const Take& take = takes_[static_cast<std::size_t>(index.row())];
    if (role == TakeIdRole)
        return take.first.toString(QUuid::WithoutBraces);
    if (role == LabelRole)
        return take.second;
    return {};
}

void TakeListModel::update(const std::vector<Take>& takes) {
    for (int row = rowCount() - 1; row >= 0; --row) {
        if (std::find(takes.begin(), takes.end(), takes_[static_cast<std::size_t>(row)]) ==
            takes.end()) {
            beginRemoveRows({}, row, row);
            takes_.erase(takes_.begin() + row);
            endRemoveRows();
        }
    }
    for (int row = 0; row < static_cast<int>(takes.size()); ++row) {
        const Take& take = takes[static_cast<std::size_t>(row)];
        if (row < rowCount() && takes_[static_cast<std::size_t>(row)] == take)
            continue;
        const auto found = std::find(takes_.begin() + row, takes_.end(), take);
        if (found != takes_.end()) {
            // Takes never change order; a list that did is taken whole.
            beginResetModel();
            takes_ = takes;
            endResetModel();
            return;
        }
        beginInsertRows({}, row, row);
        takes_.insert(takes_.begin() + row, take);
        endInsertRows();
    }
}

} // namespace tavrin::pages::measurement

#include "moc_TakeListModel.cpp"
