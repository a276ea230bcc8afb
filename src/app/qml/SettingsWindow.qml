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
    // the window stays empty rather than failing. Untyped: this module does not know the
    // page's type, whose row being recorded keeps Escape.
    property var viewModel: null
    property string page: ""
    title: qsTr("Settings")
    width: 540
    height: 480
    minimumWidth: 500
    minimumHeight: 460
    color: Theme.textBackground
    // The keys that close a window of this kind; Escape is the shortcut recorder's own
    // while a row records, and an open dialog's first.
    Shortcut {
        objectName: "closeSettingsEscape"
        sequence: "Escape"
        enabled: !settings.viewModel || settings.viewModel.recordingRow < 0
        onActivated: settings.close()
    }
    Shortcut {
        sequence: "Ctrl+W"
        onActivated: settings.close()
    }
    signal quitRequested()
    Shortcut {
        sequence: "Ctrl+Q"
        onActivated: settings.quitRequested()
    }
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
