import QtQuick
import Tavrin.Design

// A horizontal slider in the theme accent: a thin track filled up to the thumb. Arrow
// keys move it by `stepSize`, or by a hundredth of the range when that is 0; with `snap`
// a drag lands on steps too. Like every kit value control it shows `value` and proposes
// a new one with `moved(value)`.
EQHorizontalSlider {
    id: control
    property string help: ""
    property string valueText: ""
    property real stepSize: 0
    property bool snap: false
    implicitWidth: 160
    implicitHeight: 20
    knobD: 16
    keyStep: stepSize > 0 ? stepSize : Math.max((to - from) / 100, 1e-9)
    snapStep: snap ? stepSize : 0
    accessibleName: Accessible.name
    accessibleValue: valueText
    Accessible.role: Accessible.Slider
    Accessible.description: valueText
    HoverHandler { id: hover }
    ToolTipArea { text: control.help; hovered: hover.hovered }
}
