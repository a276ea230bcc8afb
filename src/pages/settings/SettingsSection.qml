import QtQuick
import Tavrin.Design

// One group of the settings form: an optional header, the rows on a card and an
// optional footer under it.
Column {
    id: section
    property string header: ""
    property string footer: ""
    default property alias rows: card.content
    width: parent ? parent.width : implicitWidth
    spacing: 6
    bottomPadding: 18
    EQGroupLabel { visible: section.header.length > 0; text: section.header }
    EQSectionCard { id: card }
    Text {
        visible: section.footer.length > 0
        x: 4
        width: parent.width - 8
        text: section.footer
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        font.family: Theme.fontFamily
        font.pointSize: Theme.points(11)
        color: Theme.secondary
    }
}
