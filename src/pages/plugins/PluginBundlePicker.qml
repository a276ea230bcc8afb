import QtQuick
import QtQuick.Dialogs

// Picks a plug-in bundle to install: LV2 bundles are folders.
FolderDialog {
    id: dialog
    signal picked(string url)
    signal dismissed()
    title: qsTr("Install Plugin File…")
    Component.onCompleted: open()
    onAccepted: dialog.picked(String(dialog.selectedFolder))
    onRejected: dialog.dismissed()
}
