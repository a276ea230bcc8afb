import QtQuick
import QtQuick.Shapes

// A rounded outline stroked with dashes inside the item's edge: the empty well and the
// drop highlight. Draws only; never takes pointer input.
Shape {
    id: outline
    property real radius: 8
    property real lineWidth: 1
    // Drawn and left-out lengths of each dash, in points.
    property real dash: 4
    property real gap: dash
    property color strokeColor: "black"
    enabled: false
    antialiasing: true
    readonly property real inset: lineWidth / 2
    ShapePath {
        strokeColor: outline.strokeColor
        strokeWidth: outline.lineWidth
        strokeStyle: ShapePath.DashLine
        // Flat ends: a dash is exactly as long as asked, not a line width longer.
        capStyle: ShapePath.FlatCap
        dashPattern: [outline.dash / outline.lineWidth, outline.gap / outline.lineWidth]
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
