import QtQuick
import QtQuick.Layouts
import Tavrin.Design
import Tavrin.Pages.Settings

// Help & About: the version, help and support, the diagnostics (live read-out, audit,
// export, consent) and the legal texts.
EQPane {
    id: tab
    required property SettingsViewModel viewModel
    objectName: "helpTab"
    maxWidth: 640

    SettingsSection {
        header: qsTr("About")
        // The mark, the name and what it does, and the version at the right.
        Item {
            objectName: "aboutRow"
            width: parent.width
            implicitHeight: aboutLayout.implicitHeight + 30
            RowLayout {
                id: aboutLayout
                x: 16; y: 15
                width: parent.width - 32
                spacing: 12
                Item {
                    objectName: "aboutMarkFrame"
                    Layout.preferredWidth: 36
                    Layout.preferredHeight: 34
                    Layout.alignment: Qt.AlignVCenter
                    EQBrandMark { objectName: "aboutMark"; anchors.centerIn: parent; size: 34; on: true }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Text {
                        Layout.fillWidth: true
                        text: qsTr("Tavrin")
                        textFormat: Text.PlainText
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.headlineSize
                        font.weight: Font.DemiBold
                        color: Theme.primary
                    }
                    Text {
                        Layout.fillWidth: true
                        text: qsTr("System-wide audio processing for the Linux desktop.")
                        textFormat: Text.PlainText
                        wrapMode: Text.WordWrap
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.subheadlineSize
                        color: Theme.secondary
                    }
                }
                Item { Layout.minimumWidth: 8 }
                EQMono {
                    Layout.alignment: Qt.AlignVCenter | Qt.AlignRight
                    text: tab.viewModel.currentVersion
                    color: Theme.secondary
                    Accessible.name: qsTr("Version %1").arg(tab.viewModel.currentVersion)
                }
            }
        }
        SettingsButtonRow {
            visible: tab.viewModel.hasEncoderLicense
            title: qsTr("MP3 encoding")
            subtitle: qsTr("Uses the LAME encoder, licensed under the LGPL.")
            buttonText: qsTr("License…")
            buttonName: "encoderLicenseButton"
            onClicked: tab.viewModel.openEncoderLicense()
        }
    }
    SettingsSection {
        header: qsTr("Help & support")
        SettingsButtonRow { title: qsTr("Help"); buttonText: qsTr("Open…"); buttonName: "helpButton"; onClicked: tab.viewModel.openPage("support") }
        SettingsButtonRow { title: qsTr("Community (Discord)"); buttonText: qsTr("Open…"); onClicked: tab.viewModel.openPage("support") }
        SettingsButtonRow { title: qsTr("Issue tracker"); buttonText: qsTr("Open…"); onClicked: tab.viewModel.openPage("support") }
        SettingsButtonRow { title: qsTr("Report an issue"); buttonText: qsTr("Report…"); buttonName: "reportButton"; onClicked: tab.viewModel.reportProblem() }
    }
    SettingsSection {
        header: qsTr("Diagnostics")
        footer: qsTr("Metrics stay on this computer and are only ever included when you export a bundle or report an issue. With automatic crash reports on, a redacted crash report (no audio, no personal data) is sent when the app crashes — nothing else. You can turn either off at any time.")
        Column {
            x: 16
            width: parent.width - 32
            topPadding: 10
            bottomPadding: 6
            spacing: 2
            TextEdit {
                objectName: "engineHealth"
                width: parent.width
                readOnly: true
                selectByMouse: true
                text: tab.viewModel.engineHealthText
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.Wrap
                font.family: Theme.monoFamily
                font.pixelSize: Theme.monoSize(11)
                color: Theme.secondary
            }
            TextEdit {
                visible: text.length > 0
                width: parent.width
                readOnly: true
                selectByMouse: true
                text: tab.viewModel.latencyText
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.Wrap
                font.family: Theme.monoFamily
                font.pixelSize: Theme.monoSize(11)
                color: Theme.secondary
            }
        }
        SettingsButtonRow {
            title: qsTr("Verify transparency")
            subtitle: tab.viewModel.auditSubtitle
            buttonText: tab.viewModel.isAuditing ? qsTr("Auditing…") : qsTr("Audit…")
            buttonName: "auditButton"
            buttonEnabled: !tab.viewModel.isAuditing && tab.viewModel.engineRunning
            onClicked: tab.viewModel.runAudit()
        }
        SettingsStatusLine { objectName: "auditResult"; line: tab.viewModel.auditLine }
        SettingsButtonRow {
            title: qsTr("Export logs")
            subtitle: qsTr("Saves a redacted diagnostics bundle.")
            buttonText: qsTr("Export…")
            buttonName: "exportButton"
            onClicked: tab.viewModel.exportDiagnostics()
        }
        SettingsStatusLine {
            objectName: "exportedLine"
            line: tab.viewModel.exportedLine.length > 0 ? { text: tab.viewModel.exportedLine, symbol: "checkmark.circle", tone: "secondary" } : ({})
        }
        SettingsSwitchRow {
            title: qsTr("Share anonymous reliability metrics")
            switchName: "diagnosticsSwitch"
            checked: tab.viewModel.diagnosticsEnabled
            onToggled: function(on) { tab.viewModel.setDiagnosticsSharing(on) }
        }
        SettingsSwitchRow {
            title: qsTr("Send crash reports automatically")
            switchName: "crashReportsSwitch"
            checked: tab.viewModel.crashReportsEnabled
            onToggled: function(on) { tab.viewModel.setCrashReportsEnabled(on) }
        }
        TextEdit {
            objectName: "metricsSummary"
            visible: tab.viewModel.metricsSummary.length > 0
            x: 16
            width: parent.width - 32
            bottomPadding: 10
            readOnly: true
            selectByMouse: true
            text: tab.viewModel.metricsSummary
            textFormat: TextEdit.PlainText
            wrapMode: TextEdit.Wrap
            font.family: Theme.monoFamily
            font.pixelSize: Theme.monoSize(11)
            color: Theme.secondary
        }
    }
    SettingsSection {
        header: qsTr("Legal")
        SettingsButtonRow { title: qsTr("Terms of service"); buttonText: qsTr("Open…"); onClicked: tab.viewModel.openPage("terms") }
        SettingsButtonRow { title: qsTr("Privacy policy"); buttonText: qsTr("Open…"); onClicked: tab.viewModel.openPage("privacy") }
        SettingsButtonRow { title: qsTr("License agreement (EULA)"); buttonText: qsTr("Open…"); onClicked: tab.viewModel.openPage("terms") }
        SettingsButtonRow { title: qsTr("Refund policy"); buttonText: qsTr("Open…"); buttonName: "refundsButton"; onClicked: tab.viewModel.openPage("refunds") }
    }
    Timer {
        interval: 1000
        repeat: true
        running: tab.visible
        onTriggered: tab.viewModel.tick()
    }
}
