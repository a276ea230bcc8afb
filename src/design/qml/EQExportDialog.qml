import QtQuick
import QtQuick.Dialogs
import Tavrin.Design

// The save panel of a curve's export: the formats the page offers are its file types,
// the first name suggested follows the format chosen last. `panel` does the writing.
Item {
    id: host
    property EQExportPanel panel: null
    property int formatIndex: 0
    function open() {
        if (!host.panel)
            return
        const first = host.panel.initialFormat()
        if (first < 0)
            return
        host.formatIndex = first
        dialog.selectedNameFilter.index = first
        dialog.selectedFile = host.panel.suggestedFile(first)
        dialog.open()
    }
    EQFileDialog {
        id: dialog
        title: qsTr("Export EQ")
        fileMode: FileDialog.SaveFile
        acceptLabel: qsTr("Save")
        nameFilters: host.panel ? host.panel.nameFilters : []
        defaultSuffix: "txt"
        onAccepted: host.panel.exportTo(selectedFile, selectedNameFilter.index)
    }
    EQAlert {
        objectName: "exportErrorAlert"
        title: qsTr("Could not export the EQ")
        message: host.panel ? host.panel.error : ""
        confirmText: qsTr("OK")
        cancelText: ""
        visible: host.panel !== null && host.panel.error.length > 0
        onConfirmed: host.panel.dismissError()
        onCancelled: host.panel.dismissError()
    }
}
