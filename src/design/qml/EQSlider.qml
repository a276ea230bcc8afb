import QtQuick
import QtQuick.Templates as T
import Tavrin.Design

// A horizontal slider in the theme accent: a thin track filled up to the knob. Arrow
// keys move it by `stepSize`, or by a hundredth of the range when that is 0.
T.Slider {
    id: control
    property string help: ""
    property string valueText: ""
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    implicitWidth: 160
    implicitHeight: 20
    padding: 0
    Accessible.role: Accessible.Slider
    Accessible.description: valueText
    Keys.onLeftPressed: stepBy(-1)
    Keys.onDownPressed: stepBy(-1)
    Keys.onRightPressed: stepBy(1)
    Keys.onUpPressed: stepBy(1)
    function stepBy(direction) {
        const step = control.stepSize > 0 ? control.stepSize : (control.to - control.from) / 100
        control.value = Math.max(control.from, Math.min(control.to, control.value + direction * step))
        control.moved()
    }
    background: Item {
        x: control.leftPadding
        y: control.topPadding + (control.availableHeight - height) / 2
        width: control.availableWidth
        height: 4
        Rectangle {
            anchors.fill: parent
            radius: 2
            color: Theme.subtleFill
            border.width: 1 / Screen.devicePixelRatio
            border.color: Theme.hairline
        }
        Rectangle {
            width: control.visualPosition * parent.width
            height: parent.height
            radius: 2
            color: Theme.accent
            opacity: control.enabled ? 1 : 0.45
        }
    }
    handle: Rectangle {
        x: control.leftPadding + control.visualPosition * (control.availableWidth - width)
        y: control.topPadding + (control.availableHeight - height) / 2
        width: 16
        height: 16
        radius: 8
        color: "white"
        border.width: 1 / Screen.devicePixelRatio
        border.color: Qt.rgba(0, 0, 0, 0.25)
        antialiasing: true
        EQFocusRing { shown: control.visualFocus; cornerRadius: 8 }
    }
    ToolTipArea { text: control.help; hovered: control.hovered }
}
