import QtQuick
import Tavrin.Design

// The hover highlight of a panel row: the primary colour at 6 % while the pointer is over
// the row, clear otherwise.
Rectangle {
    property bool hovered: false
    radius: 6
    color: hovered ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.06) : "transparent"
}
