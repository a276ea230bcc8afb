import QtQuick
import QtQuick.Layouts
import Tavrin.Design

// One rule of the list: position and grip, condition tile, title, condition line, the
// missing-preset warning, the switch, the delete button and a context menu. Holds no
// state: every gesture is a signal the page turns into a command. Dragging the grip
// reports how many rows the rule was carried; Alt+Up and Alt+Down move it by one.
FocusScope {
    id: row
    property int position: 0
    property string title: ""
    property string conditionText: ""
    property string conditionKind: "outputDevice"
    property string presetName: ""
    property bool presetMissing: false
    property bool ruleEnabled: true
    signal enabledToggled(bool enabled)
    signal editRequested()
    signal deleteRequested()
    signal moveRequested(int offset)
    width: parent ? parent.width : implicitWidth
    implicitHeight: layout.implicitHeight + 24
    opacity: ruleEnabled ? 1 : 0.55
    activeFocusOnTab: true
    Accessible.role: Accessible.ListItem
    Accessible.name: title
    Accessible.description: ruleEnabled ? qsTr("On") : qsTr("Off")
    Keys.onPressed: (event) => {
        if (event.modifiers & Qt.AltModifier) {
            if (event.key === Qt.Key_Up) { row.moveRequested(-1); event.accepted = true }
            else if (event.key === Qt.Key_Down) { row.moveRequested(1); event.accepted = true }
        }
    }
    EQFocusRing { shown: row.activeFocus; cornerRadius: 8 }

    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: (point) => contextMenu.popup(point.position.x, point.position.y)
    }
    EQMenu {
        id: contextMenu
        EQMenuItem {
            objectName: "ruleEditItem"
            text: qsTr("Edit…")
            onTriggered: row.editRequested()
        }
        EQMenuSeparator {}
        EQMenuItem {
            objectName: "ruleDeleteItem"
            text: qsTr("Delete")
            destructive: true
            onTriggered: row.deleteRequested()
        }
    }

    RowLayout {
        id: layout
        x: 16
        y: 12
        width: parent.width - 32
        spacing: 12
        Row {
            id: grip
            objectName: "ruleGrip"
            spacing: 8
            EQSymbol {
                anchors.verticalCenter: parent.verticalCenter
                name: "line.3.horizontal"
                pointSize: 11
                color: Theme.tertiary
                Accessible.ignored: true
            }
            Text {
                width: 16
                horizontalAlignment: Text.AlignRight
                anchors.verticalCenter: parent.verticalCenter
                text: String(row.position)
                textFormat: Text.PlainText
                font.family: Theme.monoFamily
                font.pointSize: Theme.points(11)
                color: Theme.secondary
            }
            DragHandler {
                id: drag
                target: null
                yAxis.enabled: true
                xAxis.enabled: false
                onActiveChanged: {
                    if (!active) {
                        const offset = Math.round(drag.activeTranslation.y / row.height)
                        if (offset !== 0)
                            row.moveRequested(offset)
                    }
                }
            }
            HoverHandler { cursorShape: Qt.OpenHandCursor }
        }
        EQIconTile {
            systemImage: row.conditionKind === "outputDevice" ? "hifispeaker.2"
                       : row.conditionKind === "activeApp" ? "square.grid.2x2" : "questionmark.circle"
            tint: row.conditionKind === "outputDevice" ? Theme.blue
                : row.conditionKind === "activeApp" ? Theme.purple : Theme.secondary
            size: 32; glyph: 16; cornerRadius: 9
            Accessible.ignored: true
        }
        Column {
            Layout.fillWidth: true
            Layout.minimumWidth: 80
            spacing: 3
            Text {
                objectName: "ruleTitle"
                width: parent.width
                text: row.title
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.family: Theme.fontFamily
                font.pointSize: Theme.points(13)
                font.weight: Font.Medium
                color: Theme.primary
            }
            Row {
                width: parent.width
                spacing: 4
                Text {
                    id: conditionLabel
                    objectName: "ruleCondition"
                    width: Math.min(implicitWidth, parent.width - arrow.width - applyWord.width - target.implicitWidth - 12)
                    text: row.conditionText
                    textFormat: Text.PlainText
                    elide: Text.ElideMiddle
                    font.family: Theme.fontFamily
                    font.pointSize: Theme.points(12)
                    color: Theme.secondary
                }
                EQSymbol {
                    id: arrow
                    anchors.verticalCenter: parent.verticalCenter
                    name: "arrow.right"
                    pointSize: 9
                    color: Theme.tertiary
                }
                Text {
                    id: applyWord
                    text: qsTr("apply")
                    textFormat: Text.PlainText
                    font.family: Theme.fontFamily
                    font.pointSize: Theme.points(12)
                    color: Theme.secondary
                }
                Text {
                    id: target
                    objectName: "rulePreset"
                    width: Math.min(implicitWidth, Math.max(40, parent.width - conditionLabel.width - arrow.width - applyWord.width - 12))
                    text: row.presetName
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.family: Theme.fontFamily
                    font.pointSize: Theme.points(12)
                    color: row.presetMissing ? Theme.red : Theme.accent
                }
            }
            Row {
                visible: row.presetMissing
                spacing: 4
                EQSymbol {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "exclamationmark.triangle"
                    pointSize: 11
                    color: Theme.warning
                }
                Text {
                    objectName: "ruleMissing"
                    text: qsTr("Target preset was deleted. This rule is skipped.")
                    textFormat: Text.PlainText
                    font.family: Theme.fontFamily
                    font.pointSize: Theme.points(11)
                    color: Theme.warning
                }
            }
        }
        EQSwitch {
            objectName: "ruleSwitch"
            text: qsTr("%1 enabled").arg(row.title)
            checked: row.ruleEnabled
            onToggled: row.enabledToggled(checked)
        }
        EQIconButton {
            objectName: "ruleDelete"
            systemImage: "trash"
            tint: Theme.red
            help: qsTr("Delete rule")
            Accessible.name: qsTr("Delete %1").arg(row.title)
            onClicked: row.deleteRequested()
        }
    }
}
