import QtQuick
import QtQuick.Dialogs
import Tavrin.Design

// Picks a plug-in bundle to install: LV2 bundles are folders.
FolderDialog {
    // The desktop's dialog where it looks as Tavrin does, else Qt's own, which follows the theme.
    options: Theme.platformDialogsMatch ? 0 : FolderDialog.DontUseNativeDialog // qmllint disable
    id: dialog
    signal picked(string url)
    signal dismissed()
    title: qsTr("Install Plugin File…")
    Component.onCompleted: open()
    onAccepted: dialog.picked(String(dialog.selectedFolder))
    onRejected: dialog.dismissed()
}
