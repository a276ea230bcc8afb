/*
 * Serves the rules to QML as a flat list and brings that list in line with a new one step by step.
 * Reads go through data, which turns a row into the value of one role. The update method matches
 * rows by rule id and reports removals, moves, insertions and edits separately, so views can keep
 * their delegates instead of rebuilding everything.
 */
#include "pages/superpresets/RuleListModel.h"

#include <QCoreApplication>
#include <algorithm>

namespace tavrin::pages::superpresets {

QString RuleListModel::conditionText(const RuleCondition& condition) {
    switch (condition.kind()) {
    case RuleCondition::Case::outputDevice:
        // The translation context is given by name, so these strings are looked up under
        // SuperPresetsPage and not under this class.
        return QCoreApplication::translate("SuperPresetsPage", "When output changes to %1")
            .arg(condition.displayName());
    case RuleCondition::Case::activeApp:
        return QCoreApplication::translate("SuperPresetsPage", "When app changes to %1")
            .arg(condition.displayName());
    case RuleCondition::Case::unsupported:
        break;
    }
    return QCoreApplication::translate("SuperPresetsPage", "Unsupported");
}

int RuleListModel::rowCount(const QModelIndex& parent) const {
    // A list has no children: a valid parent must yield 0, or views would take rows for a tree.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant RuleListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const RuleRowData& row = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case RuleIdRole:
        return row.rule.id.toString(QUuid::WithoutBraces);
    case PositionRole:
        // Counts from 1 and depends on the row alone, which is why update has to announce this
        // role after rows shift.
        return index.row() + 1;
    case TitleRole:
        return row.rule.summary();
    case ConditionTextRole:
        return conditionText(row.rule.condition);
    case ConditionKindRole:
        switch (row.rule.condition.kind()) {
        case RuleCondition::Case::outputDevice:
            return QStringLiteral("outputDevice");
        case RuleCondition::Case::activeApp:
            return QStringLiteral("activeApp");
        case RuleCondition::Case::unsupported:
            return QStringLiteral("unsupported");
        }
        return {};
    case PresetNameRole:
        return row.presetName;
    case PresetMissingRole:
        return row.presetMissing;
    case IsEnabledRole:
        return row.rule.isEnabled;
    default:
        return {};
    }
}

QHash<int, QByteArray> RuleListModel::roleNames() const {
    return {{RuleIdRole, "ruleId"},
            {PositionRole, "position"},
            {TitleRole, "title"},
            {ConditionTextRole, "conditionText"},
            {ConditionKindRole, "conditionKind"},
            {PresetNameRole, "presetName"},
            {PresetMissingRole, "presetMissing"},
            {IsEnabledRole, "isEnabled"}};
}

// Ids in the new list must be unique, since a lookup finds the first match only. From A B C to C A
// D: B is removed, C moves from 1 to 0, A is already in place and D is inserted at 2.
void RuleListModel::update(std::vector<RuleRowData> next) {
    const auto position = [](const std::vector<RuleRowData>& rows, const QUuid& id) {
        const auto it = std::find_if(rows.begin(), rows.end(),
                                     [&](const RuleRowData& r) { return r.rule.id == id; });
        return it == rows.end() ? -1 : static_cast<int>(it - rows.begin());
    };
    // Removed rules go first, from the bottom up.
    for (int row = rowCount() - 1; row >= 0; --row) {
        if (position(next, rows_[static_cast<std::size_t>(row)].rule.id) < 0) {
            // Going upwards, a removal shifts only rows that were already checked.
            beginRemoveRows({}, row, row);
            rows_.erase(rows_.begin() + row);
            endRemoveRows();
        }
    }
    // Then every place is filled in order: by moving the rule there, or inserting it.
    for (int target = 0; target < static_cast<int>(next.size()); ++target) {
        const RuleRowData& wanted = next[static_cast<std::size_t>(target)];
        // Places before target are already final, so a rule that is found sits at target or below
        // it.
        const int current = position(rows_, wanted.rule.id);
        if (current < 0) {
            beginInsertRows({}, target, target);
            rows_.insert(rows_.begin() + target, wanted);
            endInsertRows();
            continue;
        }
        if (current != target) {
            // Moves therefore only go up the list, where Qt's destination row equals the final
            // one; a move down would need one more.
            beginMoveRows({}, current, current, {}, target);
            // Taken out before the erase destroys it.
            RuleRowData moved = rows_[static_cast<std::size_t>(current)];
            rows_.erase(rows_.begin() + current);
            rows_.insert(rows_.begin() + target, std::move(moved));
            endMoveRows();
        }
        // Compared only once the rule is in place, so a plain move reports no changed content.
        if (!(rows_[static_cast<std::size_t>(target)] == wanted)) {
            rows_[static_cast<std::size_t>(target)] = wanted;
            Q_EMIT dataChanged(index(target), index(target));
        }
    }
    // Positions shift with every move above them.
    if (!rows_.empty())
        Q_EMIT dataChanged(index(0), index(rowCount() - 1), {PositionRole});
}

} // namespace tavrin::pages::superpresets

#include "moc_RuleListModel.cpp"
