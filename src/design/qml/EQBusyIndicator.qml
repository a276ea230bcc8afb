import QtQuick
import QtQuick.Controls as C
import Tavrin.Design

// A small spinning arc in the secondary colour while `running`; still (a full ring at
// low strength) when motion is reduced.
EQBusyIndicator {
    id: control
    implicitWidth: 16
    implicitHeight: 16
    padding: 0
    contentItem: Item {
        implicitWidth: 16
        implicitHeight: 16
        visible: control.running
        Canvas {
            id: arc
            anchors.fill: parent
            onPaint: {
                const ctx = getContext("2d")
                ctx.reset()
                const r = Math.min(width, height) / 2 - 1.5
                ctx.lineWidth = 2
                ctx.lineCap = "round"
                ctx.strokeStyle = Theme.hairline
                ctx.beginPath()
                ctx.arc(width / 2, height / 2, r, 0, 2 * Math.PI)
                ctx.stroke()
                ctx.strokeStyle = Theme.secondary
                ctx.beginPath()
                ctx.arc(width / 2, height / 2, r, 0, Theme.reduceMotion ? 2 * Math.PI : 1.4 * Math.PI / 2)
                ctx.stroke()
            }
            Connections {
                target: Theme
                function onChanged() { arc.requestPaint() }
            }
            RotationAnimator on rotation {
                running: control.running && control.visible && !Theme.reduceMotion
                from: 0
                to: 360
                duration: 900
                loops: Animation.Infinite
            }
        }
    }
}
