import QtQuick
import QtQuick.Controls as C
import Tavrin.Design
import Tavrin.Pages.Equalizer

// One band of the per-channel table: number, type, frequency slider and cell, gain, Q,
// solo, bypass and remove. Edits go through the view model by band id.
Rectangle {
    id: row
    required property SeparateLRViewModel viewModel
    required property string bandID
    required property int number
    required property color bandColor
    required property int type
    required property real frequency
    required property real logFrequency
    required property real gainDB
    required property bool hasGain
    required property real q
    required property bool isEnabled
    required property bool isSoloed
    required property bool isSelected
    required property string rowLabel
    required property string spoken
    objectName: "bandRow" + number
    height: cells.implicitHeight + 16 + 1
    color: isSelected ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.09) : "transparent"
    opacity: isEnabled ? 1.0 : 0.5
    Accessible.role: Accessible.Row
    Accessible.name: rowLabel
    Accessible.description: spoken
    TapHandler { onTapped: row.viewModel.selectBand(row.bandID) }
    Rectangle { width: 2; height: parent.height; color: row.isSelected ? row.bandColor : "transparent" }
    LRBandRowLayout {
        id: cells
        x: 16
        y: 8
        width: parent.width - 32
        Row {
            width: cells.numberWidth
            spacing: 6
            anchors.verticalCenter: parent.verticalCenter
            Rectangle { width: 9; height: 9; radius: 4.5; color: row.bandColor; anchors.verticalCenter: parent.verticalCenter }
            EQMono { size: 11; color: Theme.secondary; text: row.number }
        }
        EQPopUpButton {
            objectName: "typePicker"
            width: cells.typeWidth
            anchors.verticalCenter: parent.verticalCenter
            titles: row.viewModel.filterTypeTitles()
            currentIndex: row.type
            label: qsTr("%1 type").arg(row.viewModel.editingTitle)
            onActivated: index => row.viewModel.setBandType(row.bandID, index)
        }
        Row {
            width: cells.frequencyWidth
            spacing: 8
            anchors.verticalCenter: parent.verticalCenter
            EQSlider {
                id: slider
                objectName: "frequencySlider"
                width: Math.max(20, cells.frequencyWidth - 76)
                anchors.verticalCenter: parent.verticalCenter
                from: 1.3010299956639813
                to: 4.301029995663981
                value: row.logFrequency
                Accessible.name: qsTr("%1 frequency").arg(row.viewModel.editingTitle)
                onMoved: v => row.viewModel.commitLogFrequency(row.bandID, v)
            }
            EQNumCell {
                objectName: "frequencyCell"
                anchors.verticalCenter: parent.verticalCenter
                cellWidth: 58
                value: row.frequency
                decimals: 0
                suffix: " Hz"
                alignment: Text.AlignRight
                label: qsTr("%1 frequency").arg(row.viewModel.editingTitle)
                onCommit: value => row.viewModel.commitFrequency(row.bandID, value)
            }
        }
        Item {
            width: cells.gainWidth
            height: 20
            anchors.verticalCenter: parent.verticalCenter
            EQNumCell {
                objectName: "gainCell"
                anchors.right: parent.right
                cellWidth: 64
                enabled: row.hasGain
                opacity: row.hasGain ? 1.0 : 0.35
                value: row.gainDB
                decimals: 1
                suffix: " dB"
                alignment: Text.AlignRight
                label: qsTr("%1 gain").arg(row.viewModel.editingTitle)
                onCommit: value => row.viewModel.commitGain(row.bandID, value)
            }
        }
        Item {
            width: cells.qWidth
            height: 20
            anchors.verticalCenter: parent.verticalCenter
            EQNumCell {
                objectName: "qCell"
                anchors.right: parent.right
                cellWidth: 46
                value: row.q
                decimals: 2
                alignment: Text.AlignRight
                label: qsTr("%1 Q").arg(row.viewModel.editingTitle)
                onCommit: value => row.viewModel.commitQ(row.bandID, value)
            }
        }
        Row {
            width: cells.buttonsWidth
            layoutDirection: Qt.RightToLeft
            spacing: 4
            anchors.verticalCenter: parent.verticalCenter
            EQIconButton {
                objectName: "removeButton"
                systemImage: "xmark"
                tint: Theme.red
                help: qsTr("Remove band")
                onClicked: row.viewModel.removeBand(row.bandID)
            }
            EQIconButton {
                objectName: "bypassButton"
                systemImage: row.isEnabled ? "checkmark" : "minus"
                active: !row.isEnabled
                tint: Theme.secondary
                help: row.isEnabled ? qsTr("Bypass band") : qsTr("Enable band")
                onClicked: row.viewModel.toggleEnabled(row.bandID)
            }
            EQIconButton {
                objectName: "soloButton"
                systemImage: "s.circle"
                active: row.isSoloed
                tint: Theme.yellow
                help: qsTr("Solo")
                onClicked: row.viewModel.toggleSolo(row.bandID)
            }
        }
    }
    EQDivider { anchors.bottom: parent.bottom; width: parent.width }
}
