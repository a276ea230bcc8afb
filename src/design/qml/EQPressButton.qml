import QtQuick
import QtQuick.Templates as T
import Tavrin.Design

// The kit's press feedback: while pressed the content scales to `pressScale` (not with
// Reduce Motion) and dims to 0.7; both animate with the press motion.
T.AbstractButton {
    id: control
    property real pressScale: 0.96
    property string help: ""
    property real focusRadius: 5
    hoverEnabled: true
    padding: 0
    implicitWidth: Math.max(implicitBackgroundWidth, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight, implicitContentHeight + topPadding + bottomPadding)
    scale: down && !Theme.reduceMotion ? pressScale : 1
    opacity: down ? 0.7 : 1
    Behavior on scale { NumberAnimation { duration: Theme.pressMs; easing.type: Easing.OutCubic } }
    Behavior on opacity { NumberAnimation { duration: Theme.pressMs; easing.type: Easing.OutCubic } }
    // Return and Enter press a focused button as Space does.
    Keys.onReturnPressed: control.pressByKey()
    Keys.onEnterPressed: control.pressByKey()
    function pressByKey() {
        if (checkable) {
            toggle()
            toggled()
        }
        clicked()
    }
    ToolTipArea { text: control.help; hovered: control.hovered }
    EQFocusRing { shown: control.visualFocus; cornerRadius: control.focusRadius }
}
