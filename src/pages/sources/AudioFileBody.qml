import QtQuick
import QtQuick.Layouts
import QtQuick.Dialogs
import Tavrin.Design
import Tavrin.Pages.Sources

// The audio file body: the file with its recent list, its format and rate, and the
// transport (play/pause, restart, seek bar, time, loop); a drop zone without a file.
Column {
    id: body
    required property AudioSourcesViewModel model
    readonly property bool engineOn: body.model.engine.running
    spacing: 10
    RowLayout {
        visible: body.model.fileDisplayName.length > 0
        width: parent.width
        spacing: 8
        EQSmallButton {
            objectName: "changeFileButton"
            text: qsTr("Change File…")
            systemImage: "folder"
            onClicked: chooser.open()
        }
        Text {
            objectName: "fileName"
            Layout.fillWidth: true
            text: body.model.fileDisplayName
            textFormat: Text.PlainText
            elide: Text.ElideMiddle
            maximumLineCount: 1
            font.family: Theme.fontFamily
            font.pixelSize: Theme.bodySize
            font.weight: Font.Medium
            color: body.model.fileMissing ? Theme.warning : Theme.primary
            TapHandler {
                enabled: body.model.canRevealFile
                acceptedButtons: Qt.RightButton
                onTapped: (point) => fileMenu.popup(point.position.x, point.position.y)
            }
            EQMenu {
                id: fileMenu
                EQMenuItem {
                    objectName: "revealFileItem"
                    text: qsTr("Show in %1").arg(PlatformWords.fileManagerTitle)
                    onTriggered: body.model.revealFile()
                }
            }
        }
        EQSmallButton {
            objectName: "recentButton"
            visible: body.model.hasOtherRecentFiles
            text: qsTr("Recent")
            systemImage: "clock.arrow.circlepath"
            help: qsTr("Switch between recently played files")
            onClicked: recentMenu.popup(0, height + 4)
            EQMenu {
                id: recentMenu
                Repeater {
                    model: body.model.recentFiles
                    delegate: EQMenuItem {
                        required property var modelData
                        text: modelData.title
                        systemImage: modelData.isCurrent ? "checkmark" : ""
                        onTriggered: body.model.openRecent(modelData.path)
                    }
                }
            }
        }
    }
    IconLine {
        objectName: "missingFile"
        visible: body.model.fileMissing
        width: parent.width
        symbol: "exclamationmark.triangle"
        text: qsTr("This file can’t be found. It may have been moved or deleted.")
        color: Theme.warning
    }
    Column {
        visible: body.model.fileDisplayName.length > 0 && !body.model.fileMissing
        width: parent.width
        spacing: 10
        Row {
            visible: body.model.formatCaption.length > 0
            spacing: 8
            Text {
                objectName: "formatCaption"
                anchors.verticalCenter: parent.verticalCenter
                text: body.model.formatCaption
                textFormat: Text.PlainText
                font.family: Theme.fontFamily
                font.pointSize: Theme.points(12)
                color: Theme.secondary
            }
            EQBadge {
                anchors.verticalCenter: parent.verticalCenter
                visible: body.model.isLossless
                text: qsTr("Lossless")
                tint: Theme.secondary
            }
        }
        IconLine {
            objectName: "nativeRate"
            visible: body.model.rateNote === AudioSourcesViewModel.NativeRate
            symbol: "checkmark.seal"
            text: body.model.nativeRateText
        }
        RowLayout {
            visible: body.model.rateNote === AudioSourcesViewModel.Resampled
            spacing: 8
            IconLine {
                objectName: "resampled"
                symbol: "arrow.left.arrow.right"
                text: body.model.resampledText
            }
            EQSmallButton {
                objectName: "runDeviceButton"
                visible: body.model.canRunDeviceAtFileRate
                text: body.model.runDeviceText
                help: qsTr("Switch the output device to the file’s native rate")
                onClicked: body.model.runDeviceAtFileRate()
            }
        }
        RowLayout {
            width: parent.width
            spacing: 10
            EQIconButton {
                objectName: "playPauseButton"
                systemImage: body.model.isPlaying ? "pause.fill" : "play.fill"
                enabled: body.engineOn
                Accessible.name: body.model.isPlaying ? qsTr("Pause") : qsTr("Play")
                onClicked: body.model.togglePlayPause()
                ToolTipArea { text: body.model.isPlaying ? qsTr("Pause") : qsTr("Play"); hovered: parent.hovered }
            }
            EQIconButton {
                objectName: "restartButton"
                systemImage: "backward.end.fill"
                enabled: body.engineOn
                Accessible.name: qsTr("Restart")
                onClicked: body.model.restart()
                ToolTipArea { text: qsTr("Restart from the beginning"); hovered: parent.hovered }
            }
            SeekBar {
                objectName: "seekBar"
                Layout.fillWidth: true
                Layout.maximumWidth: 280
                enabled: body.engineOn
                fraction: body.model.seekFraction
                onSeekRequested: (position) => body.model.seek(position)
            }
            Text {
                objectName: "timeText"
                visible: body.model.timeText.length > 0
                text: body.model.timeText
                textFormat: Text.PlainText
                font.family: Theme.fontFamily
                font.pointSize: Theme.points(12)
                color: Theme.secondary
            }
            EQIconButton {
                objectName: "loopToggle"
                systemImage: "repeat"
                active: body.model.fileLoops
                Accessible.name: qsTr("Loop at the end")
                Accessible.checkable: true
                Accessible.checked: body.model.fileLoops
                onClicked: body.model.fileLoops = !body.model.fileLoops
                ToolTipArea { text: qsTr("Loop at the end"); hovered: parent.hovered }
            }
            Item { Layout.fillWidth: true }
        }
    }
    Item {
        objectName: "dropZone"
        visible: body.model.fileDisplayName.length === 0
        width: parent.width
        implicitHeight: dropColumn.implicitHeight + 36
        DashedOutline {
            objectName: "dropZoneOutline"
            anchors.fill: parent
            radius: 8
            dash: 5
            gap: 4
            strokeColor: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.18)
        }
        Column {
            id: dropColumn
            y: 18
            width: parent.width
            spacing: 8
            EQSymbol {
                anchors.horizontalCenter: parent.horizontalCenter
                name: "arrow.down.doc"
                color: Theme.secondary
                pointSize: 22
            }
            EQSmallButton {
                objectName: "chooseFileButton"
                anchors.horizontalCenter: parent.horizontalCenter
                text: qsTr("Choose File…")
                onClicked: chooser.open()
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: qsTr("or drop an audio file here")
                textFormat: Text.PlainText
                font.family: Theme.fontFamily
                font.pixelSize: 11
                color: Theme.tertiary
            }
        }
    }
    Text {
        width: parent.width
        text: qsTr("The file plays through your EQ and effects to the output device (a repeatable way to A/B your sound).")
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        font.family: Theme.fontFamily
        font.pointSize: Theme.points(12)
        color: Theme.secondary
    }
    EQFileDialog {
        id: chooser
        title: qsTr("Choose File")
        fileMode: FileDialog.OpenFile
        nameFilters: [qsTr("Audio files (*.wav *.aif *.aiff *.flac *.mp3 *.m4a *.aac *.ogg *.opus *.caf *.WAV *.FLAC *.MP3)")]
        onAccepted: body.model.chooseFile(selectedFile)
    }
}
