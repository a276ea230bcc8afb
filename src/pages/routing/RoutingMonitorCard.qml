import QtQuick
import QtQuick.Layouts
import Tavrin.Design
import Tavrin.Pages.Routing

// One monitor output of the shown device: two channel ports, level and its equalizer's
// summary behind the options.
EQSectionCard {
    id: card
    required property RoutingViewModel viewModel
    required property PatchWires wires
    required property string key
    required property string name
    required property string symbol
    required property bool isOn
    required property bool muted
    required property real volume
    required property string volumeText
    required property var channels
    required property string eqSummary
    required property bool eqEffective
    required property string problem
    signal portClicked(Item port, string portKey)
    signal editEQ(Item button)
    required property bool expanded
    objectName: "monitorCard:" + key
    radius: 12
    RowLayout {
        x: 12; width: parent.width - 24
        height: 46
        spacing: 10
        EQIconTile { systemImage: card.symbol; tint: Theme.teal; size: 26; glyph: 13 }
        Text {
            Layout.fillWidth: true
            text: card.name
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.family: Theme.fontFamily
            font.pixelSize: Theme.bodySize
            font.weight: Font.Medium
            color: Theme.primary
        }
        EQSwitch {
            objectName: "monitorSwitch"
            text: qsTr("On")
            checked: card.isOn
            onToggled: card.viewModel.setMonitorEnabled(card.key, checked)
        }
        EQIconButton {
            objectName: "removeMonitorButton"
            systemImage: "xmark"
            help: qsTr("Remove monitor")
            onClicked: card.viewModel.removeMonitor(card.key)
        }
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
                spacing: 8
                RoutingPortButton {
                    objectName: "port:" + row.modelData.port
                    portKey: row.modelData.port
                    filled: row.modelData.filled
                    wires: card.wires
                    help: qsTr("Choose which output channels feed this monitor channel")
                    onClicked: card.portClicked(this, row.modelData.port)
                }
                Text {
                    text: row.modelData.label
                    textFormat: Text.PlainText
                    font.family: Theme.fontFamily
                    font.pointSize: Theme.points(12)
                    color: Theme.secondary
                }
                Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.hairline }
            }
        }
    }
    EQDivider { width: parent.width; opacity: 0.4 }
    Column {
        x: 12; width: parent.width - 24
        topPadding: 10; bottomPadding: 10
        spacing: 8
        RoutingDisclosure {
            objectName: "monitorOptions"
            width: parent.width
            expanded: card.expanded
            onClicked: card.viewModel.setCardExpanded(card.key, !card.expanded)
        }
        RoutingLevelRow {
            visible: card.expanded
            width: parent.width
            muted: card.muted
            volume: card.volume
            volumeText: card.volumeText
            onToggleMute: card.viewModel.toggleMonitorMute(card.key)
            onVolumeMoved: value => card.viewModel.setMonitorVolume(card.key, value)
        }
        RowLayout {
            visible: card.expanded
            width: parent.width
            spacing: 8
            Accessible.role: Accessible.Grouping
            Accessible.name: qsTr("Monitor equalizer")
            Accessible.description: card.eqSummary
            EQSymbol { name: "slider.horizontal.3"; pointSize: 12; color: card.eqEffective ? Theme.accent : Theme.secondary }
            Text { text: qsTr("EQ"); font.family: Theme.fontFamily; font.pointSize: Theme.points(12); color: Theme.primary }
            Text { objectName: "monitorEQSummary"; text: card.eqSummary; font.family: Theme.fontFamily; font.pointSize: Theme.points(11); color: Theme.secondary }
            Item { Layout.fillWidth: true; Layout.minimumWidth: 4 }
            EQSmallButton {
                id: editEQButton
                objectName: "editMonitorEQButton"
                text: qsTr("Edit…")
                onClicked: card.editEQ(editEQButton)
            }
        }
    }
    RoutingProblemNote { text: card.problem }
}
