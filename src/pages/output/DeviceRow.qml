import QtQuick
import QtQuick.Layouts
import Tavrin.Design

// One output device: its tile, name, details and pin, the "Output" badge when it is in
// use, the "Set as Output" pill under the pointer, and the pin menu.
Item {
    id: row
    required property string uid
    required property string name
    required property string detail
    required property string symbol
    required property string transport
    required property bool isActive
    required property string pinLabel
    required property string accessibleValue
    required property string accessibleHint
    required property string pinMenuTitle
    required property string unpinMenuTitle
    signal selected()
    signal pinRequested()
    signal unpinRequested()
    width: parent ? parent.width : implicitWidth
    implicitHeight: layout.implicitHeight + 22
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: name
    Accessible.description: accessibleValue + ". " + accessibleHint
    Accessible.checked: isActive
    Accessible.onPressAction: if (!row.isActive) row.selected()
    Keys.onSpacePressed: if (!row.isActive) row.selected()
    Keys.onReturnPressed: if (!row.isActive) row.selected()
    Rectangle {
        anchors.fill: parent
        visible: mouse.containsMouse && !row.isActive
        color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.06)
    }
    EQFocusRing { shown: row.activeFocus; cornerRadius: 6 }
    MouseArea {
        id: mouse
        objectName: "deviceRowMouse"
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onClicked: event => {
            if (event.button === Qt.RightButton)
                menu.popup()
            else if (!row.isActive)
                row.selected()
        }
    }
    RowLayout {
        id: layout
        x: 14
        y: 11
        width: parent.width - 28
        spacing: 12
        opacity: mouse.pressed ? 0.75 : 1
        EQIconTile {
            systemImage: row.symbol
            tint: row.isActive ? Theme.green : Theme.transportTint(row.transport)
            size: 32; glyph: 16; cornerRadius: 9
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                Layout.fillWidth: true
                text: row.name
                textFormat: Text.PlainText
                elide: Text.ElideMiddle
                font.family: Theme.fontFamily
                font.pixelSize: Theme.bodySize
                font.weight: Font.Medium
                color: Theme.primary
                ToolTipArea { text: row.name; hovered: mouse.containsMouse && parent.truncated }
            }
            Text {
                Layout.fillWidth: true
                text: row.detail
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.family: Theme.fontFamily
                font.pixelSize: Theme.subheadlineSize
                color: Theme.secondary
            }
            Row {
                visible: row.pinLabel.length > 0
                spacing: 4
                EQSymbol { name: "pin.fill"; pointSize: 11; color: Theme.secondary; anchors.verticalCenter: parent.verticalCenter }
                Text {
                    text: row.pinLabel
                    textFormat: Text.PlainText
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.subheadlineSize
                    color: Theme.secondary
                }
            }
        }
        Item { Layout.minimumWidth: 8; implicitWidth: 8 }
        EQBadge {
            visible: row.isActive
            text: qsTr("Output")
        }
        Rectangle {
            visible: !row.isActive
            opacity: mouse.containsMouse ? 1 : 0
            implicitWidth: pill.implicitWidth + 24
            implicitHeight: 26
            radius: 6
            color: Theme.controlBackground
            border.width: 1 / Screen.devicePixelRatio
            border.color: Theme.hairline
            Accessible.ignored: true
            Text {
                id: pill
                anchors.centerIn: parent
                text: qsTr("Set as Output")
                textFormat: Text.PlainText
                font.family: Theme.fontFamily
                font.pointSize: Theme.points(12)
                font.weight: Font.Medium
                color: Theme.primary
            }
        }
    }
    EQMenu {
        id: menu
        EQMenuItem {
            text: row.pinMenuTitle.length > 0 ? row.pinMenuTitle : qsTr("Apply a preset first to pin one here")
            enabled: row.pinMenuTitle.length > 0
            onTriggered: row.pinRequested()
        }
        EQMenuItem {
            visible: row.unpinMenuTitle.length > 0
            height: visible ? implicitHeight : 0
            text: row.unpinMenuTitle
            onTriggered: row.unpinRequested()
        }
    }
}
