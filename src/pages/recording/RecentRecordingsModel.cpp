/*
 * Shows a list of recordings and brings it up to date with row removals and inserts, falling back
 * to a full reset when the surviving entries changed order. The detail text is not stored: it is
 * worked out on request from the entry and the time given to the last update(). That is why
 * update() also announces the detail role for rows whose entry stayed the same.
 */
#include "pages/recording/RecentRecordingsModel.h"

#include "pages/recording/RecordingTexts.h"

#include <QFileInfo>
#include <algorithm>

namespace tavrin::pages::recording {

int RecentRecordingsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

QString RecentRecordingsModel::detail(int row) const {
    if (row < 0 || row >= rowCount())
        return {};
    const RecentRecording& entry = entries_[static_cast<std::size_t>(row)];
    // finishedAt is in seconds and may have a fraction, while Qt counts milliseconds: 12.5 becomes
    // 12500.
    return recentDetail(
        entry.seconds, entry.formatRaw, fileSizeText(entry.path),
        relativeDateText(
            QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(entry.finishedAt * 1000.0)), now_));
}

QVariant RecentRecordingsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const RecentRecording& entry = entries_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case FileNameRole:
        return QFileInfo(entry.path).fileName();
    case DetailRole:
        return detail(index.row());
    case PathRole:
        return entry.path;
    default:
        return {};
    }
}

QHash<int, QByteArray> RecentRecordingsModel::roleNames() const {
    return {{FileNameRole, "fileName"}, {DetailRole, "detail"}, {PathRole, "path"}};
}

void RecentRecordingsModel::update(const std::vector<RecentRecording>& entries,
                                   const QDateTime& now) {
    // Set before any signal goes out, because views answer the signals by calling detail(), which
    // reads it.
    now_ = now;
    if (entries == entries_) {
        // With no rows the last index would be row -1, which is invalid.
        if (!entries_.empty())
            Q_EMIT dataChanged(index(0), index(rowCount() - 1), {DetailRole});
        return;
    }
    // Rows that left: every old entry the new list no longer holds, from the bottom up.
    for (int row = rowCount() - 1; row >= 0; --row) {
        const auto& old = entries_[static_cast<std::size_t>(row)];
        // Whole entries are compared, so one that differs in a compared field is removed here and
        // inserted anew below.
        if (std::find(entries.begin(), entries.end(), old) == entries.end()) {
            beginRemoveRows({}, row, row);
            entries_.erase(entries_.begin() + row);
            endRemoveRows();
        }
    }
    // What is left keeps its order in both lists unless the list was rearranged.
    std::vector<RecentRecording> kept;
    for (const auto& entry : entries) {
        if (std::find(entries_.begin(), entries_.end(), entry) != entries_.end())
            kept.push_back(entry);
    }
    // Old B, A and new C, B: A was removed, kept is B and equals what is left, so C is simply
    // inserted. Old B, A and new A, B: kept is A, B, which differs, so the model resets.
    if (kept != entries_) {
        beginResetModel();
        entries_ = entries;
        endResetModel();
        return;
    }
    for (int row = 0; row < static_cast<int>(entries.size()); ++row) {
        const auto& entry = entries[static_cast<std::size_t>(row)];
        // The remaining rows are in the new list's order, so a mismatch means a new entry belongs
        // at this place.
        if (row < rowCount() && entries_[static_cast<std::size_t>(row)] == entry)
            continue;
        beginInsertRows({}, row, row);
        entries_.insert(entries_.begin() + row, entry);
        endInsertRows();
    }
    if (!entries_.empty())
        Q_EMIT dataChanged(index(0), index(rowCount() - 1), {DetailRole});
}

} // namespace tavrin::pages::recording

#include "moc_RecentRecordingsModel.cpp"
