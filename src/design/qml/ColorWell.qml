import QtQuick
import QtQuick.Dialogs
import Tavrin.Design

// A colour swatch that opens the colour dialog (no opacity); `picked` carries the choice.
EQPressButton {
    id: well
    property color color: Theme.accent
    signal picked(color color)
    pressScale: 0.94
    Accessible.role: Accessible.Button
    onClicked: {
        themeWindowPalette()
        dialog.open()
    }
    // The colour dialog is Qt's own and draws from its window's palette: give that the
    // theme's colours (a window without a palette keeps its own).
    function themeWindowPalette() {
        const w = well.Window.window
        if (!w || w.palette === undefined)
            return
        const p = w.palette
        p.window = Theme.controlBackground
        p.windowText = Theme.primary
        p.base = Theme.textBackground
        p.alternateBase = Theme.controlBackground
        p.text = Theme.primary
        p.button = Theme.subtleFill
        p.buttonText = Theme.primary
        p.brightText = Theme.onAccent
        p.light = Theme.controlBackground
        p.midlight = Theme.controlBackground
        p.mid = Theme.hairline
        p.dark = Theme.secondary
        p.shadow = Theme.hairline
        p.highlight = Theme.accent
        p.highlightedText = Theme.onAccent
        p.placeholderText = Theme.tertiary
        p.toolTipBase = Theme.controlBackground
        p.toolTipText = Theme.primary
        p.link = Theme.accent
    }
    contentItem: Rectangle {
        implicitWidth: 38
        implicitHeight: 22
        radius: 6
        color: well.color
        border.width: 1 / Screen.devicePixelRatio
        border.color: Theme.hairline
    }
    ColorDialog {
        id: dialog
        objectName: "colorDialog"
        selectedColor: well.color
        onAccepted: well.picked(selectedColor)
    }
}
