import QtQuick
import QtQuick.Controls as C
import Tavrin.Design

// A modal question over the page: title, message and its buttons. It shows while
// `shown` holds; Escape or a click outside cancels.
EQPopup {
    id: sheet
    property bool shown: false
    property string title: ""
    property string message: ""
    property string confirmText: ""
    property bool destructive: false
    property bool showsCancel: true
    signal confirmed()
    signal cancelled()

    parent: C.Overlay.overlay
    modal: true
    focus: true
    visible: shown
    closePolicy: C.Popup.CloseOnEscape | C.Popup.CloseOnPressOutside
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: parent ? Math.round((parent.height - height) / 3) : 0
    width: Math.min(380, parent ? parent.width - 48 : 380)
    padding: 20
    onClosed: if (sheet.shown) sheet.cancelled()
    background: Rectangle {
        radius: 12
        color: Theme.windowBackground
        border.width: 1 / Screen.devicePixelRatio
        border.color: Theme.hairline
    }
    contentItem: Column {
        spacing: 10
        Accessible.role: Accessible.Dialog
        Accessible.name: sheet.title
        Text {
            objectName: "confirmTitle"
            width: sheet.availableWidth
            text: sheet.title
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.family: Theme.fontFamily
            font.pixelSize: Theme.headlineSize
            font.weight: Font.DemiBold
            color: Theme.primary
        }
        Text {
            width: sheet.availableWidth
            text: sheet.message
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.family: Theme.fontFamily
            font.pixelSize: 12
            color: Theme.secondary
        }
        Item { width: 1; height: 4 }
        Row {
            anchors.right: parent.right
            spacing: 8
            EQSmallButton {
                objectName: "cancelButton"
                visible: sheet.showsCancel
                text: qsTr("Cancel")
                onClicked: sheet.cancelled()
            }
            EQSmallButton {
                objectName: "confirmButton"
                text: sheet.confirmText
                prominent: true
                tint: sheet.destructive ? Theme.red : Theme.accent
                onClicked: sheet.confirmed()
            }
        }
    }
}
