import QtQuick
import QtQuick.Controls as C
import QtQuick.Dialogs
import Tavrin.Design
import Tavrin.Pages.Presets

// The preset library: save the current sound, apply, update, rename, export and delete
// presets, import preset files by panel or drop. Layout only; the view model decides
// every value, sentence and command.
Item {
    id: page
    required property PresetLibraryViewModel viewModel
    property string renameTargetId: ""
    property int exportRow: -1
    property int deleteRow: -1
    property bool isDropTargeted: false

    EQPane {
        id: pane
        anchors.fill: parent

        EQPaneTitle {
            width: parent.width
            title: qsTr("Presets")
            subtitle: qsTr("Save your sound and recall it anywhere.")
            Row {
                spacing: 8
                EQSmallButton {
                    objectName: "importButton"
                    text: qsTr("Import…")
                    systemImage: "square.and.arrow.down"
                    help: qsTr("Import preset files (.tavrinpreset)")
                    onClicked: importDialog.open()
                }
                EQIconButton {
                    objectName: "moreButton"
                    systemImage: "ellipsis.circle"
                    Accessible.name: qsTr("More preset actions")
                    onClicked: moreMenu.popup(0, height + 4)
                    ToolTipArea { text: qsTr("More preset actions"); hovered: parent.hovered }
                    EQMenu {
                        id: moreMenu
                        EQMenuItem {
                            objectName: "exportAllItem"
                            text: qsTr("Export All…")
                            enabled: !page.viewModel.isEmpty
                            onTriggered: exportAllDialog.open()
                        }
                    }
                }
                EQSmallButton {
                    objectName: "newPresetButton"
                    text: qsTr("New Preset…")
                    systemImage: "plus"
                    prominent: true
                    help: qsTr("Save your whole current sound as a named preset")
                    onClicked: {
                        newAlert.fieldText = ""
                        newAlert.open()
                    }
                }
            }
        }
        EQEngineOffBanner {
            objectName: "engineOffBanner"
            width: parent.width
            engine: page.viewModel.engine
            message: qsTr("Presets apply immediately. Turn Tavrin on to hear them.")
        }
        Item { width: 1; height: 14 }
        EQSectionCard {
            objectName: "presetsCard"
            width: parent.width
            radius: 12
            EQCardHeader {
                systemImage: "square.stack.3d.up.fill"
                tint: Theme.blue
                title: qsTr("Saved Presets")
                subtitle: page.viewModel.statusLine
            }
            EQEmptyState {
                objectName: "emptyState"
                visible: page.viewModel.isEmpty
                width: parent.width
                systemImage: "square.stack.3d.up.slash"
                title: qsTr("No presets yet")
                blurb: qsTr("Set up your sound, then save it with “New preset,” or import a shared preset.")
            }
            Column {
                objectName: "presetList"
                width: parent.width
                visible: !page.viewModel.isEmpty
                Repeater {
                    model: page.viewModel.presets
                    delegate: Column {
                        id: entry
                        required property int index
                        required property string presetId
                        required property string name
                        required property string summary
                        required property bool isActive
                        required property bool isModified
                        width: parent.width
                        EQDivider { visible: entry.index > 0; width: parent.width }
                        PresetRow {
                            id: presetRow
                            objectName: "presetRow" + entry.index
                            name: entry.name
                            summary: entry.summary
                            isActive: entry.isActive
                            isModified: entry.isModified
                            actionsLabel: page.viewModel.actionsLabel(entry.index)
                            accessibleValue: page.viewModel.accessibleValue(entry.index)
                            onApplyRequested: page.viewModel.apply(entry.index)
                            onDragStarting: presetRow.dragData = page.viewModel.dragData(entry.index)
                            onUpdateRequested: page.viewModel.update()
                            onRevertRequested: page.viewModel.revert(entry.index)
                            onRenameRequested: {
                                renameAlert.fieldText = page.viewModel.nameOf(entry.index)
                                page.renameTargetId = entry.presetId
                                renameAlert.open()
                            }
                            onExportRequested: {
                                page.exportRow = entry.index
                                // A full path: a bare name leaves the panel in the working folder.
                                exportDialog.currentFolder = page.viewModel.homeFolder()
                                exportDialog.selectedFile = page.viewModel.exportFile(entry.index)
                                exportDialog.open()
                            }
                            onDeleteRequested: {
                                page.deleteRow = entry.index
                                deleteAlert.title = page.viewModel.deleteTitle(entry.index)
                                deleteAlert.open()
                            }
                        }
                    }
                }
            }
        }
        Item { width: 1; height: 18 }
        Row {
            id: footnoteRow
            spacing: 6
            EQSymbol {
                anchors.verticalCenter: parent.verticalCenter
                name: "checkmark.circle"
                pointSize: 12
                color: Theme.secondary
            }
            Text {
                objectName: "footnote"
                // Bound by the page's column, not the pane: a wide window centres a narrower
                // column, and the pane's width ran the note past it and out of the window.
                width: Math.min(implicitWidth, footnoteRow.parent ? footnoteRow.parent.width - 24 : 0)
                text: page.viewModel.heldSections
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                font.family: Theme.fontFamily
                font.pixelSize: Theme.captionSize
                color: Theme.secondary
            }
        }
    }

    // The drop highlight: drawn while files hover, never in the way of a click.
    DropHighlight {
        objectName: "dropHighlight"
        visible: page.isDropTargeted
        anchors.fill: parent
        anchors.margins: 8
    }
    DropArea {
        anchors.fill: parent
        keys: ["text/uri-list"]
        onEntered: (drag) => {
            page.isDropTargeted = page.viewModel.acceptsDrop(drag.urls)
            drag.accepted = page.isDropTargeted
        }
        onExited: page.isDropTargeted = false
        onDropped: (drop) => {
            page.isDropTargeted = false
            if (page.viewModel.dropFiles(drop.urls))
                drop.acceptProposedAction()
        }
    }

    EQFileDialog {
        id: importDialog
        currentFolder: page.viewModel.homeFolder()
        title: qsTr("Import")
        fileMode: FileDialog.OpenFiles
        nameFilters: [qsTr("Tavrin presets (*.tavrinpreset *.json *.JSON)")]
        onAccepted: page.viewModel.importFiles(selectedFiles)
    }
    FolderDialog {
        // The desktop's dialog where it looks as Tavrin does, else Qt's own, which follows the theme.
        options: Theme.platformDialogsMatch ? 0 : FolderDialog.DontUseNativeDialog // qmllint disable
        id: exportAllDialog
        objectName: "exportAllDialog"
        currentFolder: page.viewModel.homeFolder()
        title: qsTr("Choose a folder for the exported preset files.")
        acceptLabel: qsTr("Export")
        onAccepted: page.viewModel.exportAll(selectedFolder)
    }
    EQFileDialog {
        id: exportDialog
        objectName: "exportDialog"
        fileMode: FileDialog.SaveFile
        acceptLabel: qsTr("Save")
        defaultSuffix: "tavrinpreset"
        nameFilters: [qsTr("Tavrin presets (*.tavrinpreset *.json)")]
        onAccepted: page.viewModel.exportPreset(page.exportRow, selectedFile)
    }

    EQAlert {
        id: newAlert
        objectName: "newPresetAlert"
        title: qsTr("New preset")
        message: qsTr("Save your whole current sound as a named preset.")
        hasField: true
        placeholder: qsTr("Preset name")
        confirmText: qsTr("Save")
        confirmEnabled: page.viewModel.canUseName(fieldText)
        onConfirmed: if (page.viewModel.saveNewPreset(fieldText)) fieldText = ""
        onCancelled: fieldText = ""
    }
    EQAlert {
        id: renameAlert
        objectName: "renameAlert"
        title: qsTr("Rename preset")
        hasField: true
        placeholder: qsTr("Name")
        confirmText: qsTr("Rename")
        confirmEnabled: page.viewModel.canUseName(fieldText)
        onConfirmed: {
            page.viewModel.rename(page.renameTargetId, fieldText)
            page.renameTargetId = ""
        }
        onCancelled: page.renameTargetId = ""
    }
    EQAlert {
        id: deleteAlert
        objectName: "deleteAlert"
        message: qsTr("This preset will be deleted. You can’t undo this action.")
        confirmText: qsTr("Delete")
        destructive: true
        onConfirmed: page.viewModel.remove(page.deleteRow)
    }
    EQAlert {
        objectName: "errorAlert"
        title: qsTr("Preset error")
        message: page.viewModel.actionError
        cancelText: qsTr("OK")
        visible: page.viewModel.actionError.length > 0
        onCancelled: page.viewModel.dismissActionError()
    }
    EQAlert {
        objectName: "importNoticeAlert"
        title: qsTr("Preset import")
        message: page.viewModel.importNotice
        cancelText: qsTr("OK")
        visible: page.viewModel.importNotice.length > 0
        onCancelled: page.viewModel.dismissImportNotice()
    }
}
