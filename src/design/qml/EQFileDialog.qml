import QtQuick
import QtQuick.Dialogs
import Tavrin.Design

// A file dialog: the desktop's own where it looks as Tavrin does, else Qt's own, which
// follows the theme's palette once dressed (its path bar paints a fixed white).
FileDialog {
    id: dialog
    options: Theme.platformDialogsMatch ? 0 : FileDialog.DontUseNativeDialog // qmllint disable
    onVisibleChanged: if (visible) Theme.dressStockDialogs(dialog.parentWindow)
}
