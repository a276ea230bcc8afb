import QtQuick
import QtQuick.Layouts
import Tavrin.Design
import Tavrin.Pages.Routing

// A pair of the device's output channels: an input dot fed by sources and an output dot
// feeding monitors on each row.
EQSectionCard {
    id: card
    required property PatchWires wires
    required property string key
    required property string title
    required property var channels
    objectName: "outputCard:" + key
    radius: 12
    Text {
        x: 12; width: parent.width - 24
        topPadding: 11; bottomPadding: 9
        text: card.title
        textFormat: Text.PlainText
        font.family: Theme.fontFamily
        font.pixelSize: Theme.bodySize
        font.weight: Font.Medium
        color: Theme.primary
    }
    EQDivider { width: parent.width; opacity: 0.4 }
    Column {
        x: 12; width: parent.width - 24
        topPadding: 10; bottomPadding: 10
        spacing: 7
        Repeater {
            model: card.channels
            delegate: RowLayout {
                id: row
                required property var modelData
                width: parent.width
                height: 20
                spacing: 8
                RoutingPortDot {
                    objectName: "port:" + row.modelData.inPort
                    portKey: row.modelData.inPort
                    filled: row.modelData.inFilled
                    wires: card.wires
                }
                Text {
                    text: row.modelData.label
                    textFormat: Text.PlainText
                    font.family: Theme.fontFamily
                    font.pointSize: Theme.points(12)
                    color: Theme.secondary
                }
                Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.hairline }
                RoutingPortDot {
                    objectName: "port:" + row.modelData.outPort
                    portKey: row.modelData.outPort
                    filled: row.modelData.outFilled
                    wires: card.wires
                }
            }
        }
    }
}
