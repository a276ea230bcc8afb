import QtQuick
import Tavrin.Design

// The keyboard focus ring: a 3 pt band in the theme's focus colour just outside the
// control's rounded shape, shown while `shown` (focus that came from the keyboard).
Rectangle {
    property bool shown: false
    property real cornerRadius: 5
    objectName: "focusRing"
    anchors.fill: parent
    anchors.margins: -3.5
    radius: cornerRadius + 3.5
    color: "transparent"
    border.width: 3
    border.color: Theme.focusRing
    antialiasing: true
    visible: shown
    Accessible.ignored: true
}
