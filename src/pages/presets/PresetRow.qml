import QtQuick
import QtQuick.Layouts
import Tavrin.Design

// One preset of the library: a click applies it; "Save" (while edited) and the actions
// menu are controls of their own. The page hands every action in; the row decides
// nothing about presets.
EQPressButton {
    id: row
    required property string name
    required property string summary
    required property bool isActive
    required property bool isModified
    property string actionsLabel: ""
    property string accessibleValue: ""
    signal applyRequested()
    signal updateRequested()
    signal revertRequested()
    signal renameRequested()
    signal exportRequested()
    signal deleteRequested()
    // Asked for when a drag out of the row begins; the page answers by setting
    // `dragData` to the MIME data of a freshly written preset file (empty: no drag).
    signal dragStarting()
    property var dragData: ({})
    pressScale: 1.0
    // One tag at a time: the row's own stays away while a control of the row is hovered.
    help: saveButton.hovered || actionsButton.hovered ? "" : qsTr("Apply this preset")
    width: parent ? parent.width : implicitWidth
    focusRadius: 0
    Accessible.role: Accessible.Button
    Accessible.name: row.name
    // The row's state, then what a press does.
    Accessible.description: row.accessibleValue.length > 0
                            ? qsTr("%1, applies this preset").arg(row.accessibleValue)
                            : qsTr("Applies this preset")
    onClicked: row.applyRequested()
    function openMenu(x, y) { actionsMenu.popup(x, y) }
    background: Rectangle {
        color: row.hovered ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.06) : "transparent"
    }
    implicitHeight: layout.implicitHeight
    RowLayout {
        id: layout
        anchors.fill: parent
        spacing: 12
        EQIconTile {
            Layout.leftMargin: 16
            Layout.topMargin: 11
            Layout.bottomMargin: 11
            systemImage: row.isActive ? "checkmark" : "waveform"
            tint: row.isActive ? Theme.accent : Theme.secondary
            size: 32; glyph: 16; cornerRadius: 9
            Accessible.ignored: true
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            RowLayout {
                spacing: 8
                Layout.fillWidth: true
                Text {
                    objectName: "presetName"
                    Layout.fillWidth: implicitWidth > width
                    Layout.maximumWidth: implicitWidth
                    text: row.name
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.bodySize
                    font.weight: Font.Medium
                    color: Theme.primary
                }
                EQBadge {
                    objectName: "presetBadge"
                    visible: row.isActive
                    text: row.isModified ? qsTr("Edited") : qsTr("Active")
                    tint: row.isModified ? Theme.orange : Theme.green
                }
                Item { Layout.fillWidth: true }
            }
            Text {
                objectName: "presetSummary"
                Layout.fillWidth: true
                text: row.summary
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font.family: Theme.fontFamily
                font.pointSize: Theme.points(12)
                color: Theme.secondary
            }
        }
        EQSmallButton {
            id: saveButton
            objectName: "presetSave"
            visible: row.isModified
            text: qsTr("Save")
            prominent: true
            help: qsTr("Save the current changes back into this preset")
            onClicked: row.updateRequested()
        }
        EQIconButton {
            id: actionsButton
            objectName: "presetActions"
            Layout.rightMargin: row.isModified ? 16 : 0
            systemImage: "ellipsis.circle"
            Accessible.name: row.actionsLabel
            onClicked: actionsMenu.popup(0, height + 2)
            ToolTipArea { text: qsTr("Preset actions"); hovered: parent.hovered }
            EQMenu {
                id: actionsMenu
                objectName: "presetMenu"
                EQMenuItem { text: qsTr("Apply"); onTriggered: row.applyRequested() }
                EQMenuItem {
                    text: qsTr("Revert to Saved")
                    visible: row.isModified
                    height: visible ? implicitHeight : 0
                    onTriggered: row.revertRequested()
                }
                EQMenuItem { objectName: "presetRename"; text: qsTr("Rename…"); onTriggered: row.renameRequested() }
                EQMenuItem { objectName: "presetExport"; text: qsTr("Export…"); onTriggered: row.exportRequested() }
                EQMenuSeparator {}
                EQMenuItem { objectName: "presetDelete"; text: qsTr("Delete"); destructive: true; onTriggered: row.deleteRequested() }
            }
        }
        EQSymbol {
            visible: !row.isModified
            Layout.rightMargin: 16
            name: "chevron.right"
            pointSize: 11
            color: Theme.tertiary
            Accessible.ignored: true
        }
    }
    // Dragged out of the window the row becomes a preset file, written when the drag
    // begins; a file that could not be written starts no drag.
    Drag.dragType: Drag.Automatic
    Drag.supportedActions: Qt.CopyAction
    Drag.mimeData: row.dragData
    DragHandler {
        id: dragOut
        objectName: "presetDragOut"
        target: null
        onActiveChanged: {
            if (dragOut.active) {
                row.dragStarting()
                row.Drag.active = Object.keys(row.dragData).length > 0
            } else {
                row.Drag.active = false
            }
        }
    }
    // The context menu: the same items as the actions menu.
    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: (point) => actionsMenu.popup(point.position.x, point.position.y)
    }
}
