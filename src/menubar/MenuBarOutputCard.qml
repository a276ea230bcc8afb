import QtQuick
import Tavrin.Design
import Tavrin.MenuBar

// The output: volume, mute and balance of the active device, then the devices to switch
// to, short while collapsed.
MenuBarCard {
    id: card
    required property MenuBarViewModel viewModel
    objectName: "outputCard"
    height: column.implicitHeight
    Column {
        id: column
        width: parent.width
        MenuBarSectionHeader { width: parent.width; caption: qsTr("OUTPUT"); shortcut: card.viewModel.outputHint }
        Column {
            visible: card.viewModel.hasActiveOutput
            x: 12
            width: parent.width - 24
            spacing: 10
            bottomPadding: 10
            Row {
                width: parent.width
                spacing: 9
                EQPressButton {
                    objectName: "outputMuteButton"
                    anchors.verticalCenter: parent.verticalCenter
                    pressScale: 0.94
                    help: card.viewModel.outputMuted ? qsTr("Unmute") : qsTr("Mute")
                    Accessible.role: Accessible.Button
                    Accessible.name: help
                    onClicked: card.viewModel.toggleOutputMuted()
                    contentItem: Item {
                        implicitWidth: 16
                        implicitHeight: 20
                        EQSymbol { anchors.centerIn: parent; name: card.viewModel.outputMuted ? "speaker.slash.fill" : "speaker.wave.2.fill"; pointSize: 13; width: 13; height: 13; color: Theme.secondary }
                    }
                }
                EQLevelBar {
                    id: volumeBar
                    value: card.viewModel.volume
                    objectName: "outputVolumeBar"
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - 16 - 42 - 18
                    from: 0
                    to: 2
                    neutral: 1
                    fillsFromNeutral: false
                    boostFrom: 1
                    snap: 0
                    dimmed: card.viewModel.outputMuted
                    keyStep: 0.02
                    accessibilityLabelText: qsTr("Volume")
                    accessibilityValueText: card.viewModel.volumeAccessible
                    onMoved: v => card.viewModel.setVolume(v)
                }
                EQMono {
                    objectName: "volumePercent"
                    anchors.verticalCenter: parent.verticalCenter
                    text: card.viewModel.volumePercentText
                    size: 12
                    fixedWidth: 42
                    align: Text.AlignRight
                    color: card.viewModel.volumeBoosted ? Theme.warning : Theme.primary
                }
            }
            Row {
                width: parent.width
                spacing: 9
                Text { text: "L"; textFormat: Text.PlainText; font.family: Theme.fontFamily; font.pixelSize: 10; font.weight: Font.DemiBold; color: Theme.tertiary; anchors.verticalCenter: parent.verticalCenter }
                EQLevelBar {
                    id: balanceBar
                    value: card.viewModel.balance
                    objectName: "outputBalanceBar"
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - 36
                    from: -1
                    to: 1
                    neutral: 0
                    fillsFromNeutral: true
                    snap: 0.045
                    keyStep: 0.05
                    accessibilityLabelText: qsTr("Balance")
                    accessibilityValueText: card.viewModel.balanceAccessible
                    onMoved: v => card.viewModel.setBalance(v)
                }
                Text { text: "R"; textFormat: Text.PlainText; font.family: Theme.fontFamily; font.pixelSize: 10; font.weight: Font.DemiBold; color: Theme.tertiary; anchors.verticalCenter: parent.verticalCenter }
            }
            Row {
                visible: !card.viewModel.isEnabled
                width: parent.width
                spacing: 5
                EQSymbol { name: "power"; pointSize: 10.5; width: 10.5; height: 10.5; color: Theme.secondary; y: 2 }
                Text {
                    width: parent.width - 16
                    text: qsTr("Volume, balance, and boost apply while Tavrin is on.")
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    font.family: Theme.fontFamily
                    font.pixelSize: 11
                    color: Theme.secondary
                }
            }
        }
        EQDivider {
            visible: card.viewModel.hasActiveOutput
            x: 12
            width: parent.width - 24
            color: Theme.hairline
        }
        Column {
            x: 4
            width: parent.width - 8
            spacing: 1
            topPadding: 4
            bottomPadding: 4
            Text {
                objectName: "devicesEmpty"
                visible: card.viewModel.devicesEmpty
                width: parent.width
                height: 28
                leftPadding: 8
                verticalAlignment: Text.AlignVCenter
                text: qsTr("No output devices")
                textFormat: Text.PlainText
                font.family: Theme.fontFamily
                font.pixelSize: 12
                color: Theme.secondary
            }
            Repeater {
                model: card.viewModel.devices
                delegate: MenuBarDeviceRow { viewModel: card.viewModel }
            }
            MenuBarShowAllRow {
                objectName: "devicesShowAll"
                visible: card.viewModel.devicesShowAll
                width: parent.width
                expanded: card.viewModel.devicesExpanded
                collapsedTitle: card.viewModel.devicesShowAllTitle
                onClicked: card.viewModel.toggleExpanded("devices")
            }
        }
    }
}
