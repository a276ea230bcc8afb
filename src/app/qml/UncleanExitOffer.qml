import QtQuick
import QtQuick.Window
import Tavrin.Design

// The offer after an unclean exit: the kit's alert in a window of its own, since at launch
// no other window may be showing. Its owner makes it transient for the main window, so a
// desktop keeps it above that window; it blocks nothing, so an offer left unanswered
// leaves the main window usable. Every way out answers once: the buttons, Escape, or the
// window closed by the window manager (as "Not Now").
Window {
    id: root
    objectName: "uncleanExitOffer"
    property string message: ""
    property string informativeText: ""
    property string sendText: ""
    property string notNowText: ""
    property string checkText: ""
    // The button pressed (0 sends the report, 1 is "Not Now"); -1 until answered.
    property int answeredButton: -1
    property bool answeredChecked: false
    function answer(button) {
        if (answeredButton >= 0)
            return
        answeredChecked = alert.checked
        answeredButton = button
    }
    title: "Tavrin"
    flags: Qt.Dialog
    modality: Qt.NonModal
    // Each limit follows the alert itself, not the window's size, which Qt 6.8 changes as a
    // limit changes.
    width: alert.width
    height: alert.implicitHeight
    minimumWidth: alert.width
    maximumWidth: alert.width
    minimumHeight: alert.implicitHeight
    maximumHeight: alert.implicitHeight
    color: Theme.windowBackground
    onVisibleChanged: {
        if (visible)
            alert.open()
        else
            answer(1)
    }
    EQAlert {
        id: alert
        objectName: "uncleanExitAlert"
        title: root.message
        message: root.informativeText
        cancelText: root.notNowText
        confirmText: root.sendText
        checkText: root.checkText
        onConfirmed: root.answer(0)
        onCancelled: root.answer(1)
    }
}
