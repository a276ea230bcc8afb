import QtQuick
import QtQuick.Controls as C
import Tavrin.Design

// A pull-down menu in the theme's colours, as wide as its widest item so no title is
// cut off. Fill it with `EQMenuItem`s (plain menu items follow its palette).
C.Menu {
    id: menu
    padding: 5
    implicitWidth: Math.max(120, widest() + leftPadding + rightPadding)
    function widest() {
        let w = 0
        for (let i = 0; i < menu.count; ++i) {
            const item = menu.itemAt(i)
            if (item)
                w = Math.max(w, item.implicitWidth)
        }
        return w
    }
    // The card's shadow lies in a margin around the menu's shape.
    background: EQSurface {
        kind: EQSurface.Card
        radius: 7
        implicitWidth: 120
        x: -margin
        y: -margin
        width: menu.width + 2 * margin
        height: menu.height + 2 * margin
    }
    // While it is open no help tag shows (one left over from the title that opened it
    // would sit over the items).
    property bool counted: false
    onAboutToShow: if (!counted) { counted = true; Theme.openMenus += 1 }
    onAboutToHide: if (counted) { counted = false; Theme.openMenus -= 1 }
    Component.onDestruction: if (counted) Theme.openMenus -= 1
    delegate: EQMenuItem {}
    // Plain menu items a caller puts in draw from the palette: keep it in the theme too.
    palette.window: Theme.controlBackground
    palette.base: Theme.controlBackground
    palette.windowText: Theme.primary
    palette.text: Theme.primary
    palette.buttonText: Theme.primary
    palette.light: Theme.subtleFill
    palette.midlight: Theme.subtleFill
    palette.mid: Theme.hairline
    palette.dark: Theme.secondary
    palette.highlight: Theme.accentFill
    palette.highlightedText: Theme.onAccent
}
