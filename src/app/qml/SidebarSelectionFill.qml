import QtQuick
import Tavrin.Design

// The selected row's pill: the theme's selection fill, inset 10 each side with 6 pt
// corners, drawn only while the window is active; a quiet grey otherwise, as the
// platform's own selection would be.
Item {
    id: fill
    property bool selected: false
    property bool windowActive: true
    Rectangle {
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        radius: 6
        visible: fill.selected
        color: Theme.hasSelectionFill && fill.windowActive ? Theme.selectionFill : Theme.subtleFill
    }
}
