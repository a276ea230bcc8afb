import QtQuick
import Tavrin.Design

// The label of an action row: symbol (in its tint), title and an optional shortcut hint,
// 28 pt high, with the hover fill behind it. The whole rectangle takes the pointer.
Item {
    id: label
    property string title: ""
    property string systemImage: ""
    property color tint: Theme.secondary
    property string shortcut: ""
    property bool hovered: false
    implicitHeight: 28
    implicitWidth: 200
    MenuBarHoverFill { anchors.fill: parent; hovered: label.hovered }
    Row {
        x: 8
        width: parent.width - 16
        height: parent.height
        spacing: 9
        Item {
            width: 18
            height: parent.height
            EQSymbol { anchors.centerIn: parent; name: label.systemImage; pointSize: 13; width: 13; height: 13; color: label.tint }
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - 27 - (hint.visible ? hint.implicitWidth + 9 : 0)
            text: label.title
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.family: Theme.fontFamily
            font.pixelSize: 13
            font.weight: Font.Medium
            color: Theme.primary
        }
        Text {
            id: hint
            visible: label.shortcut.length > 0
            anchors.verticalCenter: parent.verticalCenter
            text: label.shortcut
            textFormat: Text.PlainText
            font.family: Theme.fontFamily
            font.pixelSize: 11
            color: Theme.tertiary
        }
    }
}
