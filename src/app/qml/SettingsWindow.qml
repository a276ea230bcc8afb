import QtQuick
import QtQuick.Window
import Tavrin.Design

// The settings window, a scene of its own; its tabs come later.
Window {
    id: settings
    objectName: "settings"
    required property QtObject appState
    title: qsTr("Settings")
    width: 560
    height: 420
    minimumWidth: 480
    minimumHeight: 320
    color: Theme.textBackground
    PlaceholderPage {
        anchors.fill: parent
        title: qsTr("Settings")
        sentence: qsTr("This page comes in a later version of Tavrin.")
    }
}
