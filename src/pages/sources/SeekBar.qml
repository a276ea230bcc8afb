import QtQuick
import Tavrin.Design

// The playback position: follows the transport, but while the knob is dragged it stays
// where the user holds it and sends the position once, when the drag ends. Arrow keys
// send each step at once.
Item {
    id: bar
    property real fraction: 0
    property var dragValue: undefined
    signal seekRequested(real position)
    implicitWidth: 280
    implicitHeight: slider.implicitHeight
    readonly property alias slider: slider
    EQSlider {
        id: slider
        objectName: "seekSlider"
        anchors.fill: parent
        from: 0
        to: 1
        stepSize: 0.05
        enabled: bar.enabled
        Accessible.name: qsTr("Playback position")
        value: bar.dragValue !== undefined ? bar.dragValue : bar.fraction
        onMoved: position => {
            if (pressed)
                bar.dragValue = position
            else
                bar.seekRequested(position)
        }
        onPressedChanged: {
            if (!pressed && bar.dragValue !== undefined) {
                const position = bar.dragValue
                bar.dragValue = undefined
                bar.seekRequested(position)
            }
        }
    }
}
