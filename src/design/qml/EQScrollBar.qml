import QtQuick
import QtQuick.Controls as C
import Tavrin.Design

// A thin scroll bar in the theme's secondary colour, wider while hovered or dragged.
C.ScrollBar {
    id: bar
    hoverEnabled: true
    padding: 2
    minimumSize: 0.08
    contentItem: Rectangle {
        implicitWidth: bar.hovered || bar.pressed ? 8 : 6
        implicitHeight: bar.hovered || bar.pressed ? 8 : 6
        radius: 4
        color: Theme.secondary
        opacity: bar.policy === C.ScrollBar.AlwaysOn || bar.active ? (bar.pressed ? 0.7 : 0.45) : 0
        Behavior on opacity { enabled: !Theme.reduceMotion; NumberAnimation { duration: Theme.quickMs } }
    }
    background: Item {}
}
