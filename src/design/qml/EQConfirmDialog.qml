import QtQuick
import QtQuick.Controls as C
import Tavrin.Design

// A modal confirmation centred in the window: title, message, a cancel button and the
// confirming action (red when `destructive`), the default button: Return and Enter
// confirm, as in the kit's alert. The keyboard starts on Cancel with its ring showing,
// so Space cancels; Escape and a press outside cancel too.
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
    focus: true
    // Closing by Escape or a press outside is a cancel.
    property bool answered: false
    onOpened: {
        answered = false
        cancelButton.forceActiveFocus(Qt.TabFocusReason)
    }
    function answer(confirm) {
        answered = true
        close()
        if (confirm)
            confirmed()
        else
            cancelled()
    }
    onClosed: if (!answered) cancelled()
    background: EQSurface { kind: EQSurface.Card; radius: 12 }
    // The popup's only content item, so the popup takes its size.
    Column {
        width: dialog.availableWidth
        spacing: 10
        // Return is the default button's here: a switch or check box inside passes it on.
        readonly property bool answersReturn: true
        Keys.onReturnPressed: dialog.answer(true)
        Keys.onEnterPressed: dialog.answer(true)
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
            font.pointSize: Theme.points(12)
            color: Theme.secondary
        }
        Item { width: 1; height: 4 }
        Row {
            anchors.right: parent.right
            spacing: 8
            EQSmallButton {
                id: cancelButton
                objectName: "confirmCancel"
                focusMarked: true
                returnClicks: false
                text: dialog.cancelText
                onClicked: dialog.answer(false)
            }
            EQSmallButton {
                id: confirmButton
                objectName: "confirmAction"
                focusMarked: true
                returnClicks: false
                text: dialog.confirmText
                prominent: !dialog.destructive
                destructive: dialog.destructive
                onClicked: dialog.answer(true)
            }
        }
    }
}
