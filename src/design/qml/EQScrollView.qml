import QtQuick
import QtQuick.Controls as C
import Tavrin.Design

// A scrolling area with the kit's scroll bars (set `C.ScrollBar.vertical.policy` as on
// any scroll view). The keyboard never works off screen: whatever inside takes the focus
// scrolls into view, with a little room around it.
C.ScrollView {
    id: view
    property real revealMargin: 16
    function reveal(item) {
        const flick = view.contentItem
        if (!item || !flick || flick.contentY === undefined || !flick.contentItem)
            return
        let inside = item.parent
        while (inside && inside !== flick.contentItem)
            inside = inside.parent
        if (!inside || item.width <= 0 || item.height <= 0)
            return
        const r = item.mapToItem(flick.contentItem, 0, 0, item.width, item.height)
        const top = flick.contentY
        const bottom = top + flick.height
        const maxY = Math.max(0, flick.contentHeight - flick.height)
        if (r.y - revealMargin < top)
            flick.contentY = Math.max(0, r.y - revealMargin)
        else if (r.y + r.height + revealMargin > bottom)
            flick.contentY = Math.min(maxY, Math.max(0, Math.min(r.y - revealMargin, r.y + r.height + revealMargin - flick.height)))
    }
    Connections {
        target: view.Window
        function onActiveFocusItemChanged() { view.reveal(view.Window.activeFocusItem) }
    }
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
