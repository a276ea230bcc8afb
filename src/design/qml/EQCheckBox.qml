import QtQuick
import QtQuick.Templates as T
import Tavrin.Design

// A small check box in the theme accent; its label is hidden but names it for
// accessibility.
T.CheckBox {
    id: control
    property string help: ""
    hoverEnabled: true
    implicitWidth: 16
    implicitHeight: 16
    padding: 0
    Accessible.name: text
    indicator: Rectangle {
        width: 14
        height: 14
        x: 1
        y: 1
        radius: 4
        color: control.checked ? Theme.accentFill : Theme.controlBackground
        border.width: control.checked ? 0 : 1
        border.color: Theme.controlBorder
        opacity: control.enabled ? 1 : 0.45
        EQSymbol {
            anchors.centerIn: parent
            visible: control.checked
            name: "checkmark"
            pointSize: 10
            color: Theme.onAccent
        }
    }
    contentItem: Item {}
    // Return and Enter flip it as Space does, except inside a dialog with a default
    // button (an item marked answersReturn), where Return is the dialog's, as in Qt and KDE.
    Keys.onReturnPressed: event => control.flipByKey(event)
    Keys.onEnterPressed: event => control.flipByKey(event)
    // Any item may say so, whatever its type: the mark is read untyped.
    function answersReturn(item) { return item.answersReturn === true }
    function flipByKey(event) {
        for (let p = control.parent; p; p = p.parent) {
            if (control.answersReturn(p)) {
                event.accepted = false
                return
            }
        }
        control.toggle()
        control.toggled()
        control.clicked()
    }
    EQFocusRing { shown: control.visualFocus; cornerRadius: 4 }
    ToolTipArea { text: control.help; hovered: control.hovered }
}
