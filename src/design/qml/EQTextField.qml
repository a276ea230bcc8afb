import QtQuick
import QtQuick.Controls as C
import Tavrin.Design

// A text field in the theme: rounded border (or none when `plain`), the accent border
// while it has focus, plain text only.
C.TextField {
    id: field
    property bool plain: false
    property bool mono: false
    property real size: 12
    property string help: ""
    hoverEnabled: true
    implicitHeight: 22
    leftPadding: plain ? 2 : 6
    rightPadding: plain ? 2 : 6
    topPadding: 0
    bottomPadding: 0
    verticalAlignment: TextInput.AlignVCenter
    font.family: mono ? Theme.monoFamily : Theme.fontFamily
    font.pixelSize: mono ? Theme.monoSize(size) : size
    color: Theme.primary
    placeholderTextColor: Theme.tertiary
    selectionColor: Theme.accent
    selectedTextColor: Theme.onAccent
    background: Rectangle {
        radius: 5
        color: field.plain && !field.activeFocus ? "transparent" : Theme.textBackground
        // Focus shows as a two-pixel accent border, not a one-pixel change of colour.
        border.width: field.activeFocus ? 2 : field.plain ? 0 : 1
        border.color: field.activeFocus ? Theme.accent : field.hovered ? Theme.secondary : Theme.controlBorder
    }
    ToolTipArea { text: field.help; hovered: field.hovered }
}
