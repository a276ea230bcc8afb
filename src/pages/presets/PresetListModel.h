#pragma once

#include <QAbstractListModel>
#include <QString>
#include <QUuid>
#include <vector>

namespace tavrin::pages::presets {

/// One row of the preset library as the page shows it.
struct PresetRowData {
    QUuid id;
    QString name;    ///< the display name
    QString summary; ///< the captured modules, or "Empty preset"
    bool isActive = false;
    bool isModified = false; ///< active and the live sound differs from it
    bool operator==(const PresetRowData&) const = default;
};

/// The library's rows, kept in step with the store by row: a new list is matched by
/// preset identity, so rows are inserted, removed, moved and changed one by one and a
/// row keeps its place (and the page its scroll and focus) through unrelated changes.
/// [main thread]
class PresetListModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role { IdRole = Qt::UserRole + 1, NameRole, SummaryRole, IsActiveRole, IsModifiedRole };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    /// Brings the rows to `rows` with the fewest row operations it finds.
    void sync(const std::vector<PresetRowData>& rows);
    const std::vector<PresetRowData>& rows() const { return rows_; }

private:
    std::vector<PresetRowData> rows_;
};

} // namespace tavrin::pages::presets
