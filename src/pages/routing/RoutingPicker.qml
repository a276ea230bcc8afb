import QtQuick
import QtQuick.Controls as C
import Tavrin.Design

// The add catalogue as a popup list: rows grouped under upper-cased section titles, 12
// apart between the list's items and 6 within a section; a click adds the row's choice
// and closes the list.
EQPopup {
    id: picker
    property var choices: null
    property string heading: ""
    property string emptyText: ""
    signal chosen(string key)
    width: 240
    height: Math.min(380, list.implicitHeight + 24)
    padding: 12
    modal: false
    focus: true
    closePolicy: C.Popup.CloseOnEscape | C.Popup.CloseOnPressOutside
    background: Rectangle {
        color: Theme.controlBackground
        radius: 8
        border.width: 1 / Screen.devicePixelRatio
        border.color: Theme.hairline
    }
    Flickable {
        anchors.fill: parent
        clip: true
        contentHeight: list.implicitHeight
        interactive: contentHeight > height
        boundsBehavior: Flickable.StopAtBounds
        C.ScrollBar.vertical: EQScrollBar { policy: C.ScrollBar.AsNeeded }
        Column {
            id: list
            width: parent.width
            spacing: 0
            Text {
                visible: picker.heading.length > 0
                bottomPadding: 12
                text: picker.heading
                font.family: Theme.fontFamily
                font.pointSize: Theme.points(11)
                font.weight: Font.DemiBold
                color: Theme.secondary
            }
            Text {
                visible: picker.choices !== null && picker.choices.count === 0 && picker.emptyText.length > 0
                text: picker.emptyText
                font.family: Theme.fontFamily
                font.pointSize: Theme.points(12)
                color: Theme.secondary
            }
            Repeater {
                model: picker.choices
                delegate: Column {
                    id: choice
                    required property int index
                    required property string key
                    required property string title
                    required property string icon
                    required property string image
                    required property string section
                    required property bool firstInSection
                    objectName: "choiceRow:" + choice.key
                    width: list.width
                    // A row of a section follows the one above it by 6; a section or a row of
                    // the list's own follows the item above by 12.
                    topPadding: choice.index === 0 ? 0
                                : (choice.section.length > 0 && !choice.firstInSection ? 6 : 12)
                    spacing: 6
                    Text {
                        objectName: "choiceSection"
                        visible: choice.firstInSection && choice.section.length > 0
                        text: choice.section.toUpperCase()
                        font.family: Theme.fontFamily
                        font.pointSize: Theme.points(9.5)
                        font.weight: Font.DemiBold
                        color: Theme.tertiary
                    }
                    EQPressButton {
                        id: rowButton
                        objectName: "choice:" + choice.key
                        width: parent.width
                        pressScale: 1
                        Accessible.name: choice.title
                        contentItem: Rectangle {
                            implicitHeight: 24
                            radius: 5
                            color: rowButton.hovered ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.06) : "transparent"
                            Row {
                                x: 6
                                anchors.verticalCenter: parent.verticalCenter
                                spacing: 8
                                EQSymbol {
                                    visible: choice.image.length === 0
                                    name: choice.icon; pointSize: 13; width: 16; height: 16; color: Theme.secondary
                                }
                                // The application's own icon, as the App Mixer shows it.
                                Image {
                                    objectName: "choiceImage"
                                    visible: choice.image.length > 0
                                    source: choice.image
                                    width: 16
                                    height: 16
                                    sourceSize.width: 32
                                    sourceSize.height: 32
                                    fillMode: Image.PreserveAspectFit
                                    asynchronous: true
                                    smooth: true
                                }
                                Text {
                                    width: list.width - 40
                                    text: choice.title
                                    textFormat: Text.PlainText
                                    elide: Text.ElideMiddle
                                    font.family: Theme.fontFamily
                                    font.pointSize: Theme.points(12)
                                    color: Theme.primary
                                }
                            }
                        }
                        onClicked: {
                            picker.close()
                            picker.chosen(choice.key)
                        }
                    }
                }
            }
        }
    }
}
