import QtQuick
import QtQuick.Controls as C
import QtQuick.Dialogs
import Tavrin.Design
import Tavrin.Pages.Equalizer

// The filter-text import sheet: the text box with its tools on the left, what the text
// will do on the right, the import buttons below. Open while the importer holds a sheet.
EQPopup {
    id: popup
    required property EQImporter importer
    readonly property ImportEQSheetModel sheet: importer ? importer.sheet : null
    readonly property bool perChannel: sheet !== null && sheet.mode === ImportEQSheetModel.PerChannel
    parent: C.Overlay.overlay
    modal: true
    focus: true
    visible: sheet !== null
    closePolicy: C.Popup.CloseOnEscape
    onClosed: if (popup.importer) popup.importer.close()
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: parent ? Math.max(0, Math.round((parent.height - height) / 3)) : 0
    width: Math.min(720, parent ? parent.width - 24 : 720)
    height: Math.min(560, parent ? parent.height - 24 : 560)
    padding: 0
    background: Rectangle {
        radius: 12
        color: Theme.textBackground
        border.width: 1 / Screen.devicePixelRatio
        border.color: Theme.hairline
    }

    Item {
        anchors.fill: parent
        visible: popup.sheet !== null
        Accessible.role: Accessible.Dialog
        Accessible.name: popup.sheet ? popup.sheet.title : ""

        // Header.
        Item {
            id: header
            width: parent.width
            height: headerRow.implicitHeight + 26
            Row {
                id: headerRow
                x: 16
                y: 13
                width: parent.width - 32
                spacing: 12
                EQIconTile { systemImage: "square.and.arrow.down"; tint: Theme.accent }
                Column {
                    width: headerRow.width - 44 - closeButton.width - 12
                    spacing: 1
                    Text {
                        text: popup.sheet ? popup.sheet.title : ""
                        textFormat: Text.PlainText
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.headlineSize
                        font.weight: Font.DemiBold
                        color: Theme.primary
                    }
                    Text {
                        width: parent.width
                        text: qsTr("Paste or drop an AutoEQ “ParametricEQ.txt” or “GraphicEQ.txt”, a REW / Equalizer APO export, or any compatible filter list")
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.family: Theme.fontFamily
                        font.pointSize: Theme.points(12)
                        color: Theme.secondary
                    }
                }
                EQPressButton {
                    id: closeButton
                    objectName: "closeImportButton"
                    pressScale: 0.94
                    Accessible.name: qsTr("Close")
                    contentItem: EQSymbol { name: "xmark.circle.fill"; pointSize: 16; color: Theme.secondary }
                    onClicked: popup.importer.close()
                }
            }
            EQDivider { anchors.bottom: parent.bottom; width: parent.width }
        }

        // Body: the text on the left, the preview on the right.
        Item {
            id: body
            y: header.height
            width: parent.width
            height: parent.height - header.height - footer.height
            Item {
                id: left
                width: parent.width - 300.5
                height: parent.height
                EQScrollView {
                    id: textScroll
                    width: parent.width
                    height: parent.height - toolRow.height
                    background: Rectangle { color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.04) }
                    EQTextArea {
                        id: box
                        objectName: "importText"
                        text: popup.sheet ? popup.sheet.text : ""
                        onTextChanged: if (popup.sheet && text !== popup.sheet.text) popup.sheet.text = text
                        textFormat: TextEdit.PlainText
                        wrapMode: TextEdit.NoWrap
                        font.family: Theme.monoFamily
                        font.pixelSize: Theme.monoSize(12)
                        color: Theme.primary
                        selectionColor: Theme.accent
                        selectedTextColor: Theme.onAccent
                        padding: 10
                        focus: true
                        background: null
                        Accessible.name: qsTr("Filter text")
                    }
                }
                Column {
                    objectName: "placeholder"
                    visible: box.length === 0
                    x: 14
                    y: 14
                    spacing: 12
                    Text {
                        text: qsTr("Paste your filters here, e.g.") + "\n\nPreamp: -6.5 dB\nFilter 1: ON PK Fc 105 Hz Gain -3.2 dB Q 0.70\nFilter 2: ON LSC Fc 80 Hz Gain 4.0 dB Q 0.71\n…"
                        textFormat: Text.PlainText
                        font.family: Theme.monoFamily
                        font.pixelSize: Theme.monoSize(12)
                        color: Theme.tertiary
                    }
                    EQSmallButton {
                        objectName: "clipboardOffer"
                        visible: popup.sheet !== null && popup.sheet.clipboardOfferTitle.length > 0
                        text: popup.sheet ? popup.sheet.clipboardOfferTitle : ""
                        systemImage: "doc.on.clipboard"
                        prominent: true
                        onClicked: popup.sheet.pasteClipboardOffer()
                    }
                }
                Item {
                    id: toolRow
                    anchors.bottom: parent.bottom
                    width: parent.width
                    height: 40
                    EQDivider { width: parent.width }
                    Row {
                        x: 12
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 8
                        EQSmallButton { objectName: "loadFileButton"; text: qsTr("Load from File…"); onClicked: openDialog.open() }
                        EQSmallButton {
                            objectName: "pasteButton"
                            text: qsTr("Paste")
                            help: qsTr("Paste the clipboard into the box (Ctrl+Shift+V)")
                            onClicked: popup.sheet.paste()
                        }
                        EQSmallButton {
                            objectName: "clearButton"
                            visible: box.length > 0
                            text: qsTr("Clear")
                            onClicked: popup.sheet.clear()
                        }
                    }
                    Row {
                        anchors.right: parent.right
                        anchors.rightMargin: 12
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 10
                        EQPressButton {
                            id: typesButton
                            objectName: "filterTypesButton"
                            anchors.verticalCenter: parent.verticalCenter
                            help: qsTr("Which filter types can be imported")
                            Accessible.name: qsTr("Filter types")
                            onClicked: typeLegend.open()
                            contentItem: Row {
                                spacing: 4
                                EQSymbol {
                                    anchors.verticalCenter: parent.verticalCenter
                                    name: "questionmark.circle"
                                    pointSize: 10.5
                                    color: Theme.secondary
                                }
                                Text {
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: qsTr("Filter types")
                                    textFormat: Text.PlainText
                                    font.family: Theme.fontFamily
                                    font.pointSize: Theme.points(11)
                                    color: Theme.secondary
                                }
                            }
                            // Which type tokens the reader understands, under the button.
                            EQPopup {
                                id: typeLegend
                                objectName: "filterTypeLegend"
                                y: typesButton.height + 4
                                width: 260
                                padding: 12
                                closePolicy: C.Popup.CloseOnEscape | C.Popup.CloseOnPressOutside
                                background: EQSurface { kind: EQSurface.Card; radius: 10 }
                                Column {
                                    objectName: "legendColumn"
                                    spacing: 8
                                    Text {
                                        text: qsTr("Filter types")
                                        textFormat: Text.PlainText
                                        font.family: Theme.fontFamily
                                        font.pointSize: Theme.points(13)
                                        font.weight: Font.DemiBold
                                        color: Theme.primary
                                    }
                                    Repeater {
                                        model: popup.sheet ? popup.sheet.filterTypeLegend : []
                                        delegate: Row {
                                            id: legendRow
                                            required property var modelData
                                            objectName: "legendRow"
                                            spacing: 8
                                            EQMono {
                                                anchors.verticalCenter: parent.verticalCenter
                                                text: legendRow.modelData.code
                                                size: 11
                                                fixedWidth: 34
                                                align: Text.AlignLeft
                                                color: Theme.secondary
                                            }
                                            Text {
                                                anchors.verticalCenter: parent.verticalCenter
                                                text: legendRow.modelData.title
                                                textFormat: Text.PlainText
                                                font.family: Theme.fontFamily
                                                font.pointSize: Theme.points(12)
                                                color: Theme.primary
                                            }
                                        }
                                    }
                                    EQDivider { width: 236 }
                                    Text {
                                        width: 236
                                        text: popup.sheet ? popup.sheet.filterTypeNote : ""
                                        textFormat: Text.PlainText
                                        wrapMode: Text.WordWrap
                                        font.family: Theme.fontFamily
                                        font.pointSize: Theme.points(11)
                                        color: Theme.tertiary
                                    }
                                }
                            }
                        }
                        EQSmallButton {
                            objectName: "exampleButton"
                            text: qsTr("Example")
                            help: qsTr("Fill the box with a sample AutoEQ file")
                            onClicked: popup.sheet.fillExample()
                        }
                    }
                    Shortcut {
                        sequence: "Ctrl+Shift+V"
                        enabled: popup.opened
                        onActivated: popup.sheet.paste()
                    }
                }
            }
            Rectangle { x: left.width; width: 1 / Math.max(1, Screen.devicePixelRatio); height: parent.height; color: Theme.separator }

            // Preview column.
            Column {
                id: preview
                x: left.width + 0.5
                width: 300
                height: parent.height
                visible: popup.sheet !== null
                Row {
                    x: 14
                    topPadding: 12
                    bottomPadding: 8
                    width: parent.width - 28
                    Text {
                        text: qsTr("PREVIEW")
                        textFormat: Text.PlainText
                        font.family: Theme.fontFamily
                        font.pointSize: Theme.points(11)
                        font.weight: Font.DemiBold
                        color: Theme.tertiary
                    }
                    Item { width: parent.width - 60 - nameText.width; height: 1 }
                    Text {
                        id: nameText
                        width: Math.min(implicitWidth, 180)
                        text: popup.sheet ? popup.sheet.fileName : ""
                        textFormat: Text.PlainText
                        elide: Text.ElideMiddle
                        font.family: Theme.fontFamily
                        font.pointSize: Theme.points(11)
                        font.weight: Font.Medium
                        color: Theme.secondary
                    }
                }
                Text {
                    objectName: "scopeWarning"
                    visible: popup.sheet !== null && popup.sheet.showsScopeWarning
                    x: 14
                    width: parent.width - 28
                    bottomPadding: 10
                    text: "⚠ " + qsTr("This file's filters are scoped to other channels, not Left or Right.")
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.family: Theme.fontFamily
                    font.pointSize: Theme.points(11)
                    color: Theme.warning
                }
                Column {
                    visible: popup.sheet !== null && popup.sheet.showsDestination
                    x: 14
                    width: parent.width - 28
                    spacing: 5
                    bottomPadding: 10
                    Text {
                        text: qsTr("APPLY TO")
                        textFormat: Text.PlainText
                        font.family: Theme.fontFamily
                        font.pointSize: Theme.points(10)
                        font.weight: Font.DemiBold
                        color: Theme.tertiary
                    }
                    EQSegmented {
                        objectName: "destinationPicker"
                        items: [{ value: 0, label: qsTr("Left") }, { value: 1, label: qsTr("Right") }, { value: 2, label: qsTr("Both") }]
                        selection: popup.sheet ? popup.sheet.destinationIndex : 2
                        Accessible.name: qsTr("Import destination")
                        onChosen: (value) => popup.sheet.chooseDestination(value)
                    }
                    Text {
                        width: parent.width
                        text: popup.sheet ? popup.sheet.destinationNote : ""
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.family: Theme.fontFamily
                        font.pointSize: Theme.points(11)
                        color: Theme.tertiary
                    }
                }
                Column {
                    visible: popup.sheet !== null && popup.sheet.hasParsed
                    width: parent.width
                    spacing: 0
                    ImportCurvePreview {
                        objectName: "curvePreview"
                        x: 12
                        width: parent.width - 24
                        height: 78
                        sheet: popup.sheet
                        tint: Theme.curve
                        Accessible.ignored: true
                    }
                    Item { width: 1; height: 10 }
                    Row {
                        x: 14
                        spacing: 18
                        bottomPadding: 6
                        Repeater {
                            model: popup.sheet ? popup.sheet.statistics : []
                            delegate: Column {
                                required property var modelData
                                spacing: 1
                                Text {
                                    text: modelData.caption
                                    textFormat: Text.PlainText
                                    font.family: Theme.fontFamily
                                    font.pointSize: Theme.points(10)
                                    color: Theme.tertiary
                                }
                                EQMono {
                                    text: modelData.value
                                    size: modelData.muted ? 12 : 14
                                    color: modelData.muted ? Theme.tertiary : modelData.emphasis ? Theme.warning : Theme.primary
                                }
                            }
                        }
                    }
                    Text {
                        objectName: "importNotes"
                        visible: text.length > 0
                        x: 14
                        width: parent.width - 28
                        bottomPadding: 8
                        text: popup.sheet ? popup.sheet.notes : ""
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.family: Theme.fontFamily
                        font.pointSize: Theme.points(11)
                        color: Theme.tertiary
                    }
                    Text {
                        objectName: "sectionsHint"
                        visible: popup.sheet !== null && popup.sheet.showsSectionsHint
                        x: 14
                        width: parent.width - 28
                        bottomPadding: 8
                        text: qsTr("This file has separate Left and Right sections. Per-Channel EQ imports them to their own ears.")
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.family: Theme.fontFamily
                        font.pointSize: Theme.points(11)
                        color: Theme.warning
                    }
                    EQDivider { x: 14; width: parent.width - 28 }
                }
                ListView {
                    objectName: "bandList"
                    visible: popup.sheet !== null && popup.sheet.hasParsed
                    x: 10
                    width: parent.width - 20
                    height: Math.max(0, body.height - y - 8)
                    clip: true
                    topMargin: 8
                    model: popup.sheet ? popup.sheet.bandRows : []
                    C.ScrollBar.vertical: EQScrollBar { policy: C.ScrollBar.AlwaysOn }
                    delegate: Row {
                        required property var modelData
                        x: 6
                        width: ListView.view.width - 12
                        height: 22
                        spacing: 8
                        opacity: modelData.dimmed ? 0.45 : 1
                        Text {
                            visible: modelData.code !== undefined
                            width: 26
                            anchors.verticalCenter: parent.verticalCenter
                            text: modelData.code !== undefined ? modelData.code : ""
                            textFormat: Text.PlainText
                            font.family: Theme.monoFamily
                            font.pixelSize: Theme.monoSize(10.5)
                            color: Theme.tertiary
                        }
                        EQMono { anchors.verticalCenter: parent.verticalCenter; text: modelData.frequency; size: 11.5; color: Theme.secondary; fixedWidth: 64; align: Text.AlignLeft }
                        EQMono {
                            anchors.verticalCenter: parent.verticalCenter
                            text: modelData.gain
                            size: 11.5
                            color: modelData.positive ? Theme.accent : Theme.primary
                            fixedWidth: 64
                            align: Text.AlignRight
                        }
                        Text {
                            visible: modelData.q !== undefined
                            anchors.verticalCenter: parent.verticalCenter
                            text: (modelData.q !== undefined ? modelData.q : "") + (modelData.off ? "  " + qsTr("off") : "")
                            textFormat: Text.PlainText
                            font.family: Theme.monoFamily
                            font.pixelSize: Theme.monoSize(10.5)
                            color: Theme.tertiary
                        }
                    }
                }
                // The problem, when the text does not read.
                Column {
                    objectName: "problem"
                    visible: popup.sheet !== null && !popup.sheet.hasParsed
                    x: 20
                    width: parent.width - 40
                    topPadding: 40
                    spacing: 8
                    EQSymbol {
                        anchors.horizontalCenter: parent.horizontalCenter
                        name: popup.sheet ? popup.sheet.problemSymbol : "waveform"
                        pointSize: 24
                        color: Theme.tertiary
                    }
                    Text {
                        objectName: "problemText"
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        text: popup.sheet ? popup.sheet.problemText : ""
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.family: Theme.fontFamily
                        font.pixelSize: 12
                        color: Theme.tertiary
                    }
                    Text {
                        visible: popup.sheet !== null && popup.sheet.problemIsPreset
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        text: qsTr("Presets pane: Import…, or open the file with Tavrin.")
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.family: Theme.fontFamily
                        font.pointSize: Theme.points(11)
                        color: Theme.tertiary
                    }
                }
            }
        }

        // Footer.
        Item {
            id: footer
            anchors.bottom: parent.bottom
            width: parent.width
            height: 48
            EQDivider { width: parent.width }
            Text {
                objectName: "replaceWarning"
                x: 16
                width: parent.width - 32 - buttons.width - 12
                anchors.verticalCenter: parent.verticalCenter
                text: popup.sheet ? popup.sheet.replaceWarning : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.family: Theme.fontFamily
                font.pointSize: Theme.points(11)
                font.weight: popup.sheet && popup.sheet.mode !== ImportEQSheetModel.Advanced ? Font.DemiBold : Font.Normal
                color: popup.sheet && popup.sheet.mode !== ImportEQSheetModel.Advanced ? Theme.warning : Theme.tertiary
            }
            Row {
                id: buttons
                anchors.right: parent.right
                anchors.rightMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                spacing: 10
                EQSmallButton {
                    objectName: "importToExpertButton"
                    visible: popup.sheet !== null && popup.sheet.showsImportToExpert
                    text: qsTr("Import to Expert")
                    help: qsTr("Import every filter exactly, into the Expert parametric editor")
                    onClicked: if (popup.sheet.importToExpert()) popup.importer.close()
                }
                EQSmallButton { objectName: "cancelImportButton"; text: qsTr("Cancel"); onClicked: popup.importer.close() }
                EQSmallButton {
                    objectName: "importButton"
                    text: popup.sheet ? popup.sheet.importTitle : ""
                    prominent: true
                    enabled: popup.sheet !== null && !popup.sheet.importDisabled
                    onClicked: if (popup.sheet.performImport()) popup.importer.close()
                }
            }
        }

        DropArea {
            anchors.fill: parent
            keys: ["text/uri-list"]
            onDropped: (drop) => {
                if (popup.sheet && popup.sheet.drop(drop.urls))
                    drop.acceptProposedAction()
            }
        }
    }

    EQFileDialog {
        id: openDialog
        title: qsTr("Load from File…")
        fileMode: FileDialog.OpenFile
        nameFilters: [qsTr("Text files (*.txt *.csv)"), qsTr("All files (*)")]
        onAccepted: popup.sheet.loadFile(selectedFile)
    }
}
