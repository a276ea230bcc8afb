import QtQuick
import Tavrin.Design
import Tavrin.Pages.Settings

// Updates: the installed version, the channel and automatic checks, a manual check with
// what it found, and the way to an available update.
EQPane {
    id: tab
    required property SettingsViewModel viewModel
    objectName: "updatesTab"
    maxWidth: 640

    SettingsSection {
        header: qsTr("Version")
        SettingRow {
            title: qsTr("Installed")
            EQMono { text: tab.viewModel.currentVersion; color: Theme.secondary }
        }
    }
    SettingsSection {
        header: qsTr("Automatic updates")
        footer: tab.viewModel.lastChecked
        SettingsSwitchRow {
            title: qsTr("Check for updates automatically")
            switchName: "automaticChecksSwitch"
            checked: tab.viewModel.automaticUpdateChecks
            onToggled: function(on) { tab.viewModel.setAutomaticUpdateChecks(on) }
        }
        SettingRow {
            title: qsTr("Channel")
            EQPopUpButton {
                objectName: "channelPicker"
                label: qsTr("Channel")
                titles: tab.viewModel.updateChannelTitles
                currentIndex: tab.viewModel.updateChannel
                onActivated: function(index) { tab.viewModel.setUpdateChannel(index) }
            }
        }
    }
    SettingsSection {
        header: qsTr("Check now")
        footer: qsTr("Updates are cryptographically signed (EdDSA). Tavrin verifies the signature before offering an update; an unverifiable download is refused.")
        SettingsStatusLine {
            objectName: "upToDateLine"
            line: tab.viewModel.updateCase === "upToDate" ? { text: qsTr("Tavrin is up to date."), symbol: "checkmark.circle.fill", tone: "green" } : ({})
        }
        SettingsStatusLine {
            objectName: "updateFailureLine"
            line: tab.viewModel.updateCase === "failed"
                  ? (tab.viewModel.updateFailureIsSecurity
                     ? { text: tab.viewModel.updateFailure, symbol: "xmark.shield.fill", tone: "red" }
                     : { text: tab.viewModel.updateFailure, symbol: "exclamationmark.triangle.fill", tone: "orange" })
                  : ({})
        }
        Column {
            objectName: "availableBlock"
            visible: tab.viewModel.updateCase === "available"
            x: 16
            width: parent.width - 32
            topPadding: 12
            bottomPadding: 8
            spacing: 7
            SettingsStatusLine {
                x: -16
                width: parent.width + 32
                fontSize: 13
                line: { "text": tab.viewModel.availableHeadline, "symbol": "arrow.down.circle.fill", "tone": "accent" }
            }
            SettingsStatusLine {
                x: -16
                width: parent.width + 32
                line: { "text": qsTr("Signature verified"), "symbol": "checkmark.seal.fill", "tone": "green" }
            }
            SettingsStatusLine {
                x: -16
                width: parent.width + 32
                line: tab.viewModel.updateNeedsDriver ? { text: qsTr("Includes a driver update (a quick re-install will be needed)."), symbol: "waveform.badge.gear", tone: "orange" } : ({})
            }
            Text {
                objectName: "releaseNotes"
                visible: text.length > 0
                width: parent.width
                text: tab.viewModel.releaseNotes
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                maximumLineCount: 4
                elide: Text.ElideRight
                font.family: Theme.fontFamily
                font.pointSize: Theme.points(12)
                color: Theme.secondary
            }
            Row {
                spacing: 10
                topPadding: 2
                EQSmallButton {
                    objectName: "downloadInstallButton"
                    text: qsTr("Download & install")
                    prominent: true
                    onClicked: tab.viewModel.installAvailableUpdate()
                }
                EQSmallButton {
                    objectName: "releaseNotesButton"
                    visible: tab.viewModel.hasReleaseNotesLink
                    text: qsTr("Release notes")
                    onClicked: tab.viewModel.openReleaseNotes()
                }
            }
        }
        SettingRow {
            title: qsTr("Check for updates")
            EQSmallButton {
                objectName: "checkButton"
                text: tab.viewModel.checkButton
                enabled: tab.viewModel.updateCase !== "checking"
                EQSymbol {
                    objectName: "checkingSpinner"
                    visible: tab.viewModel.updateCase === "checking"
                    name: "arrow.clockwise"
                    pointSize: 11
                    color: Theme.secondary
                    anchors.right: parent.left
                    anchors.rightMargin: 6
                    anchors.verticalCenter: parent.verticalCenter
                    RotationAnimation on rotation {
                        running: parent.visible && !Theme.reduceMotion
                        from: 0; to: 360; duration: 1000
                        loops: Animation.Infinite
                    }
                }
                onClicked: tab.viewModel.checkForUpdates()
            }
        }
        SettingsButtonRow {
            title: qsTr("Download page")
            buttonText: qsTr("Open…")
            buttonName: "downloadPageButton"
            onClicked: tab.viewModel.openDownloadPage()
        }
    }
}
