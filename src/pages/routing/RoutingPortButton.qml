import QtQuick
import Tavrin.Design
import Tavrin.Pages.Routing

// A patch port: a 9 pt dot in a 20 pt square that takes the click, grown while hovered;
// its centre is where wires end.
EQPressButton {
    id: port
    property string portKey: ""
    property bool filled: false
    property color tint: Theme.accent
    property PatchWires wires: null
    pressScale: 0.9
    focusRadius: 10
    implicitWidth: 20
    implicitHeight: 20
    Accessible.name: help
    contentItem: Item {
        implicitWidth: 20
        implicitHeight: 20
        Rectangle {
            anchors.centerIn: parent
            width: 9
            height: 9
            radius: 4.5
            scale: port.hovered ? 1.3 : 1
            color: port.filled ? port.tint : Qt.rgba(Theme.secondary.r, Theme.secondary.g, Theme.secondary.b, 0.28)
            border.width: 0.5
            border.color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, port.hovered ? 0.35 : 0.15)
        }
        PatchPort {
            anchors.centerIn: parent
            portKey: port.portKey
            wires: port.wires
        }
    }
}
