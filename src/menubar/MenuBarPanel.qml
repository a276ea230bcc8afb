import QtQuick
import Tavrin.Design
import Tavrin.MenuBar

// The tray panel's content, 320 pt wide: header, switch card, the engine's failure, the
// audio source, app mixer, recording, output and presets sections, the action rows and
// the footer. Every value comes from the view model; every gesture is one of its calls.
Rectangle {
    id: panel
    required property MenuBarViewModel viewModel
    readonly property MenuBarViewModel vm: viewModel
    signal dismissRequested()
    implicitWidth: 320
    implicitHeight: content.implicitHeight + 24
    width: implicitWidth
    color: Theme.windowBackground

    function act(run) {
        run()
        panel.dismissRequested()
    }

    // The panel's own key equivalents, live while it is the active window (the global
    // hotkeys are another matter).
    Shortcut {
        objectName: "masterShortcut"
        sequence: "Shift+Ctrl+E"
        onActivated: panel.vm.setEnabled(!panel.vm.isEnabled)
    }
    Shortcut {
        sequence: "Ctrl+,"
        onActivated: panel.act(() => panel.vm.openSettings())
    }
    Shortcut {
        sequence: "Ctrl+O"
        onActivated: panel.act(() => panel.vm.openMainWindow())
    }
    Shortcut {
        sequence: "Ctrl+Q"
        onActivated: panel.vm.quit()
    }

    Timer {
        // The running recording's time and level are polled, not observed.
        interval: 250
        repeat: true
        running: panel.vm.isRecording && panel.visible
        triggeredOnStart: true
        onTriggered: panel.vm.refreshLive()
    }

    Column {
        id: content
        x: 12
        y: 12
        width: 296
        spacing: 10

        // Header.
        Item {
            width: parent.width
            height: 24
            Row {
                x: 2
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                EQBrandMark { objectName: "brandMark"; size: 20; on: panel.vm.isProcessing; anchors.verticalCenter: parent.verticalCenter }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Tavrin"
                    textFormat: Text.PlainText
                    font.family: Theme.fontFamily
                    font.pixelSize: 13
                    font.weight: Font.Bold
                    color: Theme.primary
                }
            }
            Rectangle {
                id: pill
                objectName: "statusPill"
                readonly property color tone: panel.vm.pillTone === "orange" ? Theme.orange
                                            : panel.vm.pillTone === "green" ? Theme.green
                                            : panel.vm.pillTone === "red" ? Theme.red : Theme.secondary
                anchors.right: parent.right
                anchors.rightMargin: 2
                anchors.verticalCenter: parent.verticalCenter
                width: pillRow.implicitWidth + 16
                height: pillRow.implicitHeight + 6
                radius: height / 2
                color: Qt.rgba(tone.r, tone.g, tone.b, 0.10)
                Accessible.role: Accessible.StaticText
                Accessible.name: panel.vm.pillText
                Row {
                    id: pillRow
                    anchors.centerIn: parent
                    spacing: 4
                    Rectangle { width: 6; height: 6; radius: 3; color: pill.tone; anchors.verticalCenter: parent.verticalCenter }
                    Text {
                        objectName: "pillText"
                        text: panel.vm.pillText
                        textFormat: Text.PlainText
                        font.family: Theme.fontFamily
                        font.pixelSize: 11
                        font.weight: Font.DemiBold
                        // Over its own wash, as a badge's text.
                        color: Theme.readable(pill.tone, 6.5)
                    }
                }
            }
        }

        // Switch card.
        MenuBarCard {
            width: parent.width
            height: switches.implicitHeight
            Column {
                id: switches
                width: parent.width
                MenuBarSwitchRow {
                    objectName: "masterRow"
                    width: parent.width
                    verticalInset: 10
                    systemImage: "power"
                    symbolSize: 17
                    title: "Tavrin"
                    titleBold: true
                    subtitle: panel.vm.masterSubtitle
                    wraps: false
                    shortcut: panel.vm.masterHint
                    checked: panel.vm.isEnabled
                    help: qsTr("Master on/off: bypass all processing")
                    onToggled: on => panel.vm.setEnabled(on)
                }
                MenuBarSeparator { width: parent.width }
                MenuBarSwitchRow {
                    objectName: "compareRow"
                    width: parent.width
                    systemImage: "arrow.left.arrow.right"
                    onTint: Theme.orange
                    title: qsTr("Compare")
                    subtitle: panel.vm.compareSubtitle
                    shortcut: panel.vm.compareHint
                    checked: panel.vm.isComparing
                    enabled: panel.vm.isEnabled
                    help: qsTr("Compare with the original, untouched sound: level-matched, settings stay put")
                    onToggled: on => panel.vm.setComparing(on)
                }
                MenuBarSeparator { width: parent.width }
                MenuBarSwitchRow {
                    objectName: "eqRow"
                    width: parent.width
                    systemImage: "slider.vertical.3"
                    title: qsTr("Equalizer")
                    subtitle: panel.vm.eqSubtitle
                    shortcut: panel.vm.eqHint
                    checked: panel.vm.eqOn
                    help: qsTr("Bypass the equalizer only. Spatial, Convolution, volume and the rest keep running.")
                    onToggled: on => panel.vm.setEQOn(on)
                }
            }
        }

        // Engine failure.
        Row {
            objectName: "engineFailure"
            visible: panel.vm.engineFailure.length > 0
            width: parent.width
            spacing: 6
            Accessible.role: Accessible.StaticText
            Accessible.name: qsTr("Tavrin engine problem: %1").arg(panel.vm.engineFailure)
            EQSymbol { name: "exclamationmark.triangle.fill"; pointSize: 11; width: 11; height: 11; color: Theme.warning; y: 2 }
            Text {
                width: parent.width - 17
                text: panel.vm.engineFailure
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                font.family: Theme.fontFamily
                font.pixelSize: 11
                color: Theme.warning
            }
        }

        MenuBarSourceCard { width: parent.width; viewModel: panel.vm; visible: panel.vm.hasAudioSource }
        MenuBarMixerSection { width: parent.width; viewModel: panel.vm; visible: panel.vm.hasAppMixer }
        MenuBarRecordingCard { width: parent.width; viewModel: panel.vm; visible: panel.vm.isRecording }
        MenuBarOutputCard { width: parent.width; viewModel: panel.vm }
        MenuBarPresetsCard { width: parent.width; viewModel: panel.vm; visible: panel.vm.hasPresets }

        // The last automatic switch.
        Rectangle {
            objectName: "autoSwitchNotice"
            visible: panel.vm.autoSwitchNotice.length > 0
            width: parent.width
            height: notice.implicitHeight + 16
            radius: 9
            color: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.08)
            Accessible.role: Accessible.StaticText
            Accessible.name: panel.vm.autoSwitchAccessible
            Row {
                id: notice
                x: 10
                anchors.verticalCenter: parent.verticalCenter
                spacing: 7
                EQSymbol { name: "bolt.fill"; pointSize: 11; width: 11; height: 11; color: Theme.accent; anchors.verticalCenter: parent.verticalCenter }
                Text {
                    width: 296 - 20 - 18
                    text: panel.vm.autoSwitchNotice
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.family: Theme.fontFamily
                    font.pixelSize: 11
                    color: Theme.secondary
                }
            }
        }

        Item {
            width: parent.width
            height: 5
            EQDivider { y: 2; width: parent.width }
        }

        // Actions.
        Column {
            width: parent.width
            spacing: 2
            MenuBarActionRow {
                objectName: "startRecordingRow"
                visible: panel.vm.showsStartRecording
                width: parent.width
                title: qsTr("Start Recording")
                systemImage: "record.circle"
                tint: panel.vm.canStartRecording ? Theme.red : Theme.secondary
                enabled: panel.vm.canStartRecording
                help: panel.vm.startRecordingHelp
                onClicked: panel.vm.startRecording()
            }
            MenuBarActionRow {
                objectName: "overlayRow"
                width: parent.width
                title: panel.vm.overlayTitle
                systemImage: "rectangle.on.rectangle"
                tint: panel.vm.overlayVisible ? Theme.blue : Theme.secondary
                help: qsTr("A small always-on-top meter that floats over other apps")
                onClicked: panel.vm.toggleOverlay()
            }
            MenuBarActionRow {
                objectName: "settingsRow"
                width: parent.width
                title: qsTr("Settings")
                systemImage: "gearshape"
                shortcut: "Ctrl+,"
                onClicked: panel.act(() => panel.vm.openSettings())
            }
            MenuBarActionRow {
                objectName: "driverRow"
                visible: panel.vm.driverRow.length > 0
                width: parent.width
                title: panel.vm.driverRow === "setup" ? qsTr("Set Up Tavrin") : qsTr("Fix Audio Driver")
                systemImage: panel.vm.driverRow === "setup" ? "externaldrive" : "exclamationmark.triangle.fill"
                tint: panel.vm.driverRow === "setup" ? Theme.secondary : Theme.orange
                onClicked: panel.act(() => panel.vm.runDriverRow())
            }
            MenuBarActionRow {
                objectName: "updatesRow"
                width: parent.width
                title: qsTr("Check for Updates")
                systemImage: "arrow.triangle.2.circlepath"
                onClicked: panel.act(() => panel.vm.checkForUpdates())
            }
        }

        // Footer.
        Item {
            width: parent.width
            height: 30
            EQPressButton {
                id: openButton
                objectName: "openButton"
                y: 2
                width: parent.width - quitButton.width - 8
                height: 28
                pressScale: 0.98
                focusRadius: 8
                Accessible.role: Accessible.Button
                Accessible.name: qsTr("Open Tavrin")
                onClicked: panel.act(() => panel.vm.openMainWindow())
                background: Rectangle {
                    radius: 8
                    color: Theme.controlBackground
                    border.width: 0.5
                    border.color: Theme.hairline
                }
                contentItem: Item {
                    Row {
                        anchors.centerIn: parent
                        spacing: 6
                        EQSymbol { name: "slider.vertical.3"; pointSize: 12; width: 12; height: 12; color: Theme.primary; anchors.verticalCenter: parent.verticalCenter }
                        Text {
                            text: qsTr("Open Tavrin")
                            textFormat: Text.PlainText
                            font.family: Theme.fontFamily
                            font.pixelSize: 13
                            font.weight: Font.DemiBold
                            color: Theme.primary
                        }
                    }
                }
            }
            EQPressButton {
                id: quitButton
                objectName: "quitButton"
                y: 2
                anchors.right: parent.right
                height: 28
                pressScale: 1
                Accessible.role: Accessible.Button
                Accessible.name: qsTr("Quit")
                onClicked: panel.vm.quit()
                contentItem: Text {
                    leftPadding: 12
                    rightPadding: 12
                    verticalAlignment: Text.AlignVCenter
                    text: qsTr("Quit")
                    textFormat: Text.PlainText
                    font.family: Theme.fontFamily
                    font.pixelSize: 13
                    font.weight: Font.Medium
                    color: Theme.secondary
                }
            }
        }
    }
}
