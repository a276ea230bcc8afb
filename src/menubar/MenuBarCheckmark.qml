import QtQuick
import Tavrin.Design

// The selection mark of a list row: an 11 pt column that keeps its place unselected.
Item {
    property bool selected: false
    implicitWidth: 11
    implicitHeight: 11
    Accessible.ignored: true
    EQSymbol {
        anchors.centerIn: parent
        name: "checkmark"
        pointSize: 10
        width: 10
        height: 10
        color: Theme.accent
        opacity: parent.selected ? 1 : 0
    }
}
