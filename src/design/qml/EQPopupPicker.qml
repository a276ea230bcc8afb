import QtQuick
import QtQml.Models
import QtQuick.Templates as T
import Tavrin.Design

// A pop-up picker sized to its content: shows the chosen entry and opens a menu of all
// of them. `chosen(index)` reports the user's pick; `currentIndex` is the owner's to
// bind, so the picker shows what the state holds. Its label is hidden and names it for
// accessibility.
T.Button {
    id: control
    property string label: ""
    property var choices: []
    property int currentIndex: -1
    signal chosen(int index)
    hoverEnabled: true
    padding: 4
    leftPadding: 9
    rightPadding: 7
    font.family: Theme.fontFamily
    font.pointSize: Theme.points(12)
    implicitWidth: contentItem.implicitWidth + leftPadding + rightPadding
    implicitHeight: Math.max(22, contentItem.implicitHeight + topPadding + bottomPadding)
    opacity: enabled ? (down ? 0.75 : 1) : 0.45
    Accessible.role: Accessible.ComboBox
    Accessible.name: label
    Accessible.description: currentText
    readonly property string currentText: currentIndex >= 0 && currentIndex < choices.length ? choices[currentIndex] : ""
    contentItem: Row {
        spacing: 5
        Text {
            objectName: "popupPickerLabel"
            text: control.currentText
            textFormat: Text.PlainText
            font: control.font
            color: Theme.primary
            anchors.verticalCenter: parent.verticalCenter
        }
        EQSymbol {
            name: "chevron.up.chevron.down"
            pointSize: 10
            color: Theme.secondary
            anchors.verticalCenter: parent.verticalCenter
        }
    }
    background: Rectangle {
        radius: 6
        color: Theme.controlBackground
        border.width: 1 / Screen.devicePixelRatio
        border.color: Theme.hairline
        EQFocusRing { shown: control.visualFocus; cornerRadius: 6 }
    }
    onClicked: menu.popup(control, 0, control.height)
    Keys.onReturnPressed: control.clicked()
    Keys.onEnterPressed: control.clicked()
    Keys.onUpPressed: if (control.currentIndex > 0) control.chosen(control.currentIndex - 1)
    Keys.onDownPressed: if (control.currentIndex + 1 < control.choices.length) control.chosen(control.currentIndex + 1)
    EQMenu {
        id: menu
        Instantiator {
            model: control.choices
            delegate: EQMenuItem {
                required property int index
                required property string modelData
                text: modelData
                checkable: true
                checked: index === control.currentIndex
                onTriggered: control.chosen(index)
            }
            onObjectAdded: (index, object) => menu.insertItem(index, object)
            onObjectRemoved: (index, object) => menu.removeItem(object)
        }
    }
}
