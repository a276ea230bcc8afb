import QtQuick
import QtQuick.Controls as C
import Tavrin.Design

// The licence of the catalogue's data: title, credit line, the text in a scrolling well,
// and "Done" (also Return).
EQPopup {
    id: sheet
    property string text: ""
    property string attribution: ""
    modal: true
    focus: true
    closePolicy: C.Popup.CloseOnEscape
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: parent ? Math.max(0, Math.round((parent.height - height) / 3)) : 0
    width: Math.min(520, parent ? parent.width - 24 : 520)
    height: Math.min(420, parent ? parent.height - 24 : 420)
    padding: 20
    background: Rectangle {
        radius: 12
        color: Theme.windowBackground
        border.width: 1 / Screen.devicePixelRatio
        border.color: Theme.hairline
    }
    FocusScope {
        anchors.fill: parent
        focus: true
        // Return is the default button's here: a switch or check box inside passes it on.
        readonly property bool answersReturn: true
        Keys.onReturnPressed: sheet.close()
        Keys.onEnterPressed: sheet.close()
        Accessible.role: Accessible.Dialog
        Accessible.name: qsTr("AutoEq license")
        Row {
            id: header
            width: parent.width
            spacing: 12
            EQIconTile {
                anchors.verticalCenter: parent.verticalCenter
                systemImage: "doc.text"
                tint: Theme.blue
                size: 32
                glyph: 16
                cornerRadius: 9
            }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                width: header.width - 44 - done.width - 12
                spacing: 1
                Text {
                    text: qsTr("AutoEq license")
                    textFormat: Text.PlainText
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.headlineSize
                    font.weight: Font.DemiBold
                    color: Theme.primary
                }
                Text {
                    width: parent.width
                    text: sheet.attribution
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    font.family: Theme.fontFamily
                    font.pointSize: Theme.points(12)
                    color: Theme.secondary
                }
            }
            EQSmallButton {
                id: done
                objectName: "licenseDoneButton"
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Done")
                prominent: true
                onClicked: sheet.close()
            }
        }
        EQInsetPanel {
            y: header.height + 12
            width: parent.width
            height: parent.height - y
            cornerRadius: 12
            EQScrollView {
                anchors.fill: parent
                anchors.margins: 1
                clip: true
                C.ScrollBar.vertical.policy: C.ScrollBar.AlwaysOn
                TextEdit {
                    objectName: "licenseText"
                    width: parent.width
                    text: sheet.text
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    font.family: Theme.monoFamily
                    font.pixelSize: Theme.monoSize(11)
                    color: Theme.primary
                    selectionColor: Theme.accent
                    selectedTextColor: Theme.onAccent
                }
            }
        }
    }
}
