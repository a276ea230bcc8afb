import QtQuick
import Tavrin.Design
import Tavrin.Pages.Equalizer

// The expert curve's preamp beside the band cards: a slider over a zero mark and the
// exact value, both writing the stored preamp.
Column {
    id: column
    required property ExpertEQViewModel viewModel
    width: 84
    spacing: 8
    HoverHandler { id: hover }
    ToolTipArea { width: column.width; height: 1; text: qsTr("Overall level trim to add headroom for boosted bands"); hovered: hover.hovered }
    Text {
        anchors.horizontalCenter: parent.horizontalCenter
        text: qsTr("MASTER")
        textFormat: Text.PlainText
        font.family: Theme.fontFamily
        font.pointSize: Theme.points(9.5)
        font.weight: Font.DemiBold
        font.letterSpacing: 0.7
        color: Theme.secondary
    }
    Item {
        width: parent.width
        height: 176
        EQDivider {
            anchors.centerIn: parent
            width: 22
            color: Theme.hairline
        }
        EQVerticalSlider {
            id: slider
            value: column.viewModel.preampDB
            objectName: "preampSlider"
            anchors.fill: parent
            from: -24
            to: 24
            centerBiased: true
            trackW: 5
            knobD: 15
            accessibleName: qsTr("Preamp")
            accessibleValue: column.viewModel.preampText
            Accessible.role: Accessible.Slider
            Accessible.name: qsTr("Preamp")
            onMoved: v => column.viewModel.preampDB = v
        }
    }
    EQNumCell {
        objectName: "preampCell"
        anchors.horizontalCenter: parent.horizontalCenter
        cellWidth: 62
        value: column.viewModel.preampDB
        displayText: column.viewModel.preampCellText
        suffix: " dB"
        label: qsTr("Preamp")
        onCommit: value => column.viewModel.commitPreamp(value)
    }
    Text {
        anchors.horizontalCenter: parent.horizontalCenter
        text: qsTr("Preamp")
        textFormat: Text.PlainText
        font.family: Theme.fontFamily
        font.pointSize: Theme.points(10)
        color: Theme.secondary
    }
}
