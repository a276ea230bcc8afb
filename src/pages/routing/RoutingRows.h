#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace tavrin::pages::routing {

/// A list the routing page shows: rows of named values, each row identified by its
/// "key". A new set of rows reaches the view row by row (removals, moves, insertions
/// and changes), never as a reset, so scroll position, focus and open popups survive
/// an edit. [main thread]
class RoutingRows : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the routing view model")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    /// `roles`: the value names every row carries ("key" is added when missing).
    explicit RoutingRows(QList<QByteArray> roles, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return static_cast<int>(rows_.size()); }
    /// Brings the list to `rows` by row; rows are matched by their "key".
    void setRows(const QList<QVariantMap>& rows);
    const QList<QVariantMap>& rows() const { return rows_; }
    /// The row with that key, or an empty map.
    Q_INVOKABLE QVariantMap row(const QString& key) const;
    Q_INVOKABLE QVariantMap at(int index) const;

Q_SIGNALS:
    void countChanged();

private:
    int indexOf(const QString& key, int from) const;

    QList<QByteArray> roles_;
    QList<QVariantMap> rows_;
};

} // namespace tavrin::pages::routing
