import QtQuick
import Tavrin.Design

// A labelled colour picker: the label, then a well that opens the colour dialog (no
// opacity). `color` is what the well shows; `picked` carries the user's choice.
Row {
    id: picker
    property string text: ""
    property string help: ""
    property color color: Theme.accent
    property real pointSize: 11
    signal picked(color color)
    spacing: 6
    Text {
        anchors.verticalCenter: parent.verticalCenter
        text: picker.text
        textFormat: Text.PlainText
        font.family: Theme.fontFamily
        font.pointSize: Theme.points(picker.pointSize)
        color: picker.enabled ? Theme.primary : Theme.tertiary
    }
    ColorWell {
        objectName: "colorWell"
        anchors.verticalCenter: parent.verticalCenter
        color: picker.color
        help: picker.help
        Accessible.name: picker.text
        onPicked: chosen => picker.picked(chosen)
    }
}
