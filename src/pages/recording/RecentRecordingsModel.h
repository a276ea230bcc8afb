#pragma once

#include "state/RecentRecording.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <vector>

namespace tavrin::pages::recording {

/// The recent recordings, newest first: file name, detail line and path per row. A new
/// recording is inserted at the top and the one pushed past the end removed, so the
/// list keeps its place. [main thread]
class RecentRecordingsModel final : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role { FileNameRole = Qt::UserRole + 1, DetailRole, PathRole };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    /// Takes the list; `now` dates the rows' relative times.
    void update(const std::vector<RecentRecording>& entries, const QDateTime& now);
    const std::vector<RecentRecording>& entries() const { return entries_; }
    QString detail(int row) const;

private:
    std::vector<RecentRecording> entries_;
    QDateTime now_;
};

} // namespace tavrin::pages::recording
