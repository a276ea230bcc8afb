import QtQuick
import Tavrin.Design

// The brand mark: the waveform on an accent tile, grey and faded while processing is off
// (the tray panel shows it by its title, the sidebar in its footer).
Rectangle {
    id: mark
    property real size: 20
    property bool on: true
    implicitWidth: size
    implicitHeight: size
    radius: size * 0.24
    color: on ? Theme.accent : Theme.grey
    opacity: on ? 1 : 0.55
    Accessible.ignored: true
    EQSymbol {
        anchors.centerIn: parent
        name: "waveform.path"
        pointSize: mark.size * 0.7
        width: mark.size * 0.7
        height: mark.size * 0.7
        color: "white"
    }
}
