import QtQuick
import QtQuick.Window
import Tavrin.Design

// The settings window, a scene of its own: the settings page with its tabs as a row of
// symbol tabs.
Window {
    id: settings
    objectName: "settings"
    required property QtObject appState
    // The settings page's view model and its file, from the page registry; without them
    // the window stays empty rather than failing.
    property QtObject viewModel: null
    property string page: ""
    title: qsTr("Settings")
    width: 540
    height: 480
    minimumWidth: 500
    minimumHeight: 460
    color: Theme.textBackground
    Loader {
        id: content
        objectName: "settingsPage"
        anchors.fill: parent
        Component.onCompleted: {
            if (settings.viewModel && settings.page.length > 0)
                setSource(settings.page, { viewModel: settings.viewModel, embedded: false })
        }
    }
}
