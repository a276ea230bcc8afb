import QtQuick
import Tavrin.Design
import Tavrin.Pages.Equalizer

// The header's preset button: the active preset's name (a bullet when edited) and a menu
// to switch presets, save the equalizer as one, or write it back into the active one.
EQPressButton {
    id: button
    required property PresetQuickAction quickAction
    pressScale: 1
    help: qsTr("Save the current equalizer as a preset, or switch presets")
    Accessible.name: qsTr("Presets")
    Accessible.description: quickAction ? quickAction.title : ""
    implicitWidth: face.implicitWidth + 20
    implicitHeight: face.implicitHeight + 14
    background: Rectangle {
        radius: 9
        color: Theme.controlBackground
        border.width: 1 / Screen.devicePixelRatio
        border.color: Theme.hairline
    }
    contentItem: null
    Row {
        id: face
        anchors.centerIn: parent
        spacing: 8
        EQSymbol { anchors.verticalCenter: parent.verticalCenter; name: "square.stack.3d.up.fill"; pointSize: 12; color: Theme.blue }
        Text {
            objectName: "presetFace"
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, 180)
            text: button.quickAction ? button.quickAction.face : ""
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.family: Theme.fontFamily
            font.pixelSize: Theme.calloutSize
            color: button.quickAction && button.quickAction.hasActive ? Theme.primary : Theme.secondary
        }
        EQSymbol { anchors.verticalCenter: parent.verticalCenter; name: "chevron.up.chevron.down"; pointSize: 10; color: Theme.tertiary }
    }
    onClicked: menu.popup(0, height + 4)
    EQMenu {
        id: menu
        objectName: "presetMenu"
        Repeater {
            model: button.quickAction ? button.quickAction.items : []
            delegate: EQMenuItem {
                required property var modelData
                text: (modelData.active ? "✓ " : "") + modelData.text
                onTriggered: button.quickAction.choose(modelData.id)
            }
        }
        EQMenuItem {
            objectName: "savePresetItem"
            text: qsTr("Save Equalizer as Preset…")
            onTriggered: {
                nameAlert.fieldText = ""
                nameAlert.open()
            }
        }
        EQMenuItem {
            objectName: "updatePresetItem"
            visible: button.quickAction !== null && button.quickAction.updateTitle.length > 0
            height: visible ? implicitHeight : 0
            text: button.quickAction ? button.quickAction.updateTitle : ""
            onTriggered: button.quickAction.update()
        }
    }
    EQAlert {
        id: nameAlert
        objectName: "newPresetAlert"
        title: qsTr("New equalizer preset")
        message: qsTr("Save the current equalizer settings as a named preset. Volume and effects are not included; save those from the Presets page.")
        hasField: true
        placeholder: qsTr("Preset name")
        confirmText: qsTr("Save")
        confirmEnabled: button.quickAction !== null && button.quickAction.canSave(fieldText)
        onConfirmed: button.quickAction.saveAs(fieldText)
    }
}
