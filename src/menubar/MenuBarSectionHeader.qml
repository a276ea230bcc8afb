import QtQuick
import Tavrin.Design

// A section's caption with the shortcut of its hotkey at the right, when one is bound.
Item {
    id: header
    property string caption: ""
    property string shortcut: ""
    implicitHeight: 10 + captionText.implicitHeight + 6
    Text {
        id: captionText
        x: 12
        y: 10
        text: header.caption
        textFormat: Text.PlainText
        font.family: Theme.fontFamily
        font.pixelSize: 10
        font.weight: Font.DemiBold
        color: Theme.tertiary
    }
    MenuBarShortcutHint {
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: captionText.verticalCenter
        text: header.shortcut
        visible: header.shortcut.length > 0
    }
}
