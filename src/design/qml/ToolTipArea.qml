import QtQuick
import QtQuick.Controls as C
import Tavrin.Design

// A help tag shown after a short hover, in the theme's colours; nothing for an empty
// text. The tag is only built while its owner is hovered.
Item {
    id: area
    property string text: ""
    property bool hovered: false
    // A menu's own items tell their help while menus are open; nothing else does.
    property bool overMenus: false
    Loader {
        // Only in a window: a tag asked for as its page leaves the window has none to open in.
        active: area.hovered && area.text.length > 0 && (area.overMenus || Theme.openMenus === 0)
                && area.Window.window !== null
        sourceComponent: C.ToolTip {
            id: tip
            parent: area.parent
            visible: true
            delay: 700
            text: area.text
            padding: 6
            leftPadding: 8
            rightPadding: 8
            contentItem: Text {
                text: tip.text
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.family: Theme.fontFamily
                font.pointSize: Theme.points(11)
                color: Theme.primary
            }
            background: Rectangle {
                color: Theme.controlBackground
                border.width: 1 / Screen.devicePixelRatio
                border.color: Theme.hairline
                radius: 5
            }
        }
    }
}
