import QtQuick
import Tavrin.Design

// The horizontal pill slider with its optional scale row (15 pt taller with labels).
Item {
    id: bar
    property alias value: track.value
    property alias from: track.from
    property alias to: track.to
    property alias neutral: track.neutral
    property alias fillsFromNeutral: track.fillsFromNeutral
    property alias boostFrom: track.boostFrom
    property alias snap: track.snap
    property alias dimmed: track.dimmed
    property alias keyStep: track.keyStep
    property alias compact: track.compact
    property alias accessibilityLabelText: track.accessibleName
    property alias accessibilityValueText: track.accessibleValue
    property string scaleLeading: ""
    property string scaleAtNeutral: ""
    property string scaleTrailing: ""
    property color scaleTrailingTint: Theme.secondary
    readonly property bool hasScale: scaleLeading.length > 0 || scaleAtNeutral.length > 0 || scaleTrailing.length > 0
    readonly property alias track: track
    signal moved(real value)
    signal snapped()
    implicitHeight: track.barHeight + (hasScale ? 15 : 0)
    implicitWidth: 200
    Column {
    width: bar.width
    spacing: 3
    EQLevelBarTrack {
        id: track
        objectName: "levelBarTrack"
        width: bar.width
        height: barHeight
        Accessible.role: Accessible.Slider
        Accessible.name: accessibleName
        onMoved: proposed => bar.moved(proposed)
        onSnapped: bar.snapped()
    }
    Item {
        visible: bar.hasScale
        width: bar.width
        height: 12
        Accessible.ignored: true
        component ScaleText: Text {
            textFormat: Text.PlainText
            font.family: Theme.fontFamily
            font.pointSize: Theme.points(10)
            font.weight: Font.Medium
            color: Theme.secondary
        }
        ScaleText { text: bar.scaleLeading; anchors.left: parent.left }
        ScaleText { objectName: "scaleTrailingText"; text: bar.scaleTrailing; anchors.right: parent.right; color: Theme.readable(bar.scaleTrailingTint) }
        ScaleText {
            visible: track.neutral !== undefined && track.neutral !== null
            text: bar.scaleAtNeutral
            x: visible ? track.xOf(track.neutral) - width / 2 : 0
        }
    }
    }
}
