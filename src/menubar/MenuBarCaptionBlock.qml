import QtQuick
import Tavrin.Design

// A card's caption over the name it is about, the name truncated in the middle.
Column {
    id: block
    property string caption: ""
    property string name: ""
    spacing: 0
    Text {
        text: block.caption
        textFormat: Text.PlainText
        font.family: Theme.fontFamily
        font.pixelSize: 10
        font.weight: Font.DemiBold
        color: Theme.tertiary
    }
    Text {
        objectName: "cardName"
        width: block.width
        text: block.name
        textFormat: Text.PlainText
        elide: Text.ElideMiddle
        font.family: Theme.fontFamily
        font.pixelSize: 13
        font.weight: Font.DemiBold
        color: Theme.primary
    }
}
