import QtQuick
import QtQuick.Controls as C
import Tavrin.Design

// A modal confirmation centred in the window: title, message, a cancel button and the
// confirming action (red when `destructive`). Escape and a press outside cancel.
C.Popup {
    id: dialog
    property string title: ""
    property string message: ""
    property string confirmText: ""
    property string cancelText: qsTr("Cancel")
    property bool destructive: false
    signal confirmed()
    signal cancelled()
    parent: C.Overlay.overlay
    anchors.centerIn: parent
    modal: true
    width: 340
    padding: 18
    closePolicy: C.Popup.CloseOnEscape | C.Popup.CloseOnPressOutside
    // Cancel takes the keyboard focus when the dialog opens.
    focus: true
    // Closing by Escape or a press outside is a cancel.
    property bool answered: false
    onOpened: answered = false
    onClosed: if (!answered) cancelled()
    background: EQSurface { kind: EQSurface.Card; radius: 12 }
    contentItem: Column {
        spacing: 10
        Text {
            width: dialog.availableWidth
            text: dialog.title
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font.family: Theme.fontFamily
            font.pointSize: Theme.points(13)
            font.weight: Font.DemiBold
            color: Theme.primary
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Text {
            width: dialog.availableWidth
            text: dialog.message
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font.family: Theme.fontFamily
            font.pointSize: Theme.points(11.5)
            color: Theme.secondary
        }
        Item { width: 1; height: 4 }
        Row {
            anchors.right: parent.right
            spacing: 8
            EQSmallButton {
                objectName: "confirmCancel"
                focus: true
                text: dialog.cancelText
                onClicked: { dialog.answered = true; dialog.close(); dialog.cancelled() }
            }
            EQSmallButton {
                objectName: "confirmAction"
                text: dialog.confirmText
                prominent: !dialog.destructive
                destructive: dialog.destructive
                onClicked: { dialog.answered = true; dialog.close(); dialog.confirmed() }
            }
        }
    }
}
