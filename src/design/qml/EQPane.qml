import QtQuick
import QtQuick.Controls as C
import Tavrin.Design

// The scrolling page frame: a column at most `maxWidth` wide, centred in wide windows,
// padded 36 at the sides, 30 on top and 44 at the bottom, on the text background.
EQScrollView {
    id: pane
    // One frame for every page of the main window.
    property real maxWidth: 900
    default property alias content: column.data
    contentWidth: availableWidth
    C.ScrollBar.vertical.policy: C.ScrollBar.AlwaysOn
    background: Rectangle { color: Theme.textBackground }
    Item {
        width: pane.availableWidth
        implicitHeight: column.implicitHeight + 30 + 44
        Column {
            id: column
            y: 30
            width: Math.max(0, Math.min(pane.maxWidth, parent.width - 72))
            x: Math.max(36, (parent.width - width) / 2)
            spacing: 0
        }
    }
}
