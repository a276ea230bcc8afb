import QtQuick
import QtQuick.Layouts
import Tavrin.Design

// A caption above a card, with a trailing accessory.
Item {
    id: group
    property string text: ""
    default property alias trailing: trailingSlot.data
    width: parent ? parent.width : implicitWidth
    implicitHeight: row.implicitHeight + 8
    RowLayout {
        id: row
        x: 4
        width: parent.width - 8
        spacing: 8
        Text {
            text: group.text
            textFormat: Text.PlainText
            font.family: Theme.fontFamily
            font.pointSize: Theme.points(12)
            font.weight: Font.DemiBold
            color: Theme.secondary
        }
        Item { Layout.fillWidth: true }
        Row {
            id: trailingSlot
            spacing: 8
        }
    }
}
