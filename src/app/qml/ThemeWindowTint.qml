import QtQuick
import Tavrin.Design

// The faint theme colour behind the detail column.
Rectangle {
    color: Theme.tintBackground ? Qt.rgba(Theme.backgroundTint.r, Theme.backgroundTint.g, Theme.backgroundTint.b, 0.06) : "transparent"
    Accessible.ignored: true
}
