import QtQuick
import QtQuick.Dialogs
import Tavrin.Design
import Tavrin.MenuBar

// The record-to-file panel: the system's save dialog in the recordings folder, whose
// file-type list chooses the format. Confirming starts the recording.
EQFileDialog {
    id: dialog
    required property RecordingSavePanelModel model
    signal finished()
    title: model.title
    fileMode: FileDialog.SaveFile
    acceptLabel: qsTr("Save")
    currentFolder: model.folder
    selectedFile: model.defaultFile
    nameFilters: model.nameFilters
    defaultSuffix: model.defaultSuffix
    Component.onCompleted: selectedNameFilter.index = dialog.model.formatIndex
    Connections {
        target: dialog.selectedNameFilter
        function onIndexChanged() { dialog.model.chooseFormat(dialog.selectedNameFilter.index) }
    }
    onAccepted: {
        dialog.model.accept(dialog.selectedFile)
        dialog.finished()
    }
    onRejected: dialog.finished()
}
