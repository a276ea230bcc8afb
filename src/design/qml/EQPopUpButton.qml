import QtQuick
import Tavrin.Design

// A small pop-up button: the chosen title and a chevron; a click opens the titles in an
// `EQMenu`, the current one checked. `activated` gives the chosen index; the caller
// stores it and binds `currentIndex` back.
EQSmallButton {
    id: popUp
    property var titles: []
    property int currentIndex: 0
    property string label: ""
    signal activated(int index)
    text: currentIndex >= 0 && currentIndex < titles.length ? titles[currentIndex] : ""
    leftPadding: 8
    rightPadding: 22
    Accessible.role: Accessible.ComboBox
    Accessible.name: label
    Accessible.description: text
    onClicked: menu.open()
    Keys.onSpacePressed: menu.open()
    EQSymbol {
        anchors.right: parent.right
        anchors.rightMargin: 7
        anchors.verticalCenter: parent.verticalCenter
        name: "chevron.down"
        pointSize: 9
        color: Theme.secondary
    }
    EQMenu {
        id: menu
        y: popUp.height + 2
        Repeater {
            model: popUp.titles
            delegate: EQMenuItem {
                id: choice
                required property int index
                required property string modelData
                objectName: "popUpItem" + choice.index
                text: choice.modelData
                checkable: true
                checked: choice.index === popUp.currentIndex
                onTriggered: popUp.activated(choice.index)
            }
        }
    }
}
