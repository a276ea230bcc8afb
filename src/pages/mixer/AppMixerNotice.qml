import QtQuick
import QtQuick.Layouts
import Tavrin.Design

// A notice of the app mixer: its symbol on a tinted tile, a title, an optional detail
// and, when asked, the button that asks for the capture permission as setup does.
Rectangle {
    id: notice
    property string title: ""
    property string detail: ""
    property string systemImage: "info.circle"
    property bool warning: false
    property bool showsAllowButton: false
    signal allow()
    width: parent ? parent.width : implicitWidth
    implicitHeight: row.implicitHeight + 28
    radius: 12
    color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.04)
    border.width: 0.5
    border.color: Theme.hairline
    Accessible.role: Accessible.StaticText
    Accessible.name: detail.length > 0 ? title + ". " + detail : title
    RowLayout {
        id: row
        x: 14
        y: 14
        width: parent.width - 28
        spacing: 12
        EQIconTile {
            Layout.alignment: Qt.AlignTop
            systemImage: notice.systemImage
            tint: notice.warning ? Theme.orange : Theme.blue
            size: 32
            glyph: 16
            cornerRadius: 9
        }
        ColumnLayout {
            Layout.alignment: Qt.AlignTop
            Layout.fillWidth: true
            spacing: 4
            Text {
                Layout.fillWidth: true
                text: notice.title
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                font.family: Theme.fontFamily
                font.pixelSize: Theme.bodySize
                font.weight: Font.Medium
                color: Theme.primary
            }
            Text {
                Layout.fillWidth: true
                visible: notice.detail.length > 0
                text: notice.detail
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                font.family: Theme.fontFamily
                font.pixelSize: 11
                color: Theme.secondary
            }
            EQSmallButton {
                objectName: "allowCaptureButton"
                Layout.topMargin: 2
                visible: notice.showsAllowButton
                // Setup's own words for the same step.
                text: qsTr("Allow System Audio Access")
                onClicked: notice.allow()
            }
        }
    }
}
