import QtQuick
import Tavrin.Design

EQBadge {
    property bool isOn: false
    property string featureName: ""
    text: isOn ? qsTr("On") : qsTr("Off")
    tint: isOn ? Theme.green : Theme.secondary
    help: isOn ? qsTr("%1 is on").arg(featureName) : qsTr("%1 is off").arg(featureName)
}
