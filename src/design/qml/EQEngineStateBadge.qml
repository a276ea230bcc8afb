import QtQuick
import Tavrin.Design

// "Live" while the engine runs, "Off" otherwise (a failure message is shown elsewhere).
EQBadge {
    property EngineStatus engine
    readonly property bool live: engine !== null && engine.running
    text: live ? qsTr("Live") : qsTr("Off")
    tint: live ? Theme.green : Theme.secondary
    help: live ? qsTr("Tavrin is processing system audio") : qsTr("Tavrin is off. Audio plays untouched.")
    Accessible.name: live ? qsTr("Tavrin is on") : qsTr("Tavrin is off")
}
