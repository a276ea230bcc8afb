import QtQuick
import QtQuick.Controls as C
import Tavrin.Design

// A small spinning arc in the secondary colour while `running`; still (a full ring at
// low strength) when motion is reduced.
C.BusyIndicator {
    id: control
    implicitWidth: 16
    implicitHeight: 16
    padding: 0
    contentItem: Item {
        implicitWidth: 16
        implicitHeight: 16
        visible: control.running
        Canvas {
            anchors.fill: parent
            // Repainted when the theme changes its inks.
            property color ink: Theme.secondary
            property color track: Theme.hairline
            onInkChanged: requestPaint()
            onTrackChanged: requestPaint()
            onPaint: {
                const ctx = getContext("2d")
                ctx.reset()
                const r = Math.min(width, height) / 2 - 1.5
                ctx.lineWidth = 2
                ctx.lineCap = "round"
                ctx.strokeStyle = track
                ctx.beginPath()
                ctx.arc(width / 2, height / 2, r, 0, 2 * Math.PI)
                ctx.stroke()
                ctx.strokeStyle = ink
                ctx.beginPath()
                ctx.arc(width / 2, height / 2, r, 0, Theme.reduceMotion ? 2 * Math.PI : 1.4 * Math.PI / 2)
                ctx.stroke()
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
