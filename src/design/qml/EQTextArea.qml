import QtQuick
import QtQuick.Controls as C
import Tavrin.Design

// A multi-line plain-text field in the theme: rounded border, the accent border two
// pixels wide while it has focus.
C.TextArea {
    id: area
    property bool mono: false
    property real size: 12
    hoverEnabled: true
    padding: 6
    textFormat: TextEdit.PlainText
    wrapMode: TextEdit.Wrap
    font.family: mono ? Theme.monoFamily : Theme.fontFamily
    font.pixelSize: mono ? Theme.monoSize(size) : size
    color: Theme.primary
    placeholderTextColor: Theme.tertiary
    selectionColor: Theme.accent
    selectedTextColor: Theme.onAccent
    background: Rectangle {
        radius: 5
        color: Theme.textBackground
        border.width: area.activeFocus ? 2 : 1
        border.color: area.activeFocus ? Theme.accent : area.hovered ? Theme.secondary : Theme.controlBorder
    }
}
