import QtQuick
import QtQuick.Controls as C
import QtQuick.Layouts
import Tavrin.Design
import Tavrin.Pages.Routing

// One source of the shown device: header, one port per channel, options behind a
// disclosure. Every value comes from the row; every gesture is a view model command.
EQSectionCard {
    id: card
    required property RoutingViewModel viewModel
    required property PatchWires wires
    required property string key
    required property string name
    required property string symbol
    required property string tint
    required property bool active
    required property bool isOn
    required property bool muted
    required property real volume
    required property string volumeText
    required property real bass
    required property real mids
    required property real treble
    required property bool flat
    required property var channels
    required property string note
    required property string warning
    required property bool showsLevel
    required property int channelChoices
    required property int channelCount
    required property string problem
    signal portClicked(Item port, string portKey)
    required property bool expanded
    RoutingTint { id: tints }
    objectName: "sourceCard:" + key
    radius: 12

    RowLayout {
        x: 12; width: parent.width - 24
        height: 46
        spacing: 10
        EQIconTile { systemImage: card.symbol; tint: tints.of(card.tint); size: 26; glyph: 13 }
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
        Rectangle { visible: card.active; implicitWidth: 6; implicitHeight: 6; radius: 3; color: Theme.green }
        EQSwitch {
            objectName: "sourceSwitch"
            text: qsTr("On")
            checked: card.isOn
            onToggled: card.viewModel.setSourceEnabled(card.key, checked)
        }
        EQIconButton {
            objectName: "removeSourceButton"
            systemImage: "xmark"
            help: qsTr("Remove source")
            onClicked: card.viewModel.removeSource(card.key)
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
                id: channelRow
                required property var modelData
                width: parent.width
                spacing: 8
                Text {
                    Layout.preferredWidth: 40
                    text: channelRow.modelData.label
                    textFormat: Text.PlainText
                    font.family: Theme.fontFamily
                    font.pointSize: Theme.points(12)
                    color: Theme.secondary
                }
                Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.hairline }
                RoutingPortButton {
                    objectName: "port:" + channelRow.modelData.port
                    portKey: channelRow.modelData.port
                    filled: channelRow.modelData.filled
                    wires: card.wires
                    help: qsTr("Route this channel to output channels")
                    onClicked: card.portClicked(this, channelRow.modelData.port)
                }
            }
        }
    }
    EQDivider { width: parent.width; opacity: 0.4 }
    Column {
        x: 12; width: parent.width - 24
        topPadding: 10; bottomPadding: 10
        spacing: 8
        RoutingDisclosure {
            objectName: "sourceOptions"
            width: parent.width
            expanded: card.expanded
            onClicked: card.viewModel.setCardExpanded(card.key, !card.expanded)
        }
        RoutingLevelRow {
            visible: card.expanded && card.showsLevel
            width: parent.width
            muted: card.muted
            volume: card.volume
            volumeText: card.volumeText
            onToggleMute: card.viewModel.toggleSourceMute(card.key)
            onVolumeMoved: value => card.viewModel.setSourceVolume(card.key, value)
        }
        Flow {
            visible: card.expanded && card.showsLevel
            width: parent.width
            spacing: 8
            Repeater {
                model: [
                    { label: qsTr("B"), title: qsTr("bass"), band: 0 },
                    { label: qsTr("M"), title: qsTr("mids"), band: 1 },
                    { label: qsTr("T"), title: qsTr("treble"), band: 2 }
                ]
                delegate: Row {
                    id: bandControl
                    required property var modelData
                    spacing: 4
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: bandControl.modelData.label
                        font.family: Theme.fontFamily
                        font.pointSize: Theme.points(10)
                        font.weight: Font.DemiBold
                        color: Theme.secondary
                    }
                    EQLevelBar {
                        id: bandBar
                        anchors.verticalCenter: parent.verticalCenter
                        width: 52
                        from: -24; to: 24; neutral: 0
                        fillsFromNeutral: true
                        snap: 0.25; keyStep: 0.5; compact: true
                        enabled: !card.muted
                        dimmed: card.muted
                        value: [card.bass, card.mids, card.treble][bandControl.modelData.band]
                        accessibilityLabelText: card.name + " " + bandControl.modelData.title
                        onMoved: v => card.viewModel.setSourceTone(card.key, bandControl.modelData.band, v)
                    }
                }
            }
            EQSmallButton {
                text: qsTr("Flat")
                enabled: !card.flat
                onClicked: card.viewModel.flattenSource(card.key)
            }
        }
        RowLayout {
            visible: card.expanded && card.channelChoices > 0
            width: parent.width
            spacing: 8
            Text {
                text: qsTr("Channels")
                font.family: Theme.fontFamily
                font.pointSize: Theme.points(12)
                color: Theme.secondary
            }
            Item { Layout.fillWidth: true }
            EQSmallButton {
                id: channelsButton
                text: card.channelCount
                help: qsTr("How many of this input's channels feed the device (each gets its own routing port)")
                onClicked: channelsMenu.open()
                EQMenu {
                    id: channelsMenu
                    Repeater {
                        model: card.channelChoices
                        delegate: EQMenuItem {
                            required property int index
                            text: index + 1
                            onTriggered: card.viewModel.setSourceChannelCount(card.key, index + 1)
                        }
                    }
                }
            }
        }
        Text {
            visible: card.expanded && card.note.length > 0
            width: parent.width
            text: card.note
            wrapMode: Text.WordWrap
            font.family: Theme.fontFamily
            font.pointSize: Theme.points(11)
            color: Theme.tertiary
        }
        Text {
            visible: card.expanded && card.warning.length > 0
            width: parent.width
            text: card.warning
            wrapMode: Text.WordWrap
            font.family: Theme.fontFamily
            font.pointSize: Theme.points(11)
            color: Theme.warning
        }
    }
    RoutingProblemNote { text: card.problem }
}
