import QtQuick
import Tavrin.Design

// Two input level bars, left above right, from −60 dB (empty) to 0 dB (full).
Column {
    id: meter
    property real leftDB: -60
    property real rightDB: -60
    property string accessibleValue: ""
    spacing: 3
    width: 240
    Accessible.role: Accessible.Indicator
    Accessible.name: qsTr("Input level")
    Accessible.description: meter.accessibleValue
    component LevelBar: Rectangle {
        id: track
        property real db: -60
        width: meter.width
        height: 5
        radius: 2.5
        color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.08)
        Rectangle {
            height: parent.height
            radius: 2.5
            width: Math.max(0, Math.min(1, (track.db + 60) / 60)) * track.width
            color: track.db > -3 ? Theme.red : track.db > -12 ? Theme.yellow : Theme.green
            Behavior on width { enabled: !Theme.reduceMotion; NumberAnimation { duration: 100 } }
        }
    }
    LevelBar { objectName: "leftLevel"; db: meter.leftDB }
    LevelBar { objectName: "rightLevel"; db: meter.rightDB }
}
