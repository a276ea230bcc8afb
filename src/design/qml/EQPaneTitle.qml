import QtQuick
import QtQuick.Layouts
import Tavrin.Design

// The title row of a page, with an optional subtitle and a trailing accessory. Where
// the accessory would leave the subtitle less than `minTextWidth`, it moves under the
// texts instead of squeezing them.
Item {
    id: titleRow
    property string title: ""
    property string subtitle: ""
    property real minTextWidth: 360
    default property alias trailing: trailingSlot.data
    readonly property bool stacked: width - trailingSlot.implicitWidth - 16 < minTextWidth
    width: parent ? parent.width : implicitWidth
    implicitHeight: grid.implicitHeight + 24
    GridLayout {
        id: grid
        width: parent.width
        columns: titleRow.stacked ? 1 : 3
        columnSpacing: 16
        rowSpacing: 10
        ColumnLayout {
            Layout.alignment: Qt.AlignTop
            Layout.fillWidth: true
            Layout.maximumWidth: 520
            spacing: 4
            Text {
                Layout.fillWidth: true
                text: titleRow.title
                textFormat: Text.PlainText
                font.family: Theme.fontFamily
                font.pixelSize: Theme.titleSize
                font.weight: Font.Bold
                color: Theme.primary
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Text {
                visible: titleRow.subtitle.length > 0
                text: titleRow.subtitle
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                Layout.fillWidth: true
                font.family: Theme.fontFamily
                font.pointSize: Theme.points(13)
                color: Theme.secondary
            }
        }
        Item { visible: !titleRow.stacked; Layout.fillWidth: true }
        Item {
            id: trailingSlot
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: titleRow.stacked ? 0 : 2
            implicitWidth: childrenRect.width
            implicitHeight: childrenRect.height
        }
    }
}
