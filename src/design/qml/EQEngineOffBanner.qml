import QtQuick
import QtQuick.Layouts
import Tavrin.Design

// Shown while the engine is not running: a message and, while processing is switched
// off, a "Turn On" button that switches it on.
Item {
    id: banner
    property EngineStatus engine
    property string message: ""
    readonly property bool shown: engine !== null && !engine.running
    visible: shown
    width: parent ? parent.width : implicitWidth
    implicitHeight: shown ? row.implicitHeight + 28 : 0
    Accessible.role: Accessible.Grouping
    Accessible.name: message
    EQInsetPanel { anchors.fill: parent; cornerRadius: 12 }
    RowLayout {
        id: row
        x: 14; y: 14
        width: parent.width - 28
        spacing: 12
        EQIconTile { systemImage: "power"; tint: Theme.blue; size: 32; glyph: 16; cornerRadius: 9 }
        Text {
            Layout.fillWidth: true
            text: banner.message
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font.family: Theme.fontFamily
            font.pixelSize: Theme.bodySize
            font.weight: Font.Medium
            color: Theme.primary
        }
        EQSmallButton {
            objectName: "turnOnButton"
            visible: banner.engine !== null && !banner.engine.isEnabled
            text: qsTr("Turn On")
            help: qsTr("Turn Tavrin on")
            onClicked: banner.engine.requestEnable()
        }
    }
}
