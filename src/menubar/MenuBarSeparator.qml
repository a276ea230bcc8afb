import QtQuick
import Tavrin.Design

// The line between the switch rows, starting where the row texts start.
Item {
    implicitHeight: 0.5
    height: 0.5
    Rectangle {
        x: 39
        width: parent.width - 39 - 12
        height: 0.5
        color: Theme.dark ? Qt.rgba(1, 1, 1, 0.20) : Qt.rgba(0, 0, 0, 0.18)
    }
}
