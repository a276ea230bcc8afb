import QtQuick
import Tavrin.Design
import Tavrin.Pages.Settings

// Driver: the plug-in's state, the one install action that fits it and, once there is
// something to remove, the uninstall behind a confirmation. Installs go through the guided
// installation window.
EQPane {
    id: tab
    required property SettingsViewModel viewModel
    objectName: "driverTab"
    maxWidth: 640
    readonly property var statusLine: viewModel.driverStatusLine
    Component.onCompleted: viewModel.refreshDriverStatus()

    SettingsSection {
        header: qsTr("Audio driver")
        SettingRow {
            title: qsTr("Audio server")
            Text {
                objectName: "audioServerText"
                text: tab.viewModel.audioServerName
                textFormat: Text.PlainText
                font.family: Theme.fontFamily
                font.pointSize: Theme.points(12)
                color: Theme.secondary
            }
        }
        SettingRow {
            title: qsTr("Status")
            Row {
                spacing: 6
                EQSymbol {
                    anchors.verticalCenter: parent.verticalCenter
                    name: tab.statusLine.symbol
                    pointSize: 12
                    color: statusText.color
                }
                Text {
                    id: statusText
                    objectName: "driverStatusText"
                    anchors.verticalCenter: parent.verticalCenter
                    text: tab.statusLine.text
                    textFormat: Text.PlainText
                    elide: Text.ElideMiddle
                    width: Math.min(implicitWidth, tab.width * 0.5)
                    font.family: Theme.fontFamily
                    font.pointSize: Theme.points(12)
                    color: {
                        switch (tab.statusLine.tone) {
                        case "green": return Theme.readable(Theme.green)
                        case "orange": return Theme.readable(Theme.orange)
                        case "red": return Theme.readable(Theme.red)
                        default: return Theme.secondary
                        }
                    }
                    ToolTipArea { text: statusText.truncated ? statusText.text : ""; hovered: statusHover.hovered }
                    HoverHandler { id: statusHover }
                }
            }
        }
        Text {
            objectName: "driverLastMessage"
            visible: tab.viewModel.driverLastMessage.length > 0
            x: 16
            width: parent.width - 32
            bottomPadding: 10
            text: tab.viewModel.driverLastMessage
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font.family: Theme.fontFamily
            font.pointSize: Theme.points(12)
            color: Theme.secondary
        }
        SettingsStatusLine {
            objectName: "driverOutdated"
            line: tab.viewModel.driverIsOutdated ? { text: qsTr("This version of Tavrin includes a newer driver. Update it below."), symbol: "arrow.triangle.2.circlepath", tone: "orange" } : ({})
        }
        Text {
            objectName: "noDriverNote"
            visible: tab.viewModel.showsNoDriverNote
            x: 16
            width: parent.width - 32
            bottomPadding: 10
            text: tab.viewModel.noDriverNote
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font.family: Theme.fontFamily
            font.pointSize: Theme.points(12)
            color: Theme.secondary
        }
    }
    SettingsSection {
        // Nothing to install where Tavrin makes its own devices: no rows to show.
        visible: tab.viewModel.driverNeeded
        header: qsTr("Setup")
        footer: qsTr("The driver is a plug-in of the audio server (no kernel module) and installing it needs your administrator password. Audiophile mode and Routing's virtual devices are the two features that require it. A new app version may ship a newer driver, so check the Updates tab too.")
        SettingsButtonRow {
            title: tab.viewModel.installTitle
            subtitle: tab.viewModel.installDetail
            buttonText: tab.viewModel.installButton
            buttonName: "driverInstallButton"
            buttonEnabled: !tab.viewModel.driverWorking
            // The guided window is where the install is confirmed and followed.
            onClicked: tab.viewModel.installDriver()
        }
        SettingsButtonRow {
            visible: tab.viewModel.showsUninstall
            title: qsTr("Uninstall driver")
            buttonText: qsTr("Uninstall…")
            buttonName: "driverUninstallButton"
            destructive: true
            buttonEnabled: !tab.viewModel.driverWorking
            onClicked: uninstallDialog.open()
        }
    }
    EQConfirmDialog {
        id: uninstallDialog
        objectName: "uninstallDialog"
        title: qsTr("Uninstall the Tavrin audio driver?")
        message: tab.viewModel.uninstallMessage
        confirmText: qsTr("Uninstall Driver")
        destructive: true
        onConfirmed: tab.viewModel.uninstallDriver()
    }
}
