import QtQuick
import QtQuick.Layouts
import Tavrin.Design

// A labelled gain fader over -range ... +range: signed read-out above, a slider filling
// from zero over a zero mark, the band label below. Bind `value` in and write it back
// in `onMoved: v => ...`; the fader never writes it itself. It takes the whole width it
// is given (in a layout, all the row has for it); alone it is 44 wide.
Item {
    id: fader
    property real value: 0
    property real range: 12
    property string label: ""
    property real sliderHeight: 160
    property string accessibilityValueText: ""
    signal moved(real value)
    implicitWidth: 44
    implicitHeight: column.implicitHeight
    Layout.fillWidth: true
    // The slider's own least width.
    Layout.minimumWidth: 18
    Column {
        id: column
        width: fader.width
        spacing: 8
        EQMono {
            anchors.horizontalCenter: parent.horizontalCenter
            size: 11.5
            text: Format.readout(fader.value)
            color: fader.value === 0 ? Theme.secondary : fader.value > 0 ? Theme.accent : Theme.primary
            Accessible.ignored: true
        }
        Item {
            width: parent.width
            height: fader.sliderHeight
            EQDivider {
                objectName: "zeroMark"
                anchors.centerIn: parent
                width: 22
                color: Theme.hairline
            }
            EQVerticalSlider {
                id: slider
                objectName: "faderSlider"
                anchors.fill: parent
                from: -fader.range
                to: fader.range
                value: fader.value
                centerBiased: true
                trackW: 5
                knobD: 15
                accessibleName: fader.label
                accessibleValue: fader.accessibilityValueText.length > 0 ? fader.accessibilityValueText
                                                                          : Format.spokenDecibels(fader.value)
                Accessible.role: Accessible.Slider
                Accessible.name: fader.label
                onMoved: proposed => fader.moved(proposed)
            }
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: fader.label
            textFormat: Text.PlainText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.subheadlineSize
            font.weight: Font.DemiBold
            color: Theme.primary
            Accessible.ignored: true
        }
    }
}
