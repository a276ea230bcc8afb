import QtQuick
import Tavrin.Design

// A number field of the monitor equalizer with its unit after it. The typed text is
// handed on when Return is pressed or focus leaves; the model parses and clamps it.
Row {
    id: numberField
    property string value: ""
    property string unit: ""
    property real fieldWidth: 54
    signal committed(string text)
    spacing: 2
    // The stored value shows again after the commit, also when clamping left it as it was.
    function finish() {
        numberField.committed(input.text)
        input.text = Qt.binding(() => numberField.value)
    }
    Accessible.role: Accessible.EditableText
    Accessible.name: unit
    EQTextField {
        id: input
        objectName: "numberInput"
        width: numberField.fieldWidth
        mono: true
        size: 11
        horizontalAlignment: TextInput.AlignRight
        text: numberField.value
        Accessible.name: numberField.unit
        onAccepted: numberField.finish()
        onActiveFocusChanged: if (!activeFocus && text !== numberField.value) numberField.finish()
    }
    Text {
        anchors.verticalCenter: parent.verticalCenter
        text: numberField.unit
        textFormat: Text.PlainText
        font.family: Theme.fontFamily
        font.pointSize: Theme.points(10)
        color: Theme.secondary
    }
}
