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
        // Escape closes a menu while the pointer rests on its title; Qt 6.4's bar then
        // still thinks a menu is showing, so the next title's hover opens its menu and the
        // click closes it again. There such a close is answered as a click on the title
        // would be, which leaves the bar with no menu showing.
        property bool closedByTitle: false
        onTriggered: closedByTitle = true
        Connections {
            target: entry.menu
            function onAboutToShow() { entry.closedByTitle = false }
            function onClosed() {
                if (Theme.menuBarMissesEscape && !entry.closedByTitle && entry.highlighted
                        && entry.hovered)
                    entry.triggered()
                entry.closedByTitle = false
            }
        }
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
