import QtQuick
import QtQuick.Controls as C
import Tavrin.Design

// A scrolling area with the kit's scroll bars (set `C.ScrollBar.vertical.policy` as on
// any scroll view). The keyboard never works off screen: whatever inside takes the focus
// scrolls into view, with a little room around it.
C.ScrollView {
    id: view
    property real revealMargin: 16
    // Scrolls every flickable between the item and this view, the innermost first (a
    // list inside the page scrolls to its row, then the page to the list).
    function reveal(item) {
        const outer = view.contentItem as Flickable
        if (!item || !outer || item.width <= 0 || item.height <= 0)
            return
        let inside = false
        for (let p = item.parent; p; p = p.parent) {
            if (p === outer.contentItem)
                inside = true
        }
        if (!inside)
            return
        let target = item
        for (let p = item.parent; p; p = p.parent) {
            const flick = p as Flickable
            if (!flick)
                continue
            view.bringIntoView(flick, target)
            target = flick
            if (flick === outer)
                break
        }
    }
    function bringIntoView(flick, item) {
        const r = item.mapToItem(flick.contentItem, 0, 0, item.width, item.height)
        const minY = flick.originY
        const maxY = Math.max(minY, flick.originY + flick.contentHeight - flick.height)
        const margin = Math.min(revealMargin, Math.max(0, (flick.height - r.height) / 2))
        if (r.y - margin < flick.contentY)
            flick.contentY = Math.max(minY, r.y - margin)
        else if (r.y + r.height + margin > flick.contentY + flick.height)
            flick.contentY = Math.min(maxY, Math.max(minY, r.y + r.height + margin - flick.height))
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
