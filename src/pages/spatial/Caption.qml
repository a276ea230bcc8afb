import QtQuick
import Tavrin.Design

// A card's explanatory line: wraps and is never cut.
Text {
    width: parent ? parent.width : implicitWidth
    textFormat: Text.PlainText
    wrapMode: Text.WordWrap
    font.family: Theme.fontFamily
    font.pixelSize: Theme.subheadlineSize
    color: Theme.secondary
}
