import QtQuick
import QtQuick.Controls as C

// A help tag shown after a short hover; nothing for an empty text.
Item {
    property string text: ""
    property bool hovered: false
    C.ToolTip.visible: hovered && text.length > 0
    C.ToolTip.text: text
    C.ToolTip.delay: 700
}
