import QtQuick
import QtQuick.Window
import QtQuick.Controls as C
import Tavrin.Design
import Tavrin.MenuBar

// The frameless window under the tray icon that holds the panel; it scrolls when the
// screen is shorter than the panel. Escape closes it.
Window {
    id: window
    required property MenuBarViewModel viewModel
    property int maximumPanelHeight: 900
    signal dismissRequested()
    flags: Qt.Popup | Qt.FramelessWindowHint | Qt.NoDropShadowWindowHint
    width: 320
    height: Math.min(panel.implicitHeight, maximumPanelHeight)
    color: Theme.windowBackground
    title: "Tavrin"

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: panel.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        interactive: contentHeight > height
        // Shows that there is more below on a short screen.
        C.ScrollBar.vertical: EQScrollBar { policy: scroller.interactive ? C.ScrollBar.AsNeeded : C.ScrollBar.AlwaysOff }
        MenuBarPanel {
            id: panel
            objectName: "menuBarPanel"
            viewModel: window.viewModel
            focus: true
            onDismissRequested: window.dismissRequested()
            Keys.onEscapePressed: window.dismissRequested()
        }
    }
    Rectangle {
        anchors.fill: parent
        color: "transparent"
        border.width: 1
        border.color: Theme.hairline
    }
}
