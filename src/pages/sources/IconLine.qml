import QtQuick
import QtQuick.Layouts
import Tavrin.Design

// A label with its symbol in front, wrapping as far as its text needs.
RowLayout {
    id: line
    property string symbol: ""
    property string text: ""
    property color color: Theme.secondary
    spacing: 6
    EQSymbol {
        Layout.alignment: Qt.AlignTop
        name: line.symbol
        color: line.color
        pointSize: 12
    }
    Text {
        Layout.fillWidth: true
        text: line.text
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        font.family: Theme.fontFamily
        font.pixelSize: Theme.calloutSize
        color: line.color
    }
}
