import QtQuick
import Tavrin.Design

// The keyboard focus ring: a 3 pt band in the theme's focus colour just outside the
// control's rounded shape, shown while `shown` (focus that came from the keyboard). A
// thin gap in the background colour parts it from the shape, so it shows around an
// accent fill too.
Rectangle {
    id: ring
    property bool shown: false
    property real cornerRadius: 5
    // Shown after a click too (a dialog's first focus), not only after a key.
    property bool always: false
    objectName: "focusRing"
    anchors.fill: parent
    anchors.margins: -4.5
    radius: cornerRadius + 4.5
    color: "transparent"
    border.width: 3
    border.color: Theme.focusRing
    antialiasing: true
    visible: shown && (always || Theme.keyboardFocusVisible)
    Accessible.ignored: true
    Rectangle {
        anchors.fill: parent
        anchors.margins: 2.5
        radius: ring.cornerRadius + 2
        color: "transparent"
        border.width: 1.5
        border.color: Theme.textBackground
        antialiasing: true
    }
}
