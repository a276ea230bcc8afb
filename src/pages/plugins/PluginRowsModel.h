#pragma once

#include "pages/plugins/PluginChainControl.h"

#include <QAbstractListModel>
#include <QUuid>
#include <QtQml/qqmlregistration.h>
#include <optional>
#include <vector>

namespace tavrin::pages::plugins {

/// The hosted plug-ins in processing order, one row each, with every text and switch a
/// row shows. It follows the host by row: units that leave are removed, new ones
/// inserted and reordered ones moved, so a drag, the focus and the scroll position
/// survive a change. [main thread]
class PluginRowsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the plug-in chain's view model")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        UnitIdRole = Qt::UserRole + 1,
        NameRole,
        InitialRole,
        SubtitleRole,
        IsTroubleRole,
        TroubleTitleRole,
        TroubleTextRole,
        RetryHelpRole,
        RetryAccessibleRole,
        IsBypassedRole,
        BypassHelpRole,
        BypassAccessibleRole,
        ShowsLatencyRole,
        LatencyTextRole,
        LatencyHelpRole,
        LatencyAccessibleRole,
        CanOpenEditorRole,
        EditorAccessibleRole,
        RemoveAccessibleRole,
        IsDraggedRole,
        IsLastRole,
        MixRole,
        MixTextRole,
        MixAccessibleRole,
    };
    Q_ENUM(Role)

    /// `control` outlives the model.
    explicit PluginRowsModel(PluginChainControl& control, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return rowCount(); }

    /// The unit shown at `row`; null outside the list.
    HostedAU* unitAt(int row) const;
    int rowOf(const QUuid& id) const;
    /// Dims the dragged unit's row (none: no drag).
    void setDragged(std::optional<QUuid> id);
    const std::optional<QUuid>& dragged() const { return dragged_; }

    /// The row status of a unit that is not in trouble: "Loading…" while it loads;
    /// "Not installed on this Mac" and "Bypassed after it stopped responding" for
    /// the trouble states; empty when it is ready.
    static QString statusText(const HostedAU& unit);
    /// The tile's letter: the first letter of the trimmed name, else of the maker, else "•".
    static QString initialOf(const AUComponentID& component);
    static QString subtitleOf(const AUComponentID& component);

Q_SIGNALS:
    void countChanged();

private:
    /// Brings the rows in line with the host's list by removals, moves and insertions.
    void follow();
    void watch(HostedAU* unit);
    void unitChanged(HostedAU* unit);

    PluginChainControl& control_;
    std::vector<std::shared_ptr<HostedAU>> rows_;
    std::optional<QUuid> dragged_;
};

} // namespace tavrin::pages::plugins
