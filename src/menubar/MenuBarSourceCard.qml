import QtQuick
import Tavrin.Design
import Tavrin.MenuBar

// The audio source the engine plays instead of the system's sound, with play and pause
// for a file and the way back to system audio.
MenuBarTintedCard {
    id: card
    required property MenuBarViewModel viewModel
    objectName: "sourceCard"
    tint: Theme.orange
    height: column.implicitHeight + 20
    // The player's state is polled, not observed: every half second while a file shows.
    Timer {
        interval: 500
        repeat: true
        running: card.visible && card.viewModel.sourceIsFile
        onTriggered: card.viewModel.refreshFileTransport()
    }
    Column {
        id: column
        x: 12
        y: 10
        width: parent.width - 24
        spacing: 8
        Item {
            width: parent.width
            height: Math.max(names.implicitHeight, 22)
            EQSymbol {
                x: 2
                anchors.verticalCenter: parent.verticalCenter
                name: card.viewModel.sourceIsFile ? "waveform" : "mic"
                pointSize: 14
                width: 14
                height: 14
                color: Theme.warning
                Accessible.ignored: true
            }
            MenuBarCaptionBlock {
                id: names
                x: 27
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - x - (playButton.visible ? playButton.width + 6 : 0)
                caption: qsTr("AUDIO SOURCE")
                name: card.viewModel.sourceTitle
            }
            EQPressButton {
                id: playButton
                objectName: "playButton"
                visible: card.viewModel.sourceIsFile
                enabled: card.viewModel.canTogglePlayback
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                pressScale: 0.94
                help: card.viewModel.filePlaying ? qsTr("Pause") : qsTr("Play")
                Accessible.role: Accessible.Button
                Accessible.name: help
                opacity: enabled ? 1 : 0.45
                onClicked: card.viewModel.toggleFilePlayback()
                contentItem: Rectangle {
                    implicitWidth: 22
                    implicitHeight: 22
                    radius: 6
                    color: Theme.controlBackground
                    border.width: 0.5
                    border.color: Theme.hairline
                    EQSymbol { anchors.centerIn: parent; name: card.viewModel.filePlaying ? "pause.fill" : "play.fill"; pointSize: 12; width: 12; height: 12; color: Theme.primary }
                }
            }
        }
        Text {
            visible: text.length > 0
            width: parent.width
            text: card.viewModel.sourceStatus
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font.family: Theme.fontFamily
            font.pixelSize: 11
            color: Theme.secondary
        }
        MenuBarBevelButton {
            objectName: "backToSystemButton"
            title: qsTr("Back to system audio")
            help: qsTr("Stop this source and process system audio again")
            onClicked: card.viewModel.backToSystemAudio()
        }
    }
}
