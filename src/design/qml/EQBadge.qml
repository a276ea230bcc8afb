import QtQuick
import Tavrin.Design

// A capsule of tinted text; no tint means the theme accent.
Rectangle {
    id: badge
    property string text: ""
    property color tint: "transparent"
    property string help: ""
    readonly property color effectiveTint: tint.a > 0 ? tint : Theme.accent
    implicitWidth: label.implicitWidth + 16
    // No taller than a line of body text, so a row does not grow when a badge appears.
    implicitHeight: 16
    radius: height / 2
    color: Qt.rgba(effectiveTint.r, effectiveTint.g, effectiveTint.b, 0.16)
    Accessible.role: Accessible.StaticText
    Accessible.name: help.length > 0 ? help : text
    Text {
        id: label
        anchors.centerIn: parent
        text: badge.text
        textFormat: Text.PlainText
        font.family: Theme.fontFamily
        font.pixelSize: 11
        font.weight: Font.DemiBold
        // Darker (lighter in the dark) than the tint so it reads on its own wash.
        color: Theme.readable(badge.effectiveTint, 6.5)
    }
    HoverHandler { id: hover }
    ToolTipArea { text: badge.help; hovered: hover.hovered }
}
