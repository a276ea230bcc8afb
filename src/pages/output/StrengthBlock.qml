import QtQuick
import QtQuick.Layouts
import Tavrin.Design

// "Strength" with its percent field over a level bar, and an optional note.
Column {
    id: block
    property string label: ""
    property string text: ""
    property string accessibleValue: ""
    property real value: 0
    property real defaultValue: 0
    property string note: ""
    signal committed(real value)
    spacing: 8
    RowLayout {
        width: parent.width
        EQGroupLabel { text: qsTr("Strength"); Layout.fillWidth: true }
        EQValueField {
            text: block.text
            value: block.value
            from: 0
            to: 1
            label: block.label
            displayScale: 100
            fieldWidth: 48
            size: 12
            defaultValue: block.defaultValue
            onCommit: value => block.committed(value)
        }
    }
    EQLevelBar {
        id: bar
        value: block.value
        objectName: "strengthBar"
        width: parent.width
        from: 0
        to: 1
        snap: 0
        keyStep: 0.02
        accessibilityLabelText: block.label
        accessibilityValueText: block.accessibleValue
        onMoved: v => block.committed(v)
    }
    Text {
        visible: block.note.length > 0
        width: parent.width
        text: block.note
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        font.family: Theme.fontFamily
        font.pixelSize: Theme.subheadlineSize
        color: Theme.secondary
    }
}
