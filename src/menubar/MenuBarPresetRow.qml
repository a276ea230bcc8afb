import QtQuick
import Tavrin.Design
import Tavrin.MenuBar

// One preset of the panel: check mark, name and the pencil while the active preset's
// settings were changed. A click applies it (again).
EQPressButton {
    id: row
    required property MenuBarViewModel viewModel
    required property string key
    required property string title
    required property string tip
    required property string accessibleName
    required property bool selected
    required property bool edited
    objectName: "presetRow_" + title
    width: parent ? parent.width : 288
    implicitHeight: 28
    pressScale: 1
    focusRadius: 6
    help: row.tip
    Accessible.role: Accessible.Button
    Accessible.name: accessibleName
    Accessible.selected: selected
    onClicked: viewModel.applyPreset(key)
    contentItem: Item {
        implicitHeight: 28
        MenuBarHoverFill { anchors.fill: parent; hovered: row.hovered }
        Row {
            x: 8
            height: parent.height
            spacing: 8
            MenuBarCheckmark { anchors.verticalCenter: parent.verticalCenter; selected: row.selected }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, row.width - 16 - 19 - (row.edited ? 18 : 0))
                text: row.title
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.family: Theme.fontFamily
                font.pixelSize: 13
                font.weight: row.selected ? Font.DemiBold : Font.Normal
                color: Theme.primary
            }
            EQSymbol {
                objectName: "editedMark"
                visible: row.edited
                anchors.verticalCenter: parent.verticalCenter
                name: "pencil"
                pointSize: 10
                width: 10
                height: 10
                color: Theme.warning
                Accessible.ignored: true
            }
        }
    }
}
