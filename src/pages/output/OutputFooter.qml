import QtQuick
import QtQuick.Layouts
import Tavrin.Design

// The note under a card: a symbol and a sentence in the callout style.
Item {
    id: footer
    property string symbol: ""
    property string text: ""
    width: parent ? parent.width : implicitWidth
    implicitHeight: layout.implicitHeight + 12
    RowLayout {
        id: layout
        x: 4
        y: 12
        width: parent.width - 8
        spacing: 6
        EQSymbol {
            Layout.alignment: Qt.AlignTop
            name: footer.symbol
            pointSize: 12
            color: Theme.secondary
        }
        Text {
            Layout.fillWidth: true
            text: footer.text
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font.family: Theme.fontFamily
            font.pixelSize: Theme.calloutSize
            color: Theme.secondary
        }
    }
}
