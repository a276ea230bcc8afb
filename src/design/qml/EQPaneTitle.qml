import QtQuick
import QtQuick.Layouts
import Tavrin.Design

// The title row of a page, with an optional subtitle and a trailing accessory.
Item {
    id: titleRow
    property string title: ""
    property string subtitle: ""
    default property alias trailing: trailingSlot.data
    width: parent ? parent.width : implicitWidth
    implicitHeight: row.implicitHeight + 24
    RowLayout {
        id: row
        width: parent.width
        spacing: 16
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
                font.pointSize: Theme.points(12.5)
                color: Theme.secondary
            }
        }
        Item { Layout.fillWidth: true }
        Item {
            id: trailingSlot
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: 2
            implicitWidth: childrenRect.width
            implicitHeight: childrenRect.height
        }
    }
}
