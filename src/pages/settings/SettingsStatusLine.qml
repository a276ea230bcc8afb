import QtQuick
import QtQuick.Layouts
import Tavrin.Design

// A status sentence with its symbol, in the colour the model names.
Item {
    id: status
    property var line: ({})
    property real fontSize: 11.5
    readonly property color toneColor: {
        switch (line.tone) {
        // Text in a tone is the tone's readable shade: 4.5:1 on the page.
        case "green": return Theme.readable(Theme.green)
        case "orange": return Theme.readable(Theme.orange)
        case "red": return Theme.readable(Theme.red)
        case "accent": return Theme.readable(Theme.accent)
        default: return Theme.secondary
        }
    }
    visible: line.text !== undefined && line.text.length > 0
    width: parent ? parent.width : implicitWidth
    implicitHeight: visible ? layout.implicitHeight + 16 : 0
    Accessible.role: Accessible.StaticText
    Accessible.name: line.text !== undefined ? line.text : ""
    RowLayout {
        id: layout
        x: 16; y: 8
        width: parent.width - 32
        spacing: 6
        EQSymbol {
            Layout.alignment: Qt.AlignTop
            name: status.line.symbol !== undefined ? status.line.symbol : ""
            pointSize: status.fontSize
            color: status.toneColor
        }
        Text {
            objectName: "statusText"
            Layout.fillWidth: true
            text: status.line.text !== undefined ? status.line.text : ""
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font.family: Theme.fontFamily
            font.pointSize: Theme.points(status.fontSize)
            color: status.toneColor
        }
    }
}
