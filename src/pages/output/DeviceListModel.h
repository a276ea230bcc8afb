#pragma once

#include <QAbstractListModel>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <vector>

namespace tavrin::pages::output {

/// One output device as its row shows it.
struct DeviceRowData {
    QString uid;
    QString name;
    QString detail;
    QString symbol;
    QString transport; ///< the transport's raw value, for its tint
    bool isActive = false;
    QString pinLabel; ///< empty without a pin
    QString accessibleValue;
    QString accessibleHint;
    QString pinMenuTitle;   ///< empty: no preset applied, the menu shows a note instead
    QString unpinMenuTitle; ///< empty: nothing to unpin
    bool operator==(const DeviceRowData&) const = default;
};

/// The output devices in the device list's order. Updated by row (insert, remove, move,
/// change) so scroll position and focus survive a device coming or going. [main thread]
class DeviceListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the device page")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Role {
        UidRole = Qt::UserRole + 1,
        NameRole,
        DetailRole,
        SymbolRole,
        TransportRole,
        IsActiveRole,
        PinLabelRole,
        AccessibleValueRole,
        AccessibleHintRole,
        PinMenuTitleRole,
        UnpinMenuTitleRole,
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    /// Brings the rows to `rows` with the fewest row operations it can.
    void update(const std::vector<DeviceRowData>& rows);
    const std::vector<DeviceRowData>& rows() const { return rows_; }

Q_SIGNALS:
    void countChanged();

private:
    std::vector<DeviceRowData> rows_;
};

} // namespace tavrin::pages::output
