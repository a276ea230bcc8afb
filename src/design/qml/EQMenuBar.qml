import QtQuick
import QtQuick.Controls as C
import QtQuick.Templates as T
import Tavrin.Design

// A window's menu bar in the theme's colours (dark in dark mode); its menus are `EQMenu`s
// so their drop-downs follow the theme too.
C.MenuBar {
    id: bar
    font.family: Theme.fontFamily
    font.pointSize: Theme.points(13)
    delegate: T.MenuBarItem {
        id: entry
        implicitWidth: leftPadding + titleMetrics.advanceWidth + rightPadding
        implicitHeight: 24
        leftPadding: 10
        rightPadding: 10
        font: bar.font
        TextMetrics {
            id: titleMetrics
            font: entry.font
            text: entry.text
        }
        contentItem: Text {
            text: entry.text
            textFormat: Text.PlainText
            font: entry.font
            color: entry.highlighted ? Theme.onAccent : Theme.primary
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            radius: 4
            color: entry.highlighted ? Theme.accentFill : "transparent"
        }
    }
    background: Rectangle {
        implicitHeight: 26
        color: Theme.windowBackground
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            color: Theme.separator
        }
    }
}
