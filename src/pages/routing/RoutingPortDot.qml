import QtQuick
import Tavrin.Design
import Tavrin.Pages.Routing

// A passive wiring point of an output channel: filled when something is connected.
Item {
    id: dot
    property string portKey: ""
    property bool filled: false
    property PatchWires wires: null
    implicitWidth: 9
    implicitHeight: 9
    Rectangle {
        anchors.fill: parent
        radius: 4.5
        color: dot.filled ? Theme.accent : Qt.rgba(Theme.secondary.r, Theme.secondary.g, Theme.secondary.b, 0.28)
        border.width: 0.5
        border.color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.15)
    }
    PatchPort {
        anchors.centerIn: parent
        portKey: dot.portKey
        wires: dot.wires
    }
}
