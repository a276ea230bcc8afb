#pragma once

#include "state/SuperPresetRule.h"

#include <QAbstractListModel>
#include <QString>
#include <vector>

namespace tavrin::pages::superpresets {

/// One rule as its row shows it.
struct RuleRowData {
    SuperPresetRule rule;
    QString presetName;
    bool presetMissing = false;
    bool operator==(const RuleRowData&) const = default;
};

/// The rules in priority order. Updated by row: a rule that moved is moved, a new one
/// inserted, a removed one removed, an edited one changed in place, so the list keeps
/// its scroll position and focus. [main thread]
class RuleListModel final : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        RuleIdRole = Qt::UserRole + 1,
        PositionRole,
        TitleRole,
        ConditionTextRole,
        ConditionKindRole,
        PresetNameRole,
        PresetMissingRole,
        IsEnabledRole,
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void update(std::vector<RuleRowData> rows);
    const std::vector<RuleRowData>& rows() const { return rows_; }

    /// "When output changes to …", "When app changes to …" or "Unsupported".
    static QString conditionText(const RuleCondition& condition);

private:
    std::vector<RuleRowData> rows_;
};

} // namespace tavrin::pages::superpresets
