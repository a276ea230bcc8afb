import QtQuick
import Tavrin.Design

// What routing cannot carry out for this card, in the engine's own sentence.
Item {
    id: note
    property string text: ""
    visible: text.length > 0
    width: parent ? parent.width : implicitWidth
    implicitHeight: visible ? label.implicitHeight + 18 : 0
    Row {
        x: 12; y: 8
        width: parent.width - 24
        spacing: 6
        EQSymbol { name: "exclamationmark.triangle.fill"; pointSize: 11; color: Theme.warning; width: 12; height: 12 }
        Text {
            id: label
            objectName: "problemText"
            width: parent.width - 18
            text: note.text
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font.family: Theme.fontFamily
            font.pointSize: Theme.points(11)
            color: Theme.warning
        }
    }
}
