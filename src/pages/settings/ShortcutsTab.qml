import QtQuick
import QtQuick.Layouts
import Tavrin.Design
import Tavrin.Pages.Settings

// Shortcuts: the global switch and one recorder row per action. A recording row takes
// the keyboard; the view model decides what each key does.
EQPane {
    id: tab
    required property SettingsViewModel viewModel
    objectName: "shortcutsTab"
    maxWidth: 640

    SettingsSection {
        SettingsSwitchRow {
            title: qsTr("Global shortcuts")
            subtitle: qsTr("Your shortcuts work in every app while Tavrin is running. No accessibility permission is needed.")
            switchName: "hotkeysSwitch"
            checked: tab.viewModel.hotkeysEnabled
            onToggled: function(on) { tab.viewModel.setHotkeysEnabled(on) }
        }
    }
    SettingsSection {
        header: qsTr("Actions")
        footer: qsTr("Click Record Shortcut, then type a key combination: use %1 (function keys work alone). Press Delete while recording to remove a shortcut.").arg(PlatformWords.shortcutModifiers)
        Repeater {
            model: tab.viewModel.hotkeyRows
            delegate: Item {
                id: row
                required property int index
                required property string title
                required property string button
                required property string help
                required property string note
                required property bool recording
                required property bool bound
                objectName: "hotkeyRow" + index
                width: parent.width
                implicitHeight: layout.implicitHeight + 16
                enabled: tab.viewModel.hotkeysEnabled
                opacity: enabled ? 1 : 0.45
                Accessible.role: Accessible.Grouping
                Accessible.name: title
                onRecordingChanged: if (recording) catcher.forceActiveFocus()
                RowLayout {
                    id: layout
                    x: 16; y: 8
                    width: parent.width - 32
                    spacing: 6
                    Column {
                        Layout.fillWidth: true
                        spacing: 1
                        Text { width: parent.width; text: row.title; textFormat: Text.PlainText; elide: Text.ElideRight; font.family: Theme.fontFamily; font.pointSize: Theme.points(12); color: Theme.primary }
                        Text {
                            objectName: "hotkeyNote" + row.index
                            visible: row.note.length > 0
                            width: parent.width
                            text: row.note
                            textFormat: Text.PlainText
                            wrapMode: Text.WordWrap
                            font.family: Theme.fontFamily
                            font.pointSize: Theme.points(11)
                            color: Theme.warning
                        }
                    }
                    EQSmallButton {
                        objectName: "recordButton" + row.index
                        Layout.minimumWidth: 110
                        text: row.button
                        help: row.help
                        prominent: row.recording
                        onClicked: tab.viewModel.toggleRecording(row.index)
                    }
                    EQIconButton {
                        objectName: "removeButton" + row.index
                        visible: row.bound && !row.recording
                        systemImage: "xmark"
                        Accessible.name: qsTr("Remove shortcut for %1").arg(row.title)
                        onClicked: tab.viewModel.removeShortcut(row.index)
                        ToolTipArea { text: qsTr("Remove this shortcut"); hovered: parent.hovered }
                    }
                }
                // Takes the keys while the row records; losing the keyboard ends it.
                Item {
                    id: catcher
                    objectName: "hotkeyCatcher" + row.index
                    Keys.onPressed: function(event) {
                        event.accepted = tab.viewModel.handleKey(event.key, event.modifiers)
                    }
                    Keys.onShortcutOverride: function(event) { event.accepted = row.recording }
                    onActiveFocusChanged: if (!activeFocus && row.recording) tab.viewModel.stopRecording()
                }
            }
        }
    }
    SettingsSection {
        SettingRow {
            objectName: "scriptActionsRow"
            title: qsTr("Tavrin actions for scripts")
            subtitle: qsTr("Set the volume, apply a preset, switch output device or start a recording from a terminal, a script or a desktop shortcut: “%1” lists the actions. Programs reach the same actions on the session bus as %2.").arg(tab.viewModel.actionCommand).arg(tab.viewModel.actionsBusName)
        }
    }
}
