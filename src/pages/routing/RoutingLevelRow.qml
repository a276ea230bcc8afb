import QtQuick
import QtQuick.Controls as C
import QtQuick.Layouts
import Tavrin.Design

// Mute symbol, volume slider and read-out of a source or monitor.
RowLayout {
    id: row
    property bool muted: false
    property real volume: 1
    property string volumeText: ""
    signal toggleMute()
    signal volumeMoved(real value)
    spacing: 8
    EQIconButton {
        objectName: "muteButton"
        systemImage: row.muted ? "speaker.slash.fill" : "speaker.wave.2.fill"
        active: row.muted
        tint: Theme.red
        help: row.muted ? qsTr("Unmute") : qsTr("Mute")
        onClicked: row.toggleMute()
    }
    EQSlider {
        id: slider
        objectName: "volumeSlider"
        Layout.fillWidth: true
        from: 0
        to: 1
        value: row.volume
        enabled: !row.muted
        Accessible.name: qsTr("Volume")
        onMoved: v => row.volumeMoved(v)
    }
    EQMono {
        text: row.volumeText
        size: 11
        color: row.muted ? Theme.secondary : Theme.primary
        fixedWidth: 40
        align: Text.AlignRight
    }
}
