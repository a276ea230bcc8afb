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
    onClicked: dialog.open()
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
        selectedColor: well.color
        onAccepted: well.picked(selectedColor)
    }
}
