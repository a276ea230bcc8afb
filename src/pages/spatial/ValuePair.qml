import QtQuick
import QtQuick.Layouts
import Tavrin.Design

// A continuous setting: its group label and click-to-type field above a level bar, both
// with the same accessible name and value.
Column {
    id: pair
    property string groupText: ""
    property string label: ""
    property string text: ""
    property real value: 0
    property real from: 0
    property real to: 1
    property real displayScale: 1
    property real fieldWidth: 62
    property string hint: ""
    property var defaultValue: undefined
    property var neutral: undefined
    property bool fillsFromNeutral: false
    property real snap: 0
    property real keyStep: 0.01
    property string scaleLeading: ""
    property string scaleAtNeutral: ""
    property string scaleTrailing: ""
    readonly property alias bar: levelBar
    readonly property alias field: valueField
    signal committed(real value)
    spacing: 8
    width: parent ? parent.width : implicitWidth
    RowLayout {
        width: parent.width
        spacing: 8
        EQGroupLabel { text: pair.groupText; Layout.fillWidth: true }
        EQValueField {
            id: valueField
            objectName: pair.objectName + "Field"
            text: pair.text
            value: pair.value
            from: pair.from
            to: pair.to
            label: pair.label
            displayScale: pair.displayScale
            fieldWidth: pair.fieldWidth
            size: 12
            hint: pair.hint
            defaultValue: pair.defaultValue
            onCommit: (v) => pair.committed(v)
        }
    }
    EQLevelBar {
        id: levelBar
        objectName: pair.objectName + "Bar"
        width: parent.width
        from: pair.from
        to: pair.to
        neutral: pair.neutral
        fillsFromNeutral: pair.fillsFromNeutral
        snap: pair.snap
        keyStep: pair.keyStep
        value: pair.value
        scaleLeading: pair.scaleLeading
        scaleAtNeutral: pair.scaleAtNeutral
        scaleTrailing: pair.scaleTrailing
        accessibilityLabelText: pair.label
        accessibilityValueText: pair.text
        onMoved: v => pair.committed(v)
    }
}
