import QtQuick
import QtQuick.Controls as C
import Tavrin.Design

// A floating panel in the theme: a popover or sheet on the control background with a
// hairline border and the kit's raised shadow; a modal one dims the window behind it.
C.Popup {
    id: popup
    property real cornerRadius: 8
    padding: 12
    C.Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, Theme.dark ? 0.4 : 0.25) }
    background: EQSurface {
        kind: EQSurface.Card
        radius: popup.cornerRadius
        x: -margin
        y: -margin
        width: popup.width + 2 * margin
        height: popup.height + 2 * margin
    }
}
