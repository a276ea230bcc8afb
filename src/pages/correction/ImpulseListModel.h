#pragma once

#include <QAbstractListModel>
#include <QString>
#include <QUuid>
#include <vector>

namespace tavrin::pages::correction {

/// One row of the impulse-response library as the page shows it.
struct ImpulseRowData {
    QUuid id;
    QString title;
    QString fileName;
    bool isActive = false;
    QString caption; ///< the loaded impulse's facts; active row only, may be empty
    QString status;  ///< active row only
    bool operator==(const ImpulseRowData&) const = default;
};

/// The library's rows, kept in step by profile identity: rows are inserted, removed,
/// moved and changed one by one, never reset. [main thread]
class ImpulseListModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        TitleRole,
        FileNameRole,
        IsActiveRole,
        CaptionRole,
        StatusRole
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void sync(const std::vector<ImpulseRowData>& rows);
    const std::vector<ImpulseRowData>& rows() const { return rows_; }

private:
    std::vector<ImpulseRowData> rows_;
};

} // namespace tavrin::pages::correction
