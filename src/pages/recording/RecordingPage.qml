import QtQuick
import QtQuick.Layouts
import QtQuick.Dialogs
import Tavrin.Design
import Tavrin.Pages.Output
import Tavrin.Pages.Recording

// Recording: start and stop a quick recording of what the engine plays, watch the
// running file, choose the format and folder, reach the recent files. Layout only; the
// view model decides every text, state and command.
Item {
    id: page
    required property RecordingViewModel viewModel

    Component.onCompleted: page.viewModel.pageShown()

    // The running card's clock: the level four times a second, the progress line twice.
    Timer {
        interval: 250
        repeat: true
        running: page.viewModel.isRecording
        onTriggered: page.viewModel.tick()
    }

    component Hint: Row {
        id: hint
        property string systemImage: ""
        property string text: ""
        // Bound by the page's column: a wide window centres a narrower column than the pane.
        property real textWidth: parent ? parent.width - 38 : 400
        x: 4
        spacing: 6
        EQSymbol {
            anchors.verticalCenter: parent.verticalCenter
            name: hint.systemImage
            pointSize: 12
            color: Theme.secondary
        }
        Text {
            width: Math.min(implicitWidth, hint.textWidth)
            text: hint.text
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font.family: Theme.fontFamily
            font.pointSize: Theme.points(Theme.calloutSize)
            color: Theme.secondary
        }
    }

    EQPane {
        id: pane
        anchors.fill: parent

        EQPaneTitle {
            width: parent.width
            title: qsTr("Recording")
            subtitle: qsTr("Record what Tavrin is playing, exactly as your output hears it.")
            EQBadge {
                objectName: "recBadge"
                visible: page.viewModel.isRecording
                text: qsTr("REC")
                tint: Theme.red
                help: qsTr("A recording is running")
                Accessible.name: qsTr("Recording in progress")
            }
            EQEngineStateBadge {
                visible: !page.viewModel.isRecording
                engine: page.viewModel.engine
            }
        }

        // Ready card.
        EQSectionCard {
            objectName: "readyCard"
            visible: !page.viewModel.isRecording
            width: parent.width
            radius: 12
            RowLayout {
                x: 16
                width: parent.width - 32
                height: Math.max(48, readyTexts.implicitHeight) + 32
                spacing: 16
                RecordButton {
                    objectName: "recordButton"
                    recording: false
                    ready: page.viewModel.isReady
                    enabled: page.viewModel.canToggle
                    label: page.viewModel.recordLabel
                    help: page.viewModel.recordHelp
                    onClicked: page.viewModel.toggleRecording()
                }
                Column {
                    id: readyTexts
                    Layout.fillWidth: true
                    Layout.minimumWidth: 80
                    spacing: 3
                    Text {
                        objectName: "statusTitle"
                        text: page.viewModel.statusTitle
                        textFormat: Text.PlainText
                        font.family: Theme.fontFamily
                        font.pointSize: Theme.points(Theme.headlineSize)
                        font.weight: Font.DemiBold
                        color: Theme.primary
                    }
                    Text {
                        objectName: "statusDetail"
                        width: parent.width
                        text: page.viewModel.statusDetail
                        textFormat: Text.PlainText
                        wrapMode: Text.WordWrap
                        font.family: Theme.fontFamily
                        font.pointSize: Theme.points(Theme.subheadlineSize)
                        color: Theme.secondary
                    }
                    Row {
                        visible: page.viewModel.nextRecordingLine.length > 0
                        topPadding: 2
                        spacing: 4
                        Accessible.role: Accessible.StaticText
                        Accessible.name: page.viewModel.nextRecordingLabel
                        EQSymbol {
                            anchors.verticalCenter: parent.verticalCenter
                            name: "arrow.down.doc"
                            pointSize: 10
                            color: Theme.tertiary
                            Accessible.ignored: true
                        }
                        Text {
                            objectName: "nextRecording"
                            width: Math.min(implicitWidth, readyTexts.width - 16)
                            text: page.viewModel.nextRecordingLine
                            textFormat: Text.PlainText
                            elide: Text.ElideMiddle
                            font.family: Theme.fontFamily
                            font.pointSize: Theme.points(Theme.subheadlineSize)
                            color: Theme.tertiary
                        }
                    }
                }
                EQSmallButton {
                    objectName: "recordToButton"
                    visible: page.viewModel.isReady
                    text: qsTr("Record to…")
                    help: qsTr("Pick a place and a format for this one recording")
                    onClicked: {
                        if (!page.viewModel.openRecordTo())
                            recordToDialog.open()
                    }
                }
                EQSmallButton {
                    objectName: "turnOnButton"
                    visible: page.viewModel.showsTurnOn
                    prominent: true
                    text: qsTr("Turn On")
                    help: qsTr("Start processing system audio")
                    onClicked: page.viewModel.turnOn()
                }
            }
        }

        // Recording card.
        Rectangle {
            objectName: "recordingCard"
            visible: page.viewModel.isRecording
            width: parent.width
            height: recordingColumn.implicitHeight + 32
            radius: 12
            color: Qt.rgba(Theme.red.r, Theme.red.g, Theme.red.b, 0.07)
            border.width: 0.5
            border.color: Qt.rgba(Theme.red.r, Theme.red.g, Theme.red.b, 0.28)
            Column {
                id: recordingColumn
                x: 16
                y: 16
                width: parent.width - 32
                spacing: 14
                RowLayout {
                    width: parent.width
                    spacing: 16
                    RecordButton {
                        objectName: "stopButton"
                        recording: true
                        label: page.viewModel.recordLabel
                        help: page.viewModel.recordHelp
                        onClicked: page.viewModel.toggleRecording()
                    }
                    Column {
                        Layout.fillWidth: true
                        Layout.minimumWidth: 80
                        spacing: 2
                        Text {
                            objectName: "fileName"
                            width: parent.width
                            text: page.viewModel.fileName
                            textFormat: Text.PlainText
                            elide: Text.ElideMiddle
                            font.family: Theme.fontFamily
                            font.pointSize: Theme.points(Theme.bodySize)
                            font.weight: Font.Medium
                            color: Theme.primary
                        }
                        Row {
                            spacing: 10
                            Text {
                                id: elapsed
                                objectName: "elapsed"
                                text: page.viewModel.elapsedText
                                textFormat: Text.PlainText
                                font.family: Theme.monoFamily
                                font.pointSize: Theme.points(30)
                                font.weight: Font.DemiBold
                                color: Theme.red
                                Accessible.role: Accessible.StaticText
                                Accessible.name: qsTr("Recorded")
                                Accessible.description: page.viewModel.elapsedValue
                            }
                            Text {
                                objectName: "liveDetail"
                                anchors.baseline: elapsed.baseline
                                text: page.viewModel.liveDetail
                                textFormat: Text.PlainText
                                font.family: Theme.fontFamily
                                font.pointSize: Theme.points(Theme.subheadlineSize)
                                color: Theme.secondary
                            }
                        }
                    }
                }
                Column {
                    width: parent.width
                    spacing: 6
                    Item {
                        objectName: "levelBar"
                        width: parent.width
                        height: 6
                        Accessible.role: Accessible.ProgressBar
                        Accessible.name: qsTr("Recording level")
                        Accessible.description: page.viewModel.levelValue
                        Rectangle {
                            anchors.fill: parent
                            radius: 3
                            color: Theme.faintFill
                        }
                        Rectangle {
                            width: Math.max(2, parent.width * page.viewModel.level)
                            height: parent.height
                            radius: 3
                            color: Qt.rgba(Theme.red.r, Theme.red.g, Theme.red.b, 0.85)
                        }
                    }
                    Row {
                        visible: page.viewModel.clippedText.length > 0
                        spacing: 6
                        EQSymbol {
                            anchors.verticalCenter: parent.verticalCenter
                            name: "exclamationmark.triangle.fill"
                            pointSize: 12
                            color: Theme.warning
                        }
                        Text {
                            objectName: "clipped"
                            text: page.viewModel.clippedText
                            textFormat: Text.PlainText
                            font.family: Theme.fontFamily
                            font.pointSize: Theme.points(Theme.subheadlineSize)
                            color: Theme.warning
                        }
                    }
                }
            }
        }
        Item { width: 1; height: 12; visible: page.viewModel.isRecording }
        Hint {
            visible: page.viewModel.isRecording
            systemImage: "stop.circle"
            text: qsTr("Stop finishes the file and shows it in the %1.").arg(PlatformWords.fileManager)
        }

        // A start or a file that failed, in the engine's own words.
        Item { width: 1; height: 12; visible: page.viewModel.failure.length > 0 }
        Row {
            id: failureRow
            visible: page.viewModel.failure.length > 0
            x: 4
            spacing: 6
            EQSymbol {
                anchors.verticalCenter: parent.verticalCenter
                name: "exclamationmark.triangle"
                pointSize: 12
                color: Theme.warning
            }
            Text {
                objectName: "failure"
                width: failureRow.parent ? failureRow.parent.width - 38 : 0
                text: page.viewModel.failure
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                font.family: Theme.fontFamily
                font.pointSize: Theme.points(Theme.subheadlineSize)
                color: Theme.warning
            }
        }

        Item { width: 1; height: 24 }
        EQGroupLabel { width: parent.width; text: qsTr("Levels") }
        EQSectionCard {
            width: parent.width
            radius: 12
            OutputMetersCard {
                objectName: "levelsCard"
                width: parent.width
                model: page.viewModel.meters
            }
        }
        Item { width: 1; height: 12 }
        Hint {
            systemImage: "waveform"
            text: qsTr("These are the post-limiter levels: sample for sample, what lands in the file.")
        }

        Item { width: 1; height: 24 }
        EQGroupLabel { width: parent.width; text: qsTr("Recording settings") }
        EQSectionCard {
            width: parent.width
            radius: 12
            RecordingRow {
                systemImage: "music.note"
                title: qsTr("Format")
                caption: page.viewModel.formatCaption
                captionWraps: true
                EQPopUpButton {
                    objectName: "formatPicker"
                    titles: page.viewModel.formatNames
                    currentIndex: page.viewModel.formatIndex
                    label: qsTr("Recording format")
                    onActivated: (index) => page.viewModel.chooseFormat(index)
                }
            }
            EQDivider { width: parent.width }
            RecordingRow {
                systemImage: "folder"
                title: qsTr("Save to")
                caption: page.viewModel.destinationPath
                EQSmallButton {
                    objectName: "resetFolderButton"
                    visible: page.viewModel.showsReset
                    text: qsTr("Reset")
                    help: qsTr("Back to Music/Tavrin Recordings")
                    onClicked: page.viewModel.resetDestination()
                }
                EQSmallButton {
                    objectName: "changeFolderButton"
                    text: qsTr("Change…")
                    help: qsTr("Pick the folder quick recordings land in")
                    onClicked: folderDialog.open()
                }
            }
        }

        Item { width: 1; height: 24 }
        EQGroupLabel {
            width: parent.width
            text: qsTr("Recent recordings")
            EQCountBadge {
                objectName: "recentCount"
                visible: page.viewModel.recentCount > 0
                text: String(page.viewModel.recentCount)
            }
        }
        EQSectionCard {
            objectName: "recentCard"
            width: parent.width
            radius: 12
            EQEmptyState {
                objectName: "recentEmpty"
                visible: page.viewModel.recentCount === 0
                systemImage: "waveform"
                title: qsTr("No recordings yet")
                blurb: page.viewModel.emptyBlurb
            }
            Repeater {
                model: page.viewModel.recent
                delegate: Column {
                    id: entry
                    required property int index
                    required property string fileName
                    required property string detail
                    width: parent ? parent.width : 0
                    EQDivider { visible: entry.index > 0; width: parent.width }
                    RecordingRow {
                        objectName: "recentRow" + entry.index
                        verticalInset: 11
                        systemImage: "waveform"
                        title: entry.fileName
                        titleIsOutside: true
                        caption: entry.detail
                        EQIconButton {
                            objectName: "playButton"
                            anchors.verticalCenter: parent.verticalCenter
                            systemImage: "play.fill"
                            tint: Theme.secondary
                            help: qsTr("Play in your default audio app")
                            onClicked: page.viewModel.play(entry.index)
                        }
                        EQSmallButton {
                            objectName: "revealButton"
                            text: qsTr("Show in %1").arg(PlatformWords.fileManagerTitle)
                            onClicked: page.viewModel.reveal(entry.index)
                        }
                    }
                }
            }
        }
    }

    FolderDialog {
        // The desktop's dialog where it looks as Tavrin does, else Qt's own, which follows the theme.
        options: Theme.platformDialogsMatch ? 0 : FolderDialog.DontUseNativeDialog // qmllint disable
        id: folderDialog
        title: qsTr("Choose")
        currentFolder: "file://" + page.viewModel.destinationPath
        acceptLabel: qsTr("Choose")
        onAccepted: page.viewModel.setDestinationFolder(selectedFolder)
    }
    EQFileDialog {
        id: recordToDialog
        objectName: "recordToDialog"
        fileMode: FileDialog.SaveFile
        acceptLabel: qsTr("Save")
        nameFilters: page.viewModel.saveFilters
        onAccepted: page.viewModel.recordTo(selectedFile, selectedNameFilter.index)
    }
}
