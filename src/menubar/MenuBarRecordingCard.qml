import QtQuick
import Tavrin.Design
import Tavrin.MenuBar

// The running recording: its file, time, level and clip warning, and the button that
// finishes it and shows the file.
MenuBarTintedCard {
    id: card
    required property MenuBarViewModel viewModel
    objectName: "recordingCard"
    tint: Theme.red
    height: column.implicitHeight + 20
    Column {
        id: column
        x: 12
        y: 10
        width: parent.width - 24
        spacing: 8
        Item {
            width: parent.width
            height: names.implicitHeight
            EQSymbol {
                x: 2
                anchors.verticalCenter: parent.verticalCenter
                name: "record.circle.fill"
                pointSize: 14
                width: 14
                height: 14
                color: Theme.red
                Accessible.ignored: true
            }
            MenuBarCaptionBlock {
                id: names
                x: 27
                width: parent.width - x - elapsed.implicitWidth - 6
                caption: qsTr("RECORDING")
                name: card.viewModel.recordingFileName
            }
            Text {
                id: elapsed
                objectName: "elapsedText"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                text: card.viewModel.elapsedText
                textFormat: Text.PlainText
                font.family: Theme.fontFamily
                font.pixelSize: 12
                font.weight: Font.DemiBold
                color: Theme.secondary
                Accessible.name: card.viewModel.elapsedAccessible
            }
        }
        Column {
            width: parent.width
            spacing: 5
            Rectangle {
                objectName: "levelTrack"
                width: parent.width
                height: 4
                radius: 2
                color: Theme.subtleFill
                Accessible.role: Accessible.ProgressBar
                Accessible.name: card.viewModel.levelAccessible
                Rectangle {
                    objectName: "levelFill"
                    height: parent.height
                    radius: 2
                    width: Math.max(2, parent.width * card.viewModel.levelFraction)
                    color: Qt.rgba(Theme.red.r, Theme.red.g, Theme.red.b, 0.85)
                }
            }
            Row {
                visible: card.viewModel.clippedText.length > 0
                spacing: 5
                EQSymbol { name: "exclamationmark.triangle.fill"; pointSize: 10.5; width: 10.5; height: 10.5; color: Theme.warning; anchors.verticalCenter: parent.verticalCenter }
                Text {
                    objectName: "clippedText"
                    text: card.viewModel.clippedText
                    textFormat: Text.PlainText
                    font.family: Theme.fontFamily
                    font.pixelSize: 11
                    color: Theme.warning
                }
            }
        }
        MenuBarBevelButton {
            objectName: "stopRecordingButton"
            title: qsTr("Stop and Show in %1").arg(PlatformWords.fileManagerTitle)
            help: qsTr("Finish the file and show it in the %1").arg(PlatformWords.fileManager)
            onClicked: card.viewModel.stopRecordingAndReveal()
        }
    }
}
