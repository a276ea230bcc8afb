import QtQuick
import Tavrin.Design

// An action row of the panel: a press button whose label is the row label.
EQPressButton {
    id: row
    property string title: ""
    property string systemImage: ""
    property color tint: Theme.secondary
    property string shortcut: ""
    pressScale: 1
    focusRadius: 6
    implicitWidth: 296
    implicitHeight: 28
    Accessible.role: Accessible.Button
    Accessible.name: title
    opacity: enabled ? (down ? 0.7 : 1) : 0.45
    contentItem: MenuBarRowLabel {
        title: row.title
        systemImage: row.systemImage
        tint: row.tint
        shortcut: row.shortcut
        hovered: row.hovered && row.enabled
    }
}
