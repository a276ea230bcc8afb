import QtQuick
import QtQuick.Window
import Tavrin.Design

// The hotkey bezel: a symbol, a title and an optional detail on a rounded translucent
// card, with room around it for the shadow. The window flags (no focus, pointer passes
// through) are set by its owner.
Window {
    id: bezel
    property string bezelSymbol: ""
    property string bezelTitle: ""
    property string bezelDetail: ""
    property bool fading: false
    readonly property real bezelWidth: card.width + 40
    readonly property real bezelHeight: card.height + 40
    color: "transparent"
    flags: Qt.ToolTip | Qt.FramelessWindowHint | Qt.WindowDoesNotAcceptFocus | Qt.WindowTransparentForInput

    Item {
        anchors.fill: parent
        opacity: bezel.fading ? 0 : 1
        Behavior on opacity { enabled: bezel.fading; NumberAnimation { duration: 220 } }
        Rectangle {
            // The drop shadow, drawn without shader effects.
            x: card.x
            y: card.y + 6
            width: card.width
            height: card.height
            radius: 18
            color: Qt.rgba(0, 0, 0, 0.25)
        }
        Rectangle {
            id: card
            x: 20
            y: 20
            // Sized from the texts themselves: the column places its children only when it
            // polishes, after the owner has already sized the window.
            width: Math.max(168, Math.max(30, titleText.implicitWidth, bezel.bezelDetail.length > 0 ? detailText.implicitWidth : 0) + 48)
            height: 30 + 6 + titleText.implicitHeight + (bezel.bezelDetail.length > 0 ? 6 + detailText.implicitHeight : 0) + 32
            radius: 18
            color: Theme.dark ? Qt.rgba(0.16, 0.16, 0.17, 0.92) : Qt.rgba(0.96, 0.96, 0.97, 0.92)
            border.width: 0.5
            border.color: Theme.separator
            Column {
                id: stack
                anchors.centerIn: parent
                spacing: 6
                EQSymbol {
                    name: bezel.bezelSymbol
                    pointSize: 26
                    width: 30
                    height: 30
                    color: Theme.secondary
                    anchors.horizontalCenter: parent.horizontalCenter
                }
                Text {
                    id: titleText
                    objectName: "hudTitle"
                    text: bezel.bezelTitle
                    textFormat: Text.PlainText
                    font.family: Theme.fontFamily
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    color: Theme.primary
                    anchors.horizontalCenter: parent.horizontalCenter
                }
                Text {
                    id: detailText
                    objectName: "hudDetail"
                    visible: bezel.bezelDetail.length > 0
                    text: bezel.bezelDetail
                    textFormat: Text.PlainText
                    font.family: Theme.fontFamily
                    font.pixelSize: 11
                    color: Theme.secondary
                    anchors.horizontalCenter: parent.horizontalCenter
                }
            }
        }
    }
}
