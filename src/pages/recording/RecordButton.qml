import QtQuick
import Tavrin.Design

// The round record button of both hero cards: a red dot to start, a red square to stop.
EQPressButton {
    id: button
    property bool recording: false
    property bool ready: false
    property string label: ""
    pressScale: 0.94
    focusRadius: 24
    Accessible.name: label
    Accessible.role: Accessible.Button
    contentItem: Item {
        implicitWidth: 48
        implicitHeight: 48
        Rectangle {
            anchors.fill: parent
            radius: width / 2
            color: "transparent"
            border.width: 1.5
            border.color: button.recording || button.ready
                          ? Qt.rgba(Theme.red.r, Theme.red.g, Theme.red.b, 0.3)
                          : Qt.rgba(Theme.secondary.r, Theme.secondary.g, Theme.secondary.b, 0.25)
        }
        Rectangle {
            anchors.centerIn: parent
            width: button.recording ? 18 : 30
            height: width
            radius: button.recording ? 3 : width / 2
            color: button.recording || button.ready
                   ? Theme.red
                   : Qt.rgba(Theme.secondary.r, Theme.secondary.g, Theme.secondary.b, 0.35)
        }
    }
}
