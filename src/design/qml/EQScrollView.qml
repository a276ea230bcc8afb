import QtQuick
import QtQuick.Controls as C
import Tavrin.Design

// A scrolling area with the kit's scroll bars (set `C.ScrollBar.vertical.policy` as on
// any scroll view).
C.ScrollView {
    id: view
    C.ScrollBar.vertical: EQScrollBar {
        parent: view
        x: view.mirrored ? 0 : view.width - width
        y: view.topPadding
        height: view.availableHeight
        active: view.C.ScrollBar.horizontal.active
    }
    C.ScrollBar.horizontal: EQScrollBar {
        parent: view
        x: view.leftPadding
        y: view.height - height
        width: view.availableWidth
        active: view.C.ScrollBar.vertical.active
    }
}
