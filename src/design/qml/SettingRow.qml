import QtQuick
import QtQuick.Layouts
import Tavrin.Design

// A setting row: title and optional subtitle at the left, controls at the right.
Item {
    id: setting
    property string title: ""
    property string subtitle: ""
    default property alias trailing: trailingRow.data
    width: parent ? parent.width : implicitWidth
    implicitHeight: row.implicitHeight + 22
    RowLayout {
        id: row
        x: 16; y: 11
        width: parent.width - 32
        spacing: 12
        ColumnLayout {
            spacing: 1
            Layout.fillWidth: true
            Text { Layout.fillWidth: true; text: setting.title; textFormat: Text.PlainText; font.family: Theme.fontFamily; font.pixelSize: Theme.bodySize; font.weight: Font.Medium; color: Theme.primary }
            Text {
                visible: setting.subtitle.length > 0
                Layout.fillWidth: true
                text: setting.subtitle
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                font.family: Theme.fontFamily
                font.pixelSize: 11
                color: Theme.secondary
            }
        }
        Row { id: trailingRow; spacing: 12 }
    }
}
