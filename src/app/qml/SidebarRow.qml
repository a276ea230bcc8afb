import QtQuick
import Tavrin.Design

// One sidebar row: the section's symbol and title over the selection fill. A vertical
// drag reports how many rows it travelled.
Item {
    id: row
    property var section: ({})
    property bool selected: false
    property bool windowActive: true
    property bool draggable: false
    signal clicked()
    signal dropped(int rows)
    height: 28
    Accessible.role: Accessible.ListItem
    Accessible.name: section.title || ""
    Accessible.selected: selected

    SidebarSelectionFill {
        anchors.fill: parent
        selected: row.selected
        windowActive: row.windowActive
    }
    Row {
        anchors.verticalCenter: parent.verticalCenter
        x: 20
        spacing: 8
        EQSymbol {
            name: row.section.systemImage || ""
            pointSize: 14
            width: 18
            height: 18
            color: row.selected && Theme.hasSelectionFill && row.windowActive ? "white" : Theme.accent
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            text: row.section.title || ""
            textFormat: Text.PlainText
            font.family: Theme.fontFamily
            font.pixelSize: 13
            color: row.selected && Theme.hasSelectionFill && row.windowActive ? "white" : Theme.primary
            anchors.verticalCenter: parent.verticalCenter
        }
    }
    MouseArea {
        anchors.fill: parent
        property real pressY: 0
        onPressed: (mouse) => pressY = mouse.y
        onReleased: (mouse) => {
            const travelled = Math.round((mouse.y - pressY) / row.height)
            if (row.draggable && travelled !== 0)
                row.dropped(travelled)
            else
                row.clicked()
        }
    }
}
