import QtQuick
import Tavrin.Design

// A card: its content stacked in a column on the card surface. Full-bleed headers and
// dividers span the card's width.
Item {
    id: card
    property real radius: 12
    default property alias content: column.data
    width: parent ? parent.width : implicitWidth
    implicitHeight: column.implicitHeight
    EQSurface {
        anchors.fill: parent
        anchors.margins: -margin
        kind: EQSurface.Card
        radius: card.radius
    }
    Column {
        id: column
        width: parent.width
        spacing: 0
    }
}
