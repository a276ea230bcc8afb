import QtQuick
import Tavrin.Design

// The row under a collapsed list that shows every entry, or "Show fewer" while expanded.
EQPressButton {
    id: row
    property bool expanded: false
    property string collapsedTitle: ""
    pressScale: 1
    focusRadius: 6
    implicitWidth: 288
    implicitHeight: 24
    Accessible.role: Accessible.Button
    Accessible.name: row.expanded ? qsTr("Show fewer") : row.collapsedTitle
    contentItem: Item {
        implicitHeight: 24
        MenuBarHoverFill { anchors.fill: parent; hovered: row.hovered }
        Row {
            x: 8
            height: parent.height
            spacing: 8
            Item {
                width: 11
                height: parent.height
                EQSymbol { anchors.centerIn: parent; name: row.expanded ? "chevron.up" : "chevron.down"; pointSize: 9; width: 9; height: 9; color: Theme.secondary }
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: row.expanded ? qsTr("Show fewer") : row.collapsedTitle
                textFormat: Text.PlainText
                font.family: Theme.fontFamily
                font.pixelSize: 12
                font.weight: Font.Medium
                color: Theme.secondary
            }
        }
    }
}
