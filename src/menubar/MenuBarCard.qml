import QtQuick
import Tavrin.Design

// The chrome of the panel's list cards: a rounded rectangle in the control background
// with a hairline border inside.
Rectangle {
    radius: 11
    color: Theme.controlBackground
    border.width: 0.5
    border.color: Theme.dark ? Qt.rgba(1, 1, 1, 0.12) : Qt.rgba(0, 0, 0, 0.10)
}
