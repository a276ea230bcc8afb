import QtQuick
import Tavrin.Design

// The chrome of the source and recording cards: the tint at 8 % with a 25 % edge.
Rectangle {
    property color tint: Theme.orange
    radius: 11
    color: Qt.rgba(tint.r, tint.g, tint.b, 0.08)
    border.width: 0.5
    border.color: Qt.rgba(tint.r, tint.g, tint.b, 0.25)
}
