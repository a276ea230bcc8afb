import QtQuick
import QtQuick.Layouts
import Tavrin.Design
import Tavrin.App

// The plug-in's health above every page; nothing while all is well or while the capture
// does not go through the plug-in.
Item {
    id: bannerItem
    required property DriverHealthBannerModel banner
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
                    systemImage: bannerItem.banner.icon
                    tint: bannerItem.banner.red ? Theme.red : Theme.orange
                    size: 32
                    glyph: 16
                    cornerRadius: 9
                }
                Column {
                    Layout.fillWidth: true
                    spacing: 2
                    Text {
                        objectName: "bannerTitle"
                        width: parent.width
                        text: bannerItem.banner.title
                        textFormat: Text.PlainText
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.bodySize
                        font.weight: Font.Medium
                        color: Theme.primary
                    }
                    Text {
                        objectName: "bannerDetail"
                        width: parent.width
                        text: bannerItem.banner.detail
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.family: Theme.fontFamily
                        font.pixelSize: 11
                        color: Theme.secondary
                    }
                }
                EQSmallButton {
                    objectName: "bannerSystemSettings"
                    visible: bannerItem.banner.showsSystemSettings
                    text: qsTr("Open Sound Settings")
                    onClicked: bannerItem.banner.openSystemSettings()
                }
                EQSmallButton {
                    objectName: "bannerAction"
                    text: bannerItem.banner.actionLabel
                    help: qsTr("Runs the guided, privileged driver install")
                    onClicked: bannerItem.banner.runAction()
                }
            }
        }
    }
}
