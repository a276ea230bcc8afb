import QtQuick
import Tavrin.Design

// A number as monospaced text. Without `fixedWidth` it sizes to the text; with one,
// `align` places the text (trailing alignment lines numbers up on their last digit).
Text {
    id: mono
    property real size: 12
    property real fixedWidth: -1
    property int align: Text.AlignHCenter
    textFormat: Text.PlainText
    font.family: Theme.monoFamily
    font.pixelSize: Theme.monoSize(size)
    color: Theme.primary
    width: fixedWidth >= 0 ? fixedWidth : implicitWidth
    horizontalAlignment: fixedWidth >= 0 ? align : Text.AlignLeft
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
