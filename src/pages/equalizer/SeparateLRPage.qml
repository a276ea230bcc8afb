import QtQuick
import QtQuick.Controls as C
import QtQml
import Tavrin.Design
import Tavrin.Pages.Equalizer

// The per-channel equalizer: link or split the ears, the focused ear's curve over the
// other one (dashed) on the kit's graph, the preamp row and the band table. Layout
// only; the view model decides every value and sentence.
EQPane {
    id: page
    required property SeparateLRViewModel viewModel
    // The spectrum runs for the curve only while the page is on screen.
    Binding { target: page.viewModel; property: "onScreen"; value: page.visible }

    EQPaneTitle {
        width: parent.width
        title: qsTr("Per-Channel EQ")
        subtitle: qsTr("Fully independent parametric EQ for the left and right channels. Correct an imbalanced room, a weaker ear, or a one-sided source.")
        Row {
            spacing: 10
            EQSmallButton {
                objectName: "importFiltersButton"
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Import…")
                systemImage: "square.and.arrow.down"
                help: qsTr("Import a REW, Equalizer APO or AutoEQ filter file into one ear or both. A file with Channel: L / Channel: R sections lands each in its own ear, and you can drop a file anywhere on this pane.")
                onClicked: page.viewModel.importer.open()
            }
            EQSmallButton {
                objectName: "exportFiltersButton"
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Export…")
                enabled: page.viewModel.canExport
                systemImage: "square.and.arrow.up"
                help: qsTr("Export these curves as filter text for REW, Equalizer APO or another DSP host")
                onClicked: exportMenu.popup(0, height + 4)
                EQMenu {
                    id: exportMenu
                    objectName: "exportMenu"
                    EQMenuItem {
                        objectName: "exportBothItem"
                        text: qsTr("Both Channels…")
                        help: qsTr("One Equalizer APO file with Channel: L and Channel: R sections")
                        onTriggered: exportDialog.open()
                    }
                    EQMenuSeparator {}
                    EQMenuItem {
                        objectName: "exportLeftItem"
                        text: qsTr("Left Channel…")
                        onTriggered: leftExportDialog.open()
                    }
                    EQMenuItem {
                        objectName: "exportRightItem"
                        text: qsTr("Right Channel…")
                        onTriggered: rightExportDialog.open()
                    }
                }
            }
            EQEngineStateBadge { anchors.verticalCenter: parent.verticalCenter; engine: page.viewModel.engine }
        }
    }
    EQEngineOffBanner {
        width: parent.width
        engine: page.viewModel.engine
        message: qsTr("Turn Tavrin on to hear your per-channel EQ.")
    }
    Item { width: 1; height: 14 }
    Row {
        width: parent.width
        spacing: 12
        EQSegmented {
            id: link
            objectName: "linkControl"
            width: 150
            items: [{ value: true, label: qsTr("Linked") }, { value: false, label: qsTr("Split") }]
            selection: page.viewModel.isLinked
            onChosen: value => page.viewModel.isLinked = value
            Accessible.name: qsTr("Link left and right channels")
            Accessible.description: page.viewModel.linkHelp
            help: page.viewModel.linkHelp
        }
        EQSegmented {
            id: ear
            objectName: "earPicker"
            visible: !page.viewModel.isLinked
            width: 150
            items: [{ value: 0, label: qsTr("Left") }, { value: 1, label: qsTr("Right") }]
            selection: page.viewModel.focusedChannel
            onChosen: value => page.viewModel.focusedChannel = value
            Accessible.name: qsTr("Editing channel")
            Accessible.description: page.viewModel.editingTitle
            help: qsTr("Choose which ear the inspector edits")
        }
        Item {
            width: Math.max(0, parent.width - link.width - (ear.visible ? ear.width + 12 : 0) - flat.width - switchLabel.width - onSwitch.width - 48)
            height: 1
        }
        EQSmallButton {
            id: flat
            objectName: "flatButton"
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Flat")
            systemImage: "arrow.counterclockwise"
            help: qsTr("Reset both channels to flat")
            enabled: !page.viewModel.isFlat
            onClicked: page.viewModel.reset()
        }
        Text {
            id: switchLabel
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Per-Channel EQ")
            textFormat: Text.PlainText
            font.family: Theme.fontFamily
            font.pointSize: Theme.points(12)
            font.weight: Font.Medium
            color: Theme.primary
        }
        EQSwitch {
            id: onSwitch
            anchors.verticalCenter: parent.verticalCenter
            objectName: "enableSwitch"
            text: qsTr("Per-Channel EQ")
            help: page.viewModel.switchHelp
            checked: page.viewModel.isEnabled
            onToggled: page.viewModel.isEnabled = checked
        }
    }
    Item { width: 1; height: 20 }
    Rectangle {
        width: parent.width
        height: 236 + 16
        radius: 12
        color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.04)
        EQGraphView {
            objectName: "curve"
            anchors.fill: parent
            anchors.margins: 8
            bands: page.viewModel.graphBands
            secondary: page.viewModel.secondaryBands
            offsetDB: page.viewModel.offsetDB
            secondaryOffsetDB: page.viewModel.secondaryOffsetDB
            selectedID: page.viewModel.selectedGraphID
            bypassed: !page.viewModel.isEnabled
            spectrum: page.viewModel.spectrum
            spectrumTap: 1
            sampleRate: page.viewModel.sampleRate
            glow: true
            range: 15
            primaryLabel: page.viewModel.primaryLabel
            secondaryLabel: page.viewModel.secondaryLabel
            onSelect: id => page.viewModel.selectGraphBand(id)
            onDrag: (id, frequency, gain, secondary) => page.viewModel.dragGraphBand(id, frequency, gain, secondary)
        }
    }
    ImportEQSheet { objectName: "importSheet"; importer: page.viewModel.importer }
    // Over the whole pane, not only its column.
    EQFileDropArea { objectName: "fileDrop"; parent: page; importer: page.viewModel.importer }
    EQExportDialog { id: exportDialog; objectName: "exportDialog"; width: 0; height: 0; panel: page.viewModel.exporter }
    EQExportDialog { id: leftExportDialog; objectName: "leftExportDialog"; width: 0; height: 0; panel: page.viewModel.leftExporter }
    EQExportDialog { id: rightExportDialog; objectName: "rightExportDialog"; width: 0; height: 0; panel: page.viewModel.rightExporter }
    Item { width: 1; height: 18 }
    EQImportConfirmationBar {
        id: importBar
        objectName: "importBar"
        width: parent.width
        importer: page.viewModel.importer
    }
    Item { width: 1; height: importBar.visible ? 14 : 0 }
    Row {
        width: parent.width
        spacing: 10
        EQSmallButton {
            id: addBand
            objectName: "addBandButton"
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Add Band")
            systemImage: "plus"
            help: page.viewModel.addBandHelp
            enabled: page.viewModel.canAddBand
            onClicked: page.viewModel.addBandToEditing()
        }
        EQMono {
            id: count
            anchors.verticalCenter: parent.verticalCenter
            size: 11
            color: Theme.secondary
            text: page.viewModel.bandCountText
        }
        Item {
            width: Math.max(8, parent.width - addBand.width - count.width - preampLabel.width - bar.width - field.width - 50)
            height: 1
        }
        Text {
            id: preampLabel
            anchors.verticalCenter: parent.verticalCenter
            text: page.viewModel.preampLabel
            textFormat: Text.PlainText
            font.family: Theme.fontFamily
            font.pointSize: Theme.points(11)
            color: Theme.secondary
        }
        EQLevelBar {
            id: bar
            value: page.viewModel.preampDB
            objectName: "preampBar"
            anchors.verticalCenter: parent.verticalCenter
            width: 120
            from: -24
            to: 24
            neutral: 0
            fillsFromNeutral: true
            snap: 0.5
            keyStep: 0.5
            accessibilityLabelText: page.viewModel.preampAccessibleLabel
            accessibilityValueText: page.viewModel.preampText
            onMoved: v => page.viewModel.preampDB = v
        }
        EQValueField {
            id: field
            anchors.verticalCenter: parent.verticalCenter
            text: page.viewModel.preampText
            value: page.viewModel.preampDB
            from: -24
            to: 24
            label: page.viewModel.preampAccessibleLabel
            fieldWidth: 54
            size: 12
            color: page.viewModel.preampDB < 0 ? Theme.warning : Theme.primary
            defaultValue: 0
            onCommit: value => page.viewModel.commitPreamp(value)
        }
    }
    Item { width: 1; height: 18 }
    EQSectionCard {
        width: parent.width
        Rectangle {
            width: parent.width
            height: header.implicitHeight + 18
            color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.04)
            LRBandRowLayout {
                id: header
                x: 16
                y: 9
                width: parent.width - 32
                Text { width: header.numberWidth; text: "#"; font.family: Theme.fontFamily; font.pointSize: Theme.points(11); font.weight: Font.DemiBold; color: Theme.tertiary }
                Text { width: header.typeWidth; text: qsTr("Type"); font.family: Theme.fontFamily; font.pointSize: Theme.points(11); font.weight: Font.DemiBold; color: Theme.tertiary }
                Text { width: header.frequencyWidth; text: qsTr("Frequency"); font.family: Theme.fontFamily; font.pointSize: Theme.points(11); font.weight: Font.DemiBold; color: Theme.tertiary }
                Text { width: header.gainWidth; horizontalAlignment: Text.AlignRight; text: qsTr("Gain"); font.family: Theme.fontFamily; font.pointSize: Theme.points(11); font.weight: Font.DemiBold; color: Theme.tertiary }
                Text { width: header.qWidth; horizontalAlignment: Text.AlignRight; text: "Q"; font.family: Theme.fontFamily; font.pointSize: Theme.points(11); font.weight: Font.DemiBold; color: Theme.tertiary }
                Text { width: header.buttonsWidth; horizontalAlignment: Text.AlignRight; text: qsTr("Solo · Off"); font.family: Theme.fontFamily; font.pointSize: Theme.points(11); font.weight: Font.DemiBold; color: Theme.tertiary }
            }
        }
        ListView {
            id: table
            objectName: "bandTable"
            visible: page.viewModel.bandCount > 0
            width: parent.width
            height: Math.min(260, contentHeight)
            clip: true
            interactive: contentHeight > height
            // The rows hold their own controls and the selection is the view model's: a
            // current row would take the keyboard focus from them whenever the rows change.
            currentIndex: -1
            keyNavigationEnabled: false
            model: page.viewModel.rows
            C.ScrollBar.vertical: EQScrollBar { visible: table.contentHeight > table.height; policy: C.ScrollBar.AlwaysOn }
            delegate: LRBandRow {
                width: table.width
                viewModel: page.viewModel
            }
        }
        Text {
            objectName: "emptyTable"
            visible: page.viewModel.bandCount === 0
            width: parent.width
            height: 96
            padding: 16
            text: page.viewModel.emptyText
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            font.family: Theme.fontFamily
            font.pointSize: Theme.points(12)
            color: Theme.secondary
        }
        Rectangle {
            width: parent.width
            height: notice.implicitHeight + 20
            color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.04)
            Row {
                x: 16
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                EQSymbol { width: 12; height: 12; name: "info.circle"; color: Theme.tertiary; anchors.verticalCenter: parent.verticalCenter }
                Text {
                    id: notice
                    objectName: "notice"
                    text: page.viewModel.noticeText
                    textFormat: Text.PlainText
                    font.family: Theme.fontFamily
                    font.pointSize: Theme.points(11)
                    color: Theme.tertiary
                }
            }
        }
    }
}
