import QtQuick
import QtQuick.Shapes
import Tavrin.Design

// The page's drop highlight: a rounded outline in the accent colour, dashed 6 on and
// 6 off, stroked inside the item's edge. Draws only; never takes pointer input.
Shape {
    id: outline
    property real radius: 12
    readonly property real lineWidth: 2
    readonly property real inset: lineWidth / 2
    enabled: false
    antialiasing: true
    ShapePath {
        strokeColor: Theme.accent
        strokeWidth: outline.lineWidth
        strokeStyle: ShapePath.DashLine
        // The pattern is counted in line widths.
        dashPattern: [6 / outline.lineWidth, 6 / outline.lineWidth]
        fillColor: "transparent"
        startX: outline.inset + outline.radius
        startY: outline.inset
        PathLine { x: outline.width - outline.inset - outline.radius; y: outline.inset }
        PathArc { x: outline.width - outline.inset; y: outline.inset + outline.radius; radiusX: outline.radius; radiusY: outline.radius }
        PathLine { x: outline.width - outline.inset; y: outline.height - outline.inset - outline.radius }
        PathArc { x: outline.width - outline.inset - outline.radius; y: outline.height - outline.inset; radiusX: outline.radius; radiusY: outline.radius }
        PathLine { x: outline.inset + outline.radius; y: outline.height - outline.inset }
        PathArc { x: outline.inset; y: outline.height - outline.inset - outline.radius; radiusX: outline.radius; radiusY: outline.radius }
        PathLine { x: outline.inset; y: outline.inset + outline.radius }
        PathArc { x: outline.inset + outline.radius; y: outline.inset; radiusX: outline.radius; radiusY: outline.radius }
    }
}
