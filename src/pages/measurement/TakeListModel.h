#pragma once

#include <QAbstractListModel>
#include <QString>
#include <QUuid>
#include <utility>
#include <vector>

namespace tavrin::pages::measurement {

/// The takes as chips: label and identity. A new take is appended and a removed one
/// removed by row. [main thread]
class TakeListModel final : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role { TakeIdRole = Qt::UserRole + 1, LabelRole };
    using Take = std::pair<QUuid, QString>;

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(takes_.size());
    }
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override {
        return {{TakeIdRole, "takeId"}, {LabelRole, "label"}};
    }
    void update(const std::vector<Take>& takes);
    const std::vector<Take>& takes() const { return takes_; }

private:
    std::vector<Take> takes_;
};

} // namespace tavrin::pages::measurement
