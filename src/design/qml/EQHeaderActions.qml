import QtQuick
import QtQuick.Controls as C
import Tavrin.Design

// A page title's two actions: a button and a menu of the caller's items.
Row {
    id: actions
    property string title: ""
    property string systemImage: ""
    property string help: ""
    property string menuTitle: ""
    property string menuSystemImage: ""
    property string menuHelp: ""
    default property alias menuItems: menu.contentData
    signal triggered()
    spacing: 12
    EQSmallButton {
        text: actions.title
        systemImage: actions.systemImage
        help: actions.help
        onClicked: actions.triggered()
    }
    EQSmallButton {
        text: actions.menuTitle
        systemImage: actions.menuSystemImage
        help: actions.menuHelp
        onClicked: menu.popup(0, height + 4)
        EQMenu { id: menu; objectName: "headerMenu" }
    }
}
