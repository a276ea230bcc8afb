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
    background: Rectangle {
        implicitWidth: 120
        color: Theme.controlBackground
        border.width: 1 / Screen.devicePixelRatio
        border.color: Theme.hairline
        radius: 7
    }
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
