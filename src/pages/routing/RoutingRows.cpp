#include "pages/routing/RoutingRows.h"

#include <QSet>

namespace tavrin::pages::routing {

namespace {
const QString kKey = QStringLiteral("key");
}

RoutingRows::RoutingRows(QList<QByteArray> roles, QObject* parent)
    : QAbstractListModel(parent)
    , roles_(std::move(roles)) {
    if (!roles_.contains(QByteArrayLiteral("key")))
        roles_.prepend(QByteArrayLiteral("key"));
}

int RoutingRows::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant RoutingRows::data(const QModelIndex& index, int role) const {
    const int r = role - Qt::UserRole;
    if (!index.isValid() || index.row() >= rows_.size() || r < 0 || r >= roles_.size())
        return {};
    return rows_[index.row()].value(QString::fromLatin1(roles_[r]));
}

QHash<int, QByteArray> RoutingRows::roleNames() const {
    QHash<int, QByteArray> names;
    for (int i = 0; i < roles_.size(); ++i)
        names.insert(Qt::UserRole + i, roles_[i]);
    return names;
}

int RoutingRows::indexOf(const QString& key, int from) const {
    for (int i = from; i < rows_.size(); ++i)
        if (rows_[i].value(kKey).toString() == key)
            return i;
    return -1;
}

void RoutingRows::setRows(const QList<QVariantMap>& rows) {
    const int before = count();
    QSet<QString> wanted;
    for (const auto& row : rows)
        wanted.insert(row.value(kKey).toString());
    for (int i = count() - 1; i >= 0; --i)
        if (!wanted.contains(rows_[i].value(kKey).toString())) {
            beginRemoveRows({}, i, i);
            rows_.removeAt(i);
            endRemoveRows();
        }
    for (int i = 0; i < rows.size(); ++i) {
        const QString key = rows[i].value(kKey).toString();
        const int found = indexOf(key, i);
        if (found < 0) {
            beginInsertRows({}, i, i);
            rows_.insert(i, rows[i]);
            endInsertRows();
            continue;
        }
        if (found != i) {
            beginMoveRows({}, found, found, {}, i);
            rows_.move(found, i);
            endMoveRows();
        }
        if (rows_[i] != rows[i]) {
            QList<int> changed;
            for (int r = 0; r < roles_.size(); ++r) {
                const QString name = QString::fromLatin1(roles_[r]);
                if (rows_[i].value(name) != rows[i].value(name))
                    changed << Qt::UserRole + r;
            }
            rows_[i] = rows[i];
            Q_EMIT dataChanged(index(i), index(i), changed);
        }
    }
    // Rows with a repeated key beyond the list's end.
    while (rows_.size() > rows.size()) {
        const int last = static_cast<int>(rows_.size()) - 1;
        beginRemoveRows({}, last, last);
        rows_.removeLast();
        endRemoveRows();
    }
    if (count() != before)
        Q_EMIT countChanged();
}

QVariantMap RoutingRows::row(const QString& key) const {
    const int i = indexOf(key, 0);
    return i < 0 ? QVariantMap() : rows_[i];
}

QVariantMap RoutingRows::at(int index) const {
    return index >= 0 && index < rows_.size() ? rows_[index] : QVariantMap();
}

} // namespace tavrin::pages::routing

#include "moc_RoutingRows.cpp"
