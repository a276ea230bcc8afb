import QtQuick
import QtQuick.Layouts
import Tavrin.Design

// A rotary gain knob: upper-case caption, the dial, a read-out pill ("+3.5 dB"). It shows
// `value` and proposes a new one with `moved(value)`; the owner writes it back. It takes
// the whole width it is given (in a layout, all the row has for it), the dial centred;
// alone it is as wide as the dial or the pill's least width.
Item {
    id: knob
    property real value: 0
    property real range: 12
    property string label: ""
    property real size: 64
    property bool disabled: false
    property real sweep: 135
    signal moved(real value)
    implicitWidth: Math.max(size, 66)
    implicitHeight: column.implicitHeight
    Layout.fillWidth: true
    Layout.minimumWidth: implicitWidth
    Column {
        id: column
        width: knob.width
        spacing: 11
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: knob.label.toUpperCase()
            textFormat: Text.PlainText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.subheadlineSize
            font.weight: Font.DemiBold
            font.letterSpacing: 0.6
            color: Theme.secondary
        }
        EQKnobDial {
            id: dial
            objectName: "knobDial"
            anchors.horizontalCenter: parent.horizontalCenter
            width: knob.size
            height: knob.size
            range: knob.range
            sweep: knob.sweep
            disabled: knob.disabled
            value: knob.value
            accessibleName: knob.label
            accessibleValue: Format.gain(knob.value)
            Accessible.role: Accessible.Dial
            Accessible.name: knob.label
            onMoved: proposed => knob.moved(proposed)
        }
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.max(66, pill.implicitWidth + 12)
            height: pill.implicitHeight + 6
            radius: 5
            color: Theme.textBackground
            border.width: 1 / Screen.devicePixelRatio
            border.color: Theme.hairline
            EQMono {
                id: pill
                objectName: "knobReadout"
                anchors.centerIn: parent
                size: 11.5
                text: Format.readout(knob.value) + " dB"
                color: knob.value !== 0 ? Theme.primary : Theme.secondary
            }
        }
    }
}
