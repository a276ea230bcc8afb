import QtQuick
import QtQuick.Controls as C
import QtQuick.Dialogs
import Tavrin.Design
import Tavrin.Pages.Correction

// Sound Correction: the library of measured impulse responses for the convolution stage,
// its switch, the active profile's gain, Compare and Normalize, and the import by panel
// or drop. Layout only; the view model decides every value, sentence and command.
Item {
    id: page
    required property SoundCorrectionViewModel viewModel
    property bool isDropTargeted: false
    property string renameTargetId: ""
    property string removeTargetId: ""

    EQPane {
        id: pane
        anchors.fill: parent

        EQPaneTitle {
            width: parent.width
            title: qsTr("Sound Correction")
            subtitle: qsTr("FIR convolution: applies a measured correction file exactly, sample for sample, instead of approximating its curve with EQ bands.")
        }
        EQSectionCard {
            id: libraryCard
            objectName: "libraryCard"
            width: parent.width
            radius: 12
            EQCardHeader {
                systemImage: "waveform.path"
                tint: Theme.indigo
                title: qsTr("Impulse Responses")
                subtitle: qsTr("Import a measured correction and switch between saved profiles")
                Row {
                    spacing: 10
                    EQPressButton {
                        id: infoButton
                        objectName: "infoButton"
                        anchors.verticalCenter: parent.verticalCenter
                        implicitWidth: 18
                        implicitHeight: 18
                        pressScale: 0.94
                        help: qsTr("What this does, and which file to use")
                        Accessible.role: Accessible.Button
                        Accessible.name: qsTr("About Sound Correction")
                        onClicked: aboutPopover.open()
                        EQSymbol {
                            anchors.centerIn: parent
                            name: "questionmark.circle"
                            color: Theme.secondary
                            pointSize: 14
                        }
                        AboutSoundCorrection { id: aboutPopover }
                    }
                    EQSwitch {
                        objectName: "masterSwitch"
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTr("Sound correction")
                        help: page.viewModel.switchHelp
                        enabled: page.viewModel.hasActiveProfile
                        checked: page.viewModel.isEnabled
                        onToggled: page.viewModel.isEnabled = checked
                    }
                }
            }
            Column {
                x: 16
                width: parent.width - 32
                topPadding: 16
                bottomPadding: 16
                spacing: 12
                Column {
                    width: parent.width
                    visible: !page.viewModel.isEmpty
                    Rectangle {
                        objectName: "libraryList"
                        width: parent.width
                        height: list.implicitHeight
                        radius: 8
                        color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.04)
                        border.width: 1
                        border.color: Theme.hairline
                        clip: true
                        Column {
                            id: list
                            width: parent.width
                            Repeater {
                                model: page.viewModel.profiles
                                delegate: Column {
                                    id: entry
                                    required property int index
                                    required property string profileId
                                    required property string title
                                    required property string fileName
                                    required property bool isActive
                                    required property string caption
                                    required property string status
                                    width: list.width
                                    EQDivider { visible: entry.index > 0; width: parent.width }
                                    ImpulseRow {
                                        objectName: "profileRow" + entry.index
                                        title: entry.title
                                        fileName: entry.fileName
                                        isActive: entry.isActive
                                        caption: entry.caption
                                        status: entry.status
                                        removeLabel: page.viewModel.removeLabel(entry.index)
                                        onClicked: page.viewModel.select(entry.index)
                                        onRenameRequested: {
                                            renameAlert.fieldText = page.viewModel.nameOf(entry.index)
                                            page.renameTargetId = entry.profileId
                                            renameAlert.open()
                                        }
                                        onRemoveRequested: {
                                            page.removeTargetId = entry.profileId
                                            removeDialog.title = page.viewModel.removeTitle(entry.index)
                                            removeDialog.open()
                                        }
                                    }
                                }
                            }
                        }
                    }
                    Item { width: 1; height: 10 }
                    EQPressButton {
                        objectName: "addButton"
                        pressScale: 1.0
                        enabled: !page.viewModel.isImporting
                        Accessible.role: Accessible.Button
                        Accessible.name: qsTr("Add Another Impulse Response…")
                        onClicked: chooser.open()
                        implicitWidth: addRow.implicitWidth
                        implicitHeight: addRow.implicitHeight
                        Row {
                            id: addRow
                            spacing: 5
                            EQSymbol { anchors.verticalCenter: parent.verticalCenter; name: "plus"; color: Theme.accent; pointSize: 11 }
                            Text {
                                text: qsTr("Add Another Impulse Response…")
                                textFormat: Text.PlainText
                                font.family: Theme.fontFamily
                                font.pixelSize: 12
                                color: Theme.accent
                            }
                        }
                    }
                    Item { width: 1; height: 4; visible: page.viewModel.hasActiveProfile }
                    CorrectionControls {
                        objectName: "controlsBlock"
                        width: parent.width
                        visible: page.viewModel.hasActiveProfile
                        model: page.viewModel
                    }
                }
                Item {
                    objectName: "emptyWell"
                    visible: page.viewModel.isEmpty
                    width: parent.width
                    implicitHeight: emptyColumn.implicitHeight + 36
                    Rectangle {
                        anchors.fill: parent
                        radius: 8
                        color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.04)
                    }
                    DashedOutline {
                        anchors.fill: parent
                        radius: 8
                        dash: 4
                        strokeColor: Theme.hairline
                    }
                    Column {
                        id: emptyColumn
                        y: 18
                        width: parent.width
                        spacing: 8
                        EQSymbol {
                            anchors.horizontalCenter: parent.horizontalCenter
                            name: "square.and.arrow.down"
                            color: Theme.tertiary
                            pointSize: 20
                        }
                        Text {
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: qsTr("Drag an impulse response file here")
                            textFormat: Text.PlainText
                            font.family: Theme.fontFamily
                            font.pointSize: Theme.points(13)
                            font.weight: Font.Medium
                            color: Theme.secondary
                        }
                        EQSmallButton {
                            objectName: "chooseButton"
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: qsTr("Choose Impulse Response…")
                            enabled: !page.viewModel.isImporting
                            onClicked: chooser.open()
                        }
                        Text {
                            anchors.horizontalCenter: parent.horizontalCenter
                            width: Math.min(380, parent.width - 24)
                            horizontalAlignment: Text.AlignHCenter
                            text: qsTr("A .wav file: REW's exported filter, AutoEQ's “minimum phase” or “linear phase” file, or an Impulcifer HRIR. Not a ParametricEQ.txt or GraphicEQ.txt.")
                            textFormat: Text.PlainText
                            wrapMode: Text.WordWrap
                            font.family: Theme.fontFamily
                            font.pointSize: Theme.points(11)
                            color: Theme.tertiary
                        }
                    }
                }
                Row {
                    objectName: "importProgress"
                    visible: page.viewModel.isImporting
                    spacing: 8
                    EQBusyIndicator {
                        running: page.viewModel.isImporting
                        implicitWidth: 16
                        implicitHeight: 16
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTr("Importing…")
                        textFormat: Text.PlainText
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.subheadlineSize
                        color: Theme.secondary
                    }
                }
                Text {
                    width: parent.width
                    text: qsTr("On, all audio plays through the measured correction at zero added latency.")
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.subheadlineSize
                    color: Theme.secondary
                    ToolTipArea {
                        text: qsTr("Full-length measured corrections: room EQ, binaural room captures, headphone impulses. Zero added latency: a direct FIR head covers the FFT engine's pipeline exactly. Four-channel files apply as true stereo (L→L, L→R, R→L, R→R).")
                        hovered: noteHover.hovered
                    }
                    HoverHandler { id: noteHover }
                }
            }
        }
        Item { width: 1; height: 12 }
        EQPressButton {
            objectName: "headphonesPointer"
            pressScale: 1.0
            Accessible.role: Accessible.Button
            Accessible.name: pointerText.text
            onClicked: page.viewModel.showHeadphones()
            implicitWidth: pointerRow.implicitWidth
            implicitHeight: pointerRow.implicitHeight
            Row {
                id: pointerRow
                spacing: 6
                EQSymbol { anchors.verticalCenter: parent.verticalCenter; name: "headphones"; color: Theme.accent; pointSize: 12 }
                Text {
                    id: pointerText
                    width: Math.min(implicitWidth, pane.availableWidth - 40)
                    text: qsTr("No measured file? Headphones applies a catalog AutoEQ correction in one click.")
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    font.family: Theme.fontFamily
                    font.pixelSize: 12
                    color: Theme.readable(Theme.accent)
                }
            }
        }
    }

    // The drop outline over the library card: drawn while files hover, never in the way.
    DashedOutline {
        objectName: "dropHighlight"
        visible: page.isDropTargeted
        x: libraryCard.mapToItem(page, 0, 0).x
        y: libraryCard.mapToItem(page, 0, 0).y
        width: libraryCard.width
        height: libraryCard.height
        radius: 12
        lineWidth: 2
        dash: 6
        strokeColor: Theme.indigo
    }
    DropArea {
        x: libraryCard.mapToItem(page, 0, 0).x
        y: libraryCard.mapToItem(page, 0, 0).y
        width: libraryCard.width
        height: libraryCard.height
        keys: ["text/uri-list"]
        onEntered: (drag) => {
            page.isDropTargeted = page.viewModel.acceptsDrop(drag.urls)
            drag.accepted = page.isDropTargeted
        }
        onExited: page.isDropTargeted = false
        onDropped: (drop) => {
            page.isDropTargeted = false
            if (page.viewModel.importFiles(drop.urls))
                drop.acceptProposedAction()
        }
    }

    EQFileDialog {
        id: chooser
        title: qsTr("Choose Impulse Response")
        fileMode: FileDialog.OpenFile
        nameFilters: [qsTr("Audio files (*.wav *.WAV *.aif *.aiff *.AIF *.AIFF *.caf *.flac *.mp3 *.m4a)"), qsTr("All files (*)")]
        onAccepted: page.viewModel.importFiles([selectedFile])
    }

    EQAlert {
        objectName: "importErrorAlert"
        title: qsTr("Could Not Import Impulse Response")
        message: page.viewModel.importError
        cancelText: qsTr("OK")
        visible: page.viewModel.importError.length > 0
        onCancelled: page.viewModel.dismissImportError()
    }
    EQAlert {
        id: renameAlert
        objectName: "renameAlert"
        title: qsTr("Rename Profile")
        hasField: true
        placeholder: qsTr("Name")
        confirmText: qsTr("Rename")
        confirmEnabled: page.viewModel.canRename(fieldText)
        onConfirmed: {
            page.viewModel.rename(page.renameTargetId, fieldText)
            page.renameTargetId = ""
        }
        onCancelled: page.renameTargetId = ""
    }
    EQConfirmDialog {
        id: removeDialog
        objectName: "removeDialog"
        message: qsTr("This impulse response will be removed from the library. You can’t undo this action.")
        confirmText: qsTr("Remove")
        destructive: true
        onConfirmed: {
            page.viewModel.remove(page.removeTargetId)
            page.removeTargetId = ""
        }
        onCancelled: page.removeTargetId = ""
    }
}
