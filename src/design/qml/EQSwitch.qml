import QtQuick
import QtQuick.Templates as T
import Tavrin.Design

// A small switch in the theme accent; its label is hidden but names it for accessibility.
T.Switch {
    id: control
    property string help: ""
    property color tint: Theme.accent
    // Previews show a disabled switch at full strength.
    property bool dimWhenDisabled: true
    hoverEnabled: true
    implicitWidth: 32
    implicitHeight: 18
    padding: 0
    Accessible.name: text
    indicator: Rectangle {
        width: 32
        height: 18
        radius: 9
        color: control.checked ? control.tint : Theme.subtleFill
        border.width: 1
        border.color: control.checked ? Theme.hairline : Theme.controlBorder
        opacity: control.enabled || !control.dimWhenDisabled ? 1 : 0.45
        Rectangle {
            width: 16
            height: 16
            radius: 8
            y: 1
            x: control.checked ? parent.width - width - 1 : 1
            color: "white"
            border.width: 1 / Screen.devicePixelRatio
            border.color: Qt.rgba(0, 0, 0, 0.12)
            antialiasing: true
            Behavior on x { enabled: !Theme.reduceMotion; NumberAnimation { duration: Theme.quickMs; easing.type: Easing.OutCubic } }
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
    EQFocusRing { shown: control.visualFocus; cornerRadius: 9 }
    ToolTipArea { text: control.help; hovered: control.hovered }
}
