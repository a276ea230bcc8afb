import QtQuick
import QtQuick.Layouts
import Tavrin.Design
import Tavrin.App

// The simulated machine plays: said above every page, since nothing is heard on the
// computer's own outputs; nothing on the desktop's audio server.
Item {
    id: bannerItem
    required property AudioServerBannerModel banner
    visible: banner.visible
    implicitHeight: visible ? card.implicitHeight + 12 : 0
    Accessible.role: Accessible.AlertMessage
    Accessible.name: banner.title + ". " + banner.detail

    EQSectionCard {
        id: card
        x: 20
        y: 12
        width: bannerItem.width - 40
        radius: 12
        Item {
            width: parent.width
            implicitHeight: row.implicitHeight + 28
            RowLayout {
                id: row
                x: 14
                y: 14
                width: parent.width - 28
                spacing: 12
                EQIconTile {
                    systemImage: "exclamationmark.triangle.fill"
                    tint: Theme.orange
                    size: 32
                    glyph: 16
                    cornerRadius: 9
                }
                Column {
                    Layout.fillWidth: true
                    spacing: 2
                    Text {
                        objectName: "audioServerBannerTitle"
                        width: parent.width
                        text: bannerItem.banner.title
                        textFormat: Text.PlainText
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.bodySize
                        font.weight: Font.Medium
                        color: Theme.primary
                    }
                    Text {
                        objectName: "audioServerBannerDetail"
                        width: parent.width
                        text: bannerItem.banner.detail
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.family: Theme.fontFamily
                        font.pixelSize: 11
                        color: Theme.secondary
                    }
                }
            }
        }
    }
}
