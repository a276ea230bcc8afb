import QtQuick
import Tavrin.Design

// "Options" with a chevron that turns down while open.
EQPressButton {
    id: disclosure
    property bool expanded: false
    pressScale: 1
    Accessible.name: qsTr("Options")
    contentItem: Row {
        spacing: 5
        EQSymbol {
            anchors.verticalCenter: parent.verticalCenter
            name: "chevron.right"
            pointSize: 10
            color: Theme.secondary
            rotation: disclosure.expanded ? 90 : 0
            Behavior on rotation { enabled: !Theme.reduceMotion; NumberAnimation { duration: 350; easing.type: Easing.OutCubic } }
        }
        Text {
            text: qsTr("Options")
            font.family: Theme.fontFamily
            font.pointSize: Theme.points(12)
            font.weight: Font.Medium
            color: Theme.secondary
        }
    }
}
