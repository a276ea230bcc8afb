import QtQuick
import Tavrin.Design
import Tavrin.Pages.Settings

// General: startup, the way into customization, the playback switches with the volume
// keys' status, and the capture mode.
EQPane {
    id: tab
    required property SettingsViewModel viewModel
    objectName: "generalTab"
    maxWidth: 640

    SettingsSection {
        header: qsTr("Startup")
        SettingsSwitchRow {
            title: qsTr("Launch Tavrin at login")
            switchName: "launchAtLoginSwitch"
            checked: tab.viewModel.launchAtLogin
            onToggled: function(on) { tab.viewModel.setLaunchAtLogin(on) }
        }
        SettingsSwitchRow {
            title: qsTr("Show Tavrin in the %1").arg(PlatformWords.taskbar)
            subtitle: qsTr("Tavrin always lives in the %1. Showing it in the %2 is optional.").arg(PlatformWords.tray).arg(PlatformWords.taskbar)
            switchName: "showInDockSwitch"
            checked: tab.viewModel.showInDock
            onToggled: function(on) { tab.viewModel.setShowInDock(on) }
        }
    }
    SettingsSection {
        header: qsTr("Appearance & layout")
        SettingsButtonRow {
            title: qsTr("Appearance, sidebar & theme")
            buttonText: qsTr("Customize…")
            buttonName: "customizeButton"
            onClicked: tab.viewModel.openCustomization()
        }
    }
    SettingsSection {
        header: qsTr("Playback")
        SettingsSwitchRow {
            title: qsTr("Low-latency audio")
            subtitle: qsTr("Uses smaller audio buffers for tighter sync in games and instruments. Some devices (especially Bluetooth) may glitch; turn it off if audio stutters.")
            switchName: "lowLatencySwitch"
            checked: tab.viewModel.lowLatencyMode
            onToggled: function(on) { tab.viewModel.setLowLatencyMode(on) }
        }
        SettingsSwitchRow {
            title: qsTr("True-peak limiter")
            subtitle: qsTr("Holds inter-sample peaks below −1 dBTP so hot masters can't overshoot in the DAC. Adds exactly 2 ms of latency while on; off, the zero-latency safety limiter protects peaks.")
            switchName: "truePeakSwitch"
            checked: tab.viewModel.truePeakLimiter
            onToggled: function(on) { tab.viewModel.setTruePeakLimiter(on) }
        }
        SettingsSwitchRow {
            title: qsTr("Exclusive device access")
            subtitle: tab.viewModel.exclusiveAccessSubtitle
            enabled: tab.viewModel.exclusiveAccessOffered
            help: qsTr("Apps still play, through Tavrin. Exclusive access is released the moment Tavrin turns off, and if another app already holds the device, Tavrin plays normally without it.")
            switchName: "exclusiveSwitch"
            checked: tab.viewModel.exclusiveAccess
            onToggled: function(on) { tab.viewModel.setExclusiveAccess(on) }
        }
        SettingsSwitchRow {
            title: qsTr("Use the volume keys for Tavrin")
            subtitle: qsTr("On outputs that carry no volume of their own (HDMI, DisplayPort, optical), the keyboard's volume keys move Tavrin's volume instead of doing nothing.")
            switchName: "volumeKeysSwitch"
            checked: tab.viewModel.volumeKeyCapture
            onToggled: function(on) { tab.viewModel.setVolumeKeyCapture(on) }
        }
        SettingsStatusLine {
            objectName: "volumeKeyStatus"
            line: tab.viewModel.volumeKeyLine
        }
        SettingRow {
            objectName: "volumeKeysPermissionRow"
            visible: tab.viewModel.volumeKeysNeedPermission
            title: qsTr("Tavrin needs permission to watch the volume keys")
            subtitle: qsTr("Allow it in %1. Until then the volume keys behave exactly as they did before.").arg(PlatformWords.keyboardSettings)
            EQSmallButton {
                objectName: "keyboardSettingsButton"
                visible: tab.viewModel.showsKeyboardSettingsButton
                text: qsTr("Open Keyboard Settings…")
                onClicked: tab.viewModel.openKeyboardSettings()
            }
        }
    }
    CaptureModeSection { viewModel: tab.viewModel }
}
