import QtQuick
import QtQuick.Layouts
import Tavrin.Design

// A card's header: optional icon tile, title and subtitle, trailing accessory, and a
// hairline along its bottom edge.
Item {
    id: header
    property string systemImage: ""
    property color tint: "transparent"
    property string title: ""
    property string subtitle: ""
    // A header alone in its card leaves its hairline off.
    property bool showsDivider: true
    default property alias trailing: trailingSlot.data
    width: parent ? parent.width : implicitWidth
    implicitHeight: row.implicitHeight + 26
    RowLayout {
        id: row
        x: 16
        y: 13
        width: parent.width - 32
        spacing: 12
        EQIconTile {
            visible: header.systemImage.length > 0
            systemImage: header.systemImage
            tint: header.tint
            size: 32; glyph: 16; cornerRadius: 9
        }
        ColumnLayout {
            spacing: 1
            Layout.fillWidth: true
            Text {
                Layout.fillWidth: true
                text: header.title
                textFormat: Text.PlainText
                font.family: Theme.fontFamily
                font.pixelSize: Theme.headlineSize
                font.weight: Font.DemiBold
                color: Theme.primary
            }
            Text {
                visible: header.subtitle.length > 0
                text: header.subtitle
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                Layout.fillWidth: true
                font.family: Theme.fontFamily
                font.pointSize: Theme.points(12)
                color: Theme.secondary
            }
        }
        Item {
            id: trailingSlot
            Layout.alignment: Qt.AlignRight | Qt.AlignVCenter
            implicitWidth: childrenRect.width
            implicitHeight: childrenRect.height
        }
    }
    EQDivider { width: parent.width; anchors.bottom: parent.bottom; visible: header.showsDivider }
}
