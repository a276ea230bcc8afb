import QtQuick
import Tavrin.Design

// The line between the switch rows, starting where the row texts start: one device
// pixel, as the kit's dividers (a half-point line drops at 100 % and 150 %).
Item {
    implicitHeight: line.height
    height: implicitHeight
    EQDivider {
        id: line
        x: 39
        width: parent.width - 39 - 12
        color: Theme.hairline
    }
}
