import QtQuick
import Tavrin.Design

// A hotkey's display text, as a hint beside what it does.
Text {
    textFormat: Text.PlainText
    font.family: Theme.fontFamily
    font.pixelSize: 11
    font.weight: Font.Medium
    color: Theme.tertiary
    Accessible.name: qsTr("Shortcut %1").arg(text)
}
