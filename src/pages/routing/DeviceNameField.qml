import QtQuick
import Tavrin.Design
import Tavrin.Pages.Routing

// The inline rename field of a virtual device: the name as editable text with a pencil.
// The field model keeps the draft and decides what a finished edit hands on.
Row {
    id: nameField
    property string name: ""
    signal commit(string name)
    spacing: 5
    Accessible.role: Accessible.EditableText
    Accessible.name: qsTr("Virtual device name")

    DeviceNameFieldModel {
        id: fieldModel
        name: nameField.name
        focused: input.activeFocus
        onCommitted: name => nameField.commit(name)
    }
    EQTextField {
        id: input
        objectName: "deviceNameInput"
        plain: true
        size: 15
        font.weight: Font.DemiBold
        placeholderText: qsTr("Device name")
        // As wide as its text, or as its placeholder while empty.
        width: Math.max(length > 0 ? 0 : placeholderWidth.advanceWidth, contentWidth) + leftPadding + rightPadding + 2
        text: fieldModel.draft
        Accessible.name: qsTr("Virtual device name")
        onTextEdited: fieldModel.draft = text
        onAccepted: fieldModel.commit()
        TextMetrics {
            id: placeholderWidth
            font: input.font
            text: input.placeholderText
        }
    }
    EQSymbol {
        anchors.verticalCenter: parent.verticalCenter
        name: "pencil"
        pointSize: 10
        color: Theme.tertiary
    }
}
