import QtQuick
import QtQuick.Layouts
import Tavrin.Design
import Tavrin.Pages.Superpresets

// Auto Switch: the switches, the notice of the last automatic switch, and the ordered
// rules with their editor, priority controls and delete confirmation. Layout only; the
// view model decides every text, state and command.
Item {
    id: page
    required property SuperPresetsViewModel viewModel

    EQPane {
        id: pane
        anchors.fill: parent

        EQPaneTitle {
            width: parent.width
            title: qsTr("Auto Switch")
            subtitle: qsTr("Switch presets automatically by device or app. Rules run top to bottom; the first match wins.")
            EQSmallButton {
                objectName: "addRuleButton"
                text: qsTr("Add Rule…")
                systemImage: "plus"
                enabled: page.viewModel.hasPresets
                help: page.viewModel.addHelp
                onClicked: page.viewModel.addRule()
            }
        }

        EQSectionCard {
            width: parent.width
            radius: 12
            EQCardHeader {
                systemImage: "arrow.triangle.2.circlepath"
                tint: Theme.blue
                title: qsTr("Automatic Switching")
                subtitle: qsTr("Apply a preset when your output device or active app changes.")
                EQSwitch {
                    objectName: "autoSwitch"
                    text: qsTr("Automatic switching")
                    help: qsTr("Turn all automatic preset switching on or off")
                    checked: page.viewModel.isEnabled
                    onToggled: page.viewModel.isEnabled = checked
                }
            }
            Item {
                width: parent.width
                height: notifyRow.implicitHeight + 24
                Row {
                    id: notifyRow
                    x: 16
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 8
                    opacity: page.viewModel.isEnabled ? 1 : 0.45
                    EQCheckBox {
                        id: notify
                        objectName: "notifySwitch"
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTr("Notify me on an automatic switch")
                        help: qsTr("Show a subtle cue when a rule changes your preset")
                        enabled: page.viewModel.isEnabled
                        checked: page.viewModel.notifyOnSwitch
                        onToggled: page.viewModel.notifyOnSwitch = checked
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: notify.text
                        textFormat: Text.PlainText
                        font.family: Theme.fontFamily
                        font.pointSize: Theme.points(13)
                        color: Theme.primary
                        TapHandler {
                            enabled: notify.enabled
                            onTapped: page.viewModel.notifyOnSwitch = !page.viewModel.notifyOnSwitch
                        }
                    }
                }
            }
        }

        // The last automatic switch.
        Item { width: 1; height: 14; visible: page.viewModel.hasNotice }
        Rectangle {
            objectName: "notice"
            visible: page.viewModel.hasNotice
            width: parent.width
            height: noticeRow.implicitHeight + 28
            radius: 12
            color: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.10)
            border.width: 0.5
            border.color: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.30)
            Accessible.role: Accessible.StaticText
            Accessible.name: page.viewModel.noticeLabel
            RowLayout {
                id: noticeRow
                x: 14
                y: 14
                width: parent.width - 28
                spacing: 12
                EQIconTile {
                    Layout.alignment: Qt.AlignTop
                    systemImage: "bolt.fill"
                    tint: Theme.accent
                    size: 32; glyph: 16; cornerRadius: 9
                }
                Column {
                    Layout.fillWidth: true
                    spacing: 3
                    Text {
                        width: parent.width
                        text: page.viewModel.noticeTitle
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font.family: Theme.fontFamily
                        font.pointSize: Theme.points(13)
                        font.weight: Font.DemiBold
                        color: Theme.primary
                    }
                    Text {
                        width: parent.width
                        text: page.viewModel.noticeDetail
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font.family: Theme.fontFamily
                        font.pointSize: Theme.points(12)
                        color: Theme.secondary
                    }
                }
                EQIconButton {
                    objectName: "dismissNotice"
                    Layout.alignment: Qt.AlignTop
                    systemImage: "xmark"
                    tint: Theme.secondary
                    help: qsTr("Dismiss")
                    Accessible.name: qsTr("Dismiss notification")
                    onClicked: page.viewModel.dismissNotice()
                }
            }
        }

        Item { width: 1; height: 16 }

        // No rules yet.
        EQSectionCard {
            objectName: "emptyRules"
            visible: page.viewModel.ruleCount === 0
            width: parent.width
            radius: 12
            EQEmptyState {
                systemImage: "arrow.triangle.2.circlepath"
                title: qsTr("No rules yet")
                blurb: page.viewModel.emptyBlurb
            }
            Item {
                width: parent.width
                height: emptyButton.implicitHeight + 24
                EQSmallButton {
                    id: emptyButton
                    objectName: "emptyAction"
                    anchors.horizontalCenter: parent.horizontalCenter
                    prominent: true
                    systemImage: "plus"
                    text: page.viewModel.hasPresets ? qsTr("Add Rule…") : qsTr("Save Current Sound as Preset…")
                    onClicked: {
                        if (page.viewModel.hasPresets) {
                            page.viewModel.addRule()
                        } else {
                            presetAlert.fieldText = ""
                            presetAlert.open()
                        }
                    }
                }
            }
        }

        // The rules, highest priority first.
        EQGroupLabel {
            visible: page.viewModel.ruleCount > 0
            width: parent.width
            text: qsTr("Rules: the topmost matching rule wins")
        }
        EQSectionCard {
            objectName: "rulesCard"
            visible: page.viewModel.ruleCount > 0
            width: parent.width
            radius: 12
            opacity: page.viewModel.isEnabled ? 1 : 0.55
            Repeater {
                model: page.viewModel.rules
                delegate: Column {
                    id: entry
                    required property int index
                    required property int position
                    required property string title
                    required property string conditionText
                    required property string conditionKind
                    required property string presetName
                    required property bool presetMissing
                    required property bool isEnabled
                    width: parent ? parent.width : 0
                    EQDivider { visible: entry.index > 0; width: parent.width }
                    RuleRow {
                        objectName: "ruleRow" + entry.index
                        position: entry.position
                        title: entry.title
                        conditionText: entry.conditionText
                        conditionKind: entry.conditionKind
                        presetName: entry.presetName
                        presetMissing: entry.presetMissing
                        ruleEnabled: entry.isEnabled
                        onEnabledToggled: (enabled) => page.viewModel.setRuleEnabled(entry.index, enabled)
                        onEditRequested: page.viewModel.editRule(entry.index)
                        onDeleteRequested: page.viewModel.requestDelete(entry.index)
                        onMoveRequested: (offset) => page.viewModel.moveBy(entry.index, offset)
                    }
                }
            }
            Rectangle {
                width: parent.width
                height: footer.implicitHeight + 20
                color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.04)
                EQDivider { width: parent.width }
                RowLayout {
                    id: footer
                    x: 16
                    y: 10
                    width: parent.width - 32
                    spacing: 8
                    EQSymbol {
                        name: "info.circle"
                        pointSize: 12
                        color: Theme.tertiary
                    }
                    Text {
                        Layout.fillWidth: true
                        text: qsTr("When two rules match, the higher one wins. Drag to reorder priority. Disabled rules and rules whose preset was deleted are skipped.")
                        textFormat: Text.PlainText
                        wrapMode: Text.WordWrap
                        font.family: Theme.fontFamily
                        font.pointSize: Theme.points(11)
                        color: Theme.tertiary
                    }
                }
            }
        }

        // Priority controls.
        Item { width: 1; height: 8; visible: page.viewModel.ruleCount > 1 }
        Flow {
            objectName: "reorderControls"
            visible: page.viewModel.ruleCount > 1
            x: 4
            width: parent.width - 8
            spacing: 8
            EQSymbol {
                name: "arrow.up.arrow.down"
                pointSize: 11
                color: Theme.tertiary
                height: 22
            }
            Text {
                height: 22
                verticalAlignment: Text.AlignVCenter
                text: qsTr("Reorder priority")
                textFormat: Text.PlainText
                font.family: Theme.fontFamily
                font.pointSize: Theme.points(12)
                color: Theme.secondary
            }
            Repeater {
                model: page.viewModel.rules
                delegate: EQIconButton {
                    id: raiseButton
                    required property int index
                    required property string title
                    objectName: "raise" + index
                    visible: index > 0
                    systemImage: "chevron.up"
                    help: qsTr("Raise %1").arg(raiseButton.title)
                    Accessible.name: qsTr("Raise priority of %1").arg(raiseButton.title)
                    onClicked: page.viewModel.raise(raiseButton.index)
                }
            }
        }
    }

    RuleEditorSheet {
        objectName: "ruleEditor"
        editor: page.viewModel.editor
    }

    // The dialogs follow the view model; closing them tells it back.
    Connections {
        target: page.viewModel
        function onDeleteChanged() {
            if (page.viewModel.isConfirmingDelete && !deleteDialog.opened)
                deleteDialog.open()
            else if (!page.viewModel.isConfirmingDelete && deleteDialog.opened)
                deleteDialog.close()
        }
    }
    EQConfirmDialog {
        id: deleteDialog
        objectName: "deleteDialog"
        title: page.viewModel.deleteTitle
        message: qsTr("This rule will be deleted. You can’t undo this action.")
        confirmText: qsTr("Delete Rule")
        destructive: true
        onConfirmed: page.viewModel.confirmDelete()
        onCancelled: page.viewModel.cancelDelete()
    }

    EQAlert {
        id: presetAlert
        objectName: "presetAlert"
        title: qsTr("New preset")
        message: qsTr("Save your whole current sound as a named preset, then add a rule that switches to it.")
        hasField: true
        placeholder: qsTr("Preset name")
        confirmText: qsTr("Save")
        confirmEnabled: page.viewModel.canSavePresetName(fieldText)
        onConfirmed: {
            page.viewModel.savePreset(fieldText)
            fieldText = ""
        }
        onCancelled: fieldText = ""
    }
}
