import QtQuick
import QtQuick.Layouts
import Tavrin.Design
import Tavrin.Pages.Routing

// One status banner: icon tile, title, detail and the buttons that cure its condition.
Item {
    id: banner
    required property string key
    required property string icon
    required property string tint
    required property string title
    required property string detail
    required property var buttons
    signal action(string name)
    objectName: "banner:" + key
    implicitHeight: row.implicitHeight + 28
    Accessible.role: Accessible.StaticText
    Accessible.name: title + ". " + detail
    RoutingTint { id: tints }
    EQSurface { anchors.fill: parent; anchors.margins: -margin; kind: EQSurface.Card; radius: 12 }
    RowLayout {
        id: row
        x: 14; y: 14
        width: parent.width - 28
        spacing: 12
        EQIconTile { Layout.alignment: Qt.AlignTop; systemImage: banner.icon; tint: tints.of(banner.tint); size: 32; glyph: 16 }
        Column {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignLeft | Qt.AlignTop
            spacing: 4
            Text {
                width: Math.min(560, parent.width)
                text: banner.title
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                font.family: Theme.fontFamily
                font.pixelSize: Theme.bodySize
                font.weight: Font.Medium
                color: Theme.primary
            }
            Text {
                visible: banner.detail.length > 0
                width: Math.min(560, parent.width)
                text: banner.detail
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                font.family: Theme.fontFamily
                font.pointSize: Theme.points(11)
                color: Theme.secondary
            }
            Row {
                visible: banner.buttons.length > 0
                topPadding: 2
                spacing: 8
                Repeater {
                    model: banner.buttons
                    delegate: EQSmallButton {
                        required property var modelData
                        objectName: "bannerButton:" + modelData.action
                        text: modelData.text
                        help: modelData.help
                        onClicked: banner.action(modelData.action)
                    }
                }
            }
        }
    }
}
