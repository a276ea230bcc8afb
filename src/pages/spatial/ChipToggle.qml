import QtQuick
import Tavrin.Design

// A channel chip: an icon and a label that light up in the tint while on.
EQPressButton {
    id: chip
    property string symbol: ""
    property string label: ""
    property bool on: false
    property color tint: Theme.purple
    signal flipped(bool on)
    pressScale: 0.97
    focusRadius: 8
    implicitHeight: content.implicitHeight + 16
    Accessible.role: Accessible.CheckBox
    Accessible.name: chip.label
    Accessible.checkable: true
    Accessible.checked: chip.on
    onClicked: chip.flipped(!chip.on)
    background: Rectangle {
        radius: 8
        color: chip.on ? Qt.rgba(chip.tint.r, chip.tint.g, chip.tint.b, 0.14)
                       : Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.04)
        border.width: 0.5
        border.color: chip.on ? Qt.rgba(chip.tint.r, chip.tint.g, chip.tint.b, 0.35) : Theme.hairline
        Behavior on color { enabled: !Theme.reduceMotion; ColorAnimation { duration: 250 } }
    }
    Row {
        id: content
        anchors.centerIn: parent
        spacing: 6
        EQSymbol {
            anchors.verticalCenter: parent.verticalCenter
            name: chip.symbol
            color: chip.on ? chip.tint : Theme.secondary
            pointSize: 11
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: chip.label
            textFormat: Text.PlainText
            maximumLineCount: 1
            elide: Text.ElideRight
            font.family: Theme.fontFamily
            font.pixelSize: 12
            font.weight: chip.on ? Font.DemiBold : Font.Normal
            color: Theme.primary
        }
    }
}
