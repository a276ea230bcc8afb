import QtQuick
import Tavrin.Design

// A 22 pt tool button showing a symbol; `active` tints it and fills its background.
EQPressButton {
    id: button
    property string systemImage: ""
    property bool active: false
    property color tint: Theme.accent
    pressScale: 0.94
    Accessible.name: help.length > 0 ? help : systemImage
    Accessible.role: Accessible.Button
    contentItem: Rectangle {
        implicitWidth: 22
        implicitHeight: 22
        radius: 5
        color: button.active ? Qt.rgba(button.tint.r, button.tint.g, button.tint.b, button.hovered ? 0.26 : 0.18)
                             : button.hovered && button.enabled ? Theme.subtleFill : "transparent"
        EQSymbol {
            anchors.centerIn: parent
            name: button.systemImage
            pointSize: 12
            color: button.active ? button.tint : Theme.secondary
        }
    }
}
