import QtQuick
import QtQuick.Layouts
import Tavrin.Design

// One impulse response of the library: a click makes it the active correction; the
// trash button and the context menu ask the page to rename or remove it.
EQPressButton {
    id: row
    required property string title
    required property string fileName
    required property bool isActive
    required property string caption
    required property string status
    property string removeLabel: ""
    signal removeRequested()
    signal renameRequested()
    pressScale: 1.0
    help: qsTr("Switch to this correction")
    width: parent ? parent.width : implicitWidth
    focusRadius: 0
    Accessible.role: Accessible.Button
    Accessible.name: row.title
    Accessible.description: row.isActive ? row.status : ""
    background: Rectangle {
        color: row.hovered ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.05) : "transparent"
    }
    implicitHeight: layout.implicitHeight + 18
    RowLayout {
        id: layout
        x: 12
        y: 9
        width: parent.width - 24
        spacing: 10
        EQSymbol {
            objectName: "activeMark"
            Layout.alignment: Qt.AlignVCenter
            name: row.isActive ? "checkmark.circle.fill" : "circle"
            color: row.isActive ? Theme.accent : Theme.tertiary
            pointSize: 15
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                objectName: "profileTitle"
                Layout.fillWidth: true
                text: row.title
                textFormat: Text.PlainText
                elide: Text.ElideMiddle
                maximumLineCount: 1
                font.family: Theme.fontFamily
                font.pixelSize: Theme.bodySize
                font.weight: Font.Medium
                color: Theme.primary
                ToolTipArea { text: row.fileName; hovered: titleHover.hovered }
                HoverHandler { id: titleHover }
            }
            Text {
                objectName: "impulseCaption"
                Layout.fillWidth: true
                visible: row.isActive && row.caption.length > 0
                text: row.caption
                textFormat: Text.PlainText
                font.family: Theme.fontFamily
                font.pixelSize: 11
                color: Theme.tertiary
            }
            Text {
                objectName: "profileStatus"
                Layout.fillWidth: true
                visible: row.isActive
                text: row.status
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                font.family: Theme.fontFamily
                font.pixelSize: Theme.subheadlineSize
                color: Theme.secondary
            }
        }
        EQPressButton {
            objectName: "removeButton"
            Layout.alignment: Qt.AlignVCenter
            Layout.leftMargin: 8
            implicitWidth: 22
            implicitHeight: 22
            pressScale: 0.94
            help: qsTr("Remove this impulse response")
            Accessible.role: Accessible.Button
            Accessible.name: row.removeLabel
            onClicked: row.removeRequested()
            EQSymbol {
                anchors.centerIn: parent
                name: "trash"
                color: Theme.red
                pointSize: 13
            }
        }
    }
    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: (point) => menu.popup(point.position.x, point.position.y)
    }
    EQMenu {
        id: menu
        EQMenuItem {
            objectName: "renameItem"
            text: qsTr("Rename…")
            onTriggered: row.renameRequested()
        }
        EQMenuSeparator {}
        EQMenuItem {
            objectName: "removeItem"
            text: qsTr("Remove")
            destructive: true
            onTriggered: row.removeRequested()
        }
    }
}
