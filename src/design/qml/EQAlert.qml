import QtQuick
import QtQuick.Controls as C
import Tavrin.Design

// A modal alert over the window: title, optional message, optional text field, optional
// check box (shown when `checkText` is set), a cancel button and, when `confirmText` is
// set, a confirming one (destructive in red).
// Escape cancels; Return confirms while the confirming button is enabled, wherever the
// focus is inside the alert (a popup takes no key handlers of its own, so its content
// does). Every way of closing it goes through `cancelled` or `confirmed` once: a second
// Return or click while it closes does nothing.
C.Popup {
    id: alert
    property string title: ""
    property string message: ""
    property bool hasField: false
    property string placeholder: ""
    property alias fieldText: field.text
    property string cancelText: qsTr("Cancel")
    property string confirmText: ""
    property bool confirmEnabled: true
    property bool destructive: false
    property string checkText: ""
    property alias checked: check.checked
    signal confirmed()
    signal cancelled()
    property bool answered: false
    parent: C.Overlay.overlay
    anchors.centerIn: parent
    modal: true
    focus: true
    width: 300
    padding: 18
    closePolicy: C.Popup.CloseOnEscape
    onAboutToShow: {
        answered = false
        // A field opened with text (a rename) starts with it selected, so typing replaces it.
        if (hasField) {
            field.forceActiveFocus()
            field.selectAll()
        }
        else
            scope.forceActiveFocus()
    }
    onClosed: if (!answered) { answered = true; alert.cancelled() }
    function confirm() {
        if (alert.answered || !alert.confirmEnabled || alert.confirmText.length === 0)
            return
        answered = true
        alert.close()
        alert.confirmed()
    }
    function cancel() {
        if (alert.answered)
            return
        answered = true
        alert.close()
        alert.cancelled()
    }
    C.Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.25) }
    background: EQSurface { kind: EQSurface.Card; radius: 12 }
    // The popup's only content item, so the popup takes its size.
    FocusScope {
        id: scope
        objectName: "alertScope"
        focus: true
        width: alert.availableWidth
        implicitWidth: content.implicitWidth
        implicitHeight: content.implicitHeight
        // Return is the default button's here: a switch or check box inside passes it on.
        readonly property bool answersReturn: true
        Keys.onReturnPressed: alert.confirm()
        Keys.onEnterPressed: alert.confirm()
        Keys.onEscapePressed: alert.cancel()
        Column {
            id: content
            width: alert.availableWidth
            spacing: 12
            Accessible.role: Accessible.AlertMessage
            Accessible.name: alert.title
            Text {
                objectName: "alertTitle"
                width: parent.width
                text: alert.title
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                font.family: Theme.fontFamily
                font.pixelSize: Theme.headlineSize
                font.weight: Font.DemiBold
                color: Theme.primary
            }
            Text {
                objectName: "alertMessage"
                visible: alert.message.length > 0
                width: parent.width
                text: alert.message
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                font.family: Theme.fontFamily
                font.pixelSize: Theme.calloutSize
                color: Theme.secondary
            }
            C.TextField {
                id: field
                objectName: "alertField"
                visible: alert.hasField
                width: parent.width
                placeholderText: alert.placeholder
                placeholderTextColor: Theme.tertiary
                font.family: Theme.fontFamily
                font.pixelSize: Theme.bodySize
                color: Theme.primary
                selectByMouse: true
                Accessible.name: alert.placeholder
                background: Rectangle {
                    radius: 5
                    color: Theme.textBackground
                    border.width: 1
                    border.color: field.activeFocus ? Theme.accent : Theme.hairline
                }
                onAccepted: alert.confirm()
            }
            Row {
                objectName: "alertCheckRow"
                visible: alert.checkText.length > 0
                width: parent.width
                spacing: 8
                EQCheckBox {
                    id: check
                    objectName: "alertCheck"
                    anchors.verticalCenter: parent.verticalCenter
                    text: alert.checkText
                }
                Text {
                    width: parent.width - check.width - parent.spacing
                    anchors.verticalCenter: parent.verticalCenter
                    text: alert.checkText
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.calloutSize
                    color: Theme.primary
                    TapHandler { onTapped: check.toggle() }
                }
            }
            Row {
                anchors.right: parent.right
                spacing: 8
                EQSmallButton {
                    objectName: "alertCancel"
                    returnClicks: false
                    text: alert.cancelText
                    onClicked: alert.cancel()
                }
                EQSmallButton {
                    objectName: "alertConfirm"
                    returnClicks: false
                    visible: alert.confirmText.length > 0
                    text: alert.confirmText
                    prominent: true
                    tint: alert.destructive ? Theme.red : Theme.accent
                    enabled: alert.confirmEnabled
                    onClicked: alert.confirm()
                }
            }
        }
    }
}
