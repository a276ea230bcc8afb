/*
 * Exposes the fields of a MenuBarRow to QML, one role per field. data() answers by role number and
 * roleNames() gives the names that delegates use, so a new role needs an entry in the enum and in
 * both functions; without its case in data() the role reads as an invalid value.
 */
#include "menubar/MenuBarRows.h"

namespace tavrin::menubar {

QVariant MenuBarRows::data(const QModelIndex& index, int role) const {
    const MenuBarRow* row = rowAt(index);
    // An index without a row yields an invalid QVariant instead of a default-made row.
    if (!row)
        return {};
    switch (role) {
    case KeyRole:
        return row->key;
    case TitleRole:
        return row->title;
    case HelpRole:
        return row->help;
    case AccessibleNameRole:
        return row->accessibleName;
    case SymbolRole:
        return row->symbol;
    case SelectedRole:
        return row->selected;
    case EmphasisedRole:
        return row->emphasised;
    case EditedRole:
        return row->edited;
    case PlayingRole:
        return row->playing;
    case MutedRole:
        return row->muted;
    case SentRole:
        return row->sent;
    case SendableRole:
        return row->sendable;
    case VolumeRole:
        return row->volume;
    case VolumeLabelRole:
        return row->volumeLabel;
    case RateTextRole:
        return row->rateText;
    case SendStatusRole:
        return row->sendStatus;
    case IconSourceRole:
        return row->iconSource;
    default:
        return {};
    }
}

// These strings are the contract with the QML delegates. They need not match the C++ field: help
// is published as "tip".
QHash<int, QByteArray> MenuBarRows::roleNames() const {
    return {{KeyRole, "key"},
            {TitleRole, "title"},
            {HelpRole, "tip"},
            {AccessibleNameRole, "accessibleName"},
            {SymbolRole, "symbol"},
            {SelectedRole, "selected"},
            {EmphasisedRole, "emphasised"},
            {EditedRole, "edited"},
            {PlayingRole, "playing"},
            {MutedRole, "muted"},
            {SentRole, "sent"},
            {SendableRole, "sendable"},
            {VolumeRole, "volume"},
            {VolumeLabelRole, "volumeLabel"},
            {RateTextRole, "rateText"},
            {SendStatusRole, "sendStatus"},
            {IconSourceRole, "iconSource"}};
}

} // namespace tavrin::menubar

#include "moc_MenuBarRows.cpp"
