#pragma once

#include "pages/KeyedRowsModel.h"

#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tavrin::menubar {

/// One row of a tray panel list (an output, an application or a preset); each list
/// uses the fields it needs.
struct MenuBarRow {
    QString key;
    QString title;
    QString help;
    QString accessibleName;
    QString symbol;
    bool selected = false;
    bool emphasised = false;
    bool edited = false;
    bool playing = true;
    bool muted = false;
    bool sent = false;
    bool sendable = false;
    double volume = 1;
    QString volumeLabel;
    QString rateText;
    /// Where a sendable application plays: the output's name, or "Main mix".
    QString sendStatus;
    /// An application's own icon (a file address), empty where the symbol stands in.
    QString iconSource;

    bool operator==(const MenuBarRow&) const = default;
};

// moc is shown the list model the row template derives from: the QML type registry
// cannot resolve a template base (Qt 6.8 warns of it), and the meta-object is the list
// model's either way, since the template adds none.
#ifdef Q_MOC_RUN
#define TAVRIN_MENU_BAR_ROWS_BASE QAbstractListModel
#else
#define TAVRIN_MENU_BAR_ROWS_BASE pages::KeyedRowsModel<MenuBarRow>
#endif
/// A tray panel list, changed by row. [main thread]
class MenuBarRows : public TAVRIN_MENU_BAR_ROWS_BASE {
#undef TAVRIN_MENU_BAR_ROWS_BASE
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the tray panel's view model")

public:
    enum Role {
        KeyRole = Qt::UserRole + 1,
        TitleRole,
        HelpRole,
        AccessibleNameRole,
        SymbolRole,
        SelectedRole,
        EmphasisedRole,
        EditedRole,
        PlayingRole,
        MutedRole,
        SentRole,
        SendableRole,
        VolumeRole,
        VolumeLabelRole,
        RateTextRole,
        SendStatusRole,
        IconSourceRole,
    };

    using KeyedRowsModel::KeyedRowsModel;

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    void setRows(const std::vector<MenuBarRow>& rows) { syncRows(rows); }
};

} // namespace tavrin::menubar
