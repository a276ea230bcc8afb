import QtQuick
import QtQuick.Layouts
import Tavrin.Design
import Tavrin.Pages.Mixer

// The app mixer: the master switch, the notices, the applications that play with a row
// each, and the remembered levels. Layout only; the view model decides every value.
EQPane {
    id: page
    required property AppMixerViewModel viewModel

    // The list stays live while the page is shown.
    Component.onCompleted: page.viewModel.pageShown()
    Component.onDestruction: page.viewModel.pageHidden()

    EQPaneTitle {
        width: parent.width
        title: qsTr("App Mixer")
        subtitle: qsTr("Independent volume for every app, like a mixing desk.")
        EQCountBadge {
            objectName: "activeCount"
            text: page.viewModel.activeCountText
        }
    }
    Column {
        width: parent.width
        spacing: 14
        EQMasterToggleCard {
            objectName: "mixingCard"
            systemImage: "slider.horizontal.3"
            tint: Theme.blue
            title: qsTr("Per-App Volume")
            subtitle: qsTr("Give every app its own level: turn one down without touching the rest.")
            isOn: page.viewModel.isMixingEnabled
            accessibilityLabelText: qsTr("App Mixer")
            help: qsTr("Turn per-app volume on or off")
            onToggled: on => page.viewModel.isMixingEnabled = on
        }
        AppMixerNotice {
            objectName: "availabilityNotice"
            visible: page.viewModel.hasAvailabilityNotice
            title: page.viewModel.availabilityTitle
            detail: page.viewModel.availabilityDetail
            systemImage: page.viewModel.noticeSymbol
            warning: page.viewModel.isAvailabilityWarning
            showsAllowButton: page.viewModel.showsAllowCaptureButton
            onAllow: page.viewModel.allowCapture()
        }
        AppMixerNotice {
            objectName: "sendNotice"
            visible: page.viewModel.hasSendNotice
            title: qsTr("Can't send this app to its own output")
            detail: page.viewModel.sendNotice
            systemImage: page.viewModel.noticeSymbol
            warning: page.viewModel.isAvailabilityWarning
        }
        Column {
            objectName: "appsSection"
            visible: page.viewModel.isMixingEnabled
            width: parent.width
            spacing: 0
            EQGroupLabel {
                text: qsTr("Apps playing audio")
                Row {
                    objectName: "liveLabel"
                    visible: page.viewModel.isCapturing
                    spacing: 4
                    Accessible.role: Accessible.StaticText
                    Accessible.name: qsTr("Capturing per-app audio")
                    EQSymbol {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "dot.radiowaves.left.and.right"
                        pointSize: 11
                        color: Theme.green
                    }
                    Text {
                        text: qsTr("Live")
                        textFormat: Text.PlainText
                        font.family: Theme.fontFamily
                        font.pixelSize: 11
                        font.weight: Font.Medium
                        color: Theme.green
                    }
                }
            }
            EQSectionCard {
                objectName: "appsCard"
                radius: 12
                EQEmptyState {
                    objectName: "nothingPlaying"
                    visible: page.viewModel.isListEmpty
                    systemImage: "slider.horizontal.3"
                    title: qsTr("Nothing is playing")
                    blurb: qsTr("Apps appear here automatically the moment they start producing audio.")
                }
                Repeater {
                    objectName: "appRows"
                    model: page.viewModel.isListEmpty ? null : page.viewModel.apps
                    // Refused capture leaves nothing for a row's controls to act on.
                    delegate: AppMixerRow {
                        viewModel: page.viewModel
                        enabled: !page.viewModel.needsCapturePermission
                        opacity: enabled ? 1 : 0.5
                    }
                }
            }
        }
        EQSectionCard {
            objectName: "rememberCard"
            visible: page.viewModel.isMixingEnabled
            radius: 12
            RowLayout {
                x: 16
                width: parent.width - 32
                height: implicitHeight + 26
                spacing: 12
                EQIconTile {
                    systemImage: "clock.arrow.circlepath"
                    tint: Theme.teal
                    size: 32
                    glyph: 16
                    cornerRadius: 9
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 1
                    Text {
                        Layout.fillWidth: true
                        text: qsTr("Remember levels")
                        textFormat: Text.PlainText
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.bodySize
                        font.weight: Font.Medium
                        color: Theme.primary
                    }
                    Text {
                        Layout.fillWidth: true
                        text: qsTr("Reapply each app's volume and tone the next time it plays, across sessions.")
                        textFormat: Text.PlainText
                        wrapMode: Text.WordWrap
                        font.family: Theme.fontFamily
                        font.pixelSize: 11
                        color: Theme.secondary
                    }
                }
                EQSwitch {
                    objectName: "rememberSwitch"
                    Layout.leftMargin: 8
                    text: qsTr("Remember levels")
                    help: qsTr("Reapply each app's volume the next time it plays")
                    checked: page.viewModel.rememberLevels
                    onToggled: page.viewModel.rememberLevels = checked
                }
            }
            EQDivider { width: parent.width }
            RowLayout {
                x: 16
                width: parent.width - 32
                height: implicitHeight + 22
                Text {
                    Layout.fillWidth: true
                    text: qsTr("Reset every app back to full volume and a flat tone, and forget saved levels.")
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    font.family: Theme.fontFamily
                    font.pixelSize: 11
                    color: Theme.secondary
                }
                EQSmallButton {
                    objectName: "clearLevelsButton"
                    Layout.leftMargin: 8
                    text: qsTr("Clear Remembered Levels…")
                    destructive: true
                    enabled: page.viewModel.canClearLevels
                    onClicked: confirmClear.open()
                }
            }
        }
        EQEmptyState {
            objectName: "offState"
            visible: !page.viewModel.isMixingEnabled
            systemImage: "slider.horizontal.below.rectangle"
            title: qsTr("Per-app volume is off")
            blurb: qsTr("Turn it on to give each program that plays sound its own volume and mute: your music player, your browser with all its tabs, a call.")
            Accessible.role: Accessible.StaticText
            Accessible.name: title + ". " + blurb
        }
    }
    EQConfirmDialog {
        id: confirmClear
        objectName: "confirmClearLevels"
        title: qsTr("Clear all remembered levels?")
        message: qsTr("Every app returns to full volume with a flat tone, and its saved settings are forgotten. You can’t undo this action.")
        confirmText: qsTr("Clear Levels")
        destructive: true
        onConfirmed: page.viewModel.clearLevels()
    }
}
