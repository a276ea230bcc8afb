import QtQuick
import Tavrin.Design

// A symbol on a tinted rounded square; no tint means the theme accent.
Rectangle {
    id: tile
    property string systemImage: ""
    property color tint: "transparent"
    // A hidden module's tile: grey instead of its tint.
    property bool desaturated: false
    readonly property color effectiveTint: desaturated ? Theme.grey : tint.a > 0 ? tint : Theme.accent
    property real size: 32
    property real glyph: 16
    property real cornerRadius: 9
    width: size
    height: size
    radius: cornerRadius
    color: Qt.rgba(effectiveTint.r, effectiveTint.g, effectiveTint.b, 0.15)
    EQSymbol {
        anchors.centerIn: parent
        name: tile.systemImage
        color: tile.effectiveTint
        pointSize: tile.glyph
    }
}
