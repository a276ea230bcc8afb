import QtQuick
import QtQuick.Controls as C
import Tavrin.Design
import Tavrin.App

// The command palette over the main window: a dimmed backdrop that closes it, a card
// with the search field and the filtered commands. Arrow keys move the selection
// (wrapping), Return runs it, Escape closes. Nothing animates.
Item {
    id: overlay
    required property CommandPaletteModel paletteModel

    Rectangle {
        objectName: "paletteBackdrop"
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.22)
        Accessible.ignored: true
        MouseArea { anchors.fill: parent; onClicked: overlay.paletteModel.close() }
    }

    EQShadow {
        objectName: "paletteShadow"
        cornerRadius: card.radius
        blur: 24
        offsetY: 10
        color: Qt.rgba(0, 0, 0, 0.3)
        x: card.x - margin
        y: card.y - margin
        width: card.width + 2 * margin
        height: card.height + 2 * margin
    }

    Rectangle {
        id: card
        objectName: "paletteCard"
        width: 560
        x: (parent.width - width) / 2
        y: 84
        height: content.implicitHeight
        radius: 14
        color: Theme.controlBackground
        border.width: 0.5
        border.color: Theme.hairline
        // Clicks on the card stay on the card.
        MouseArea { anchors.fill: parent }

        Column {
            id: content
            width: parent.width
            Row {
                leftPadding: 14
                rightPadding: 14
                topPadding: 12
                bottomPadding: 12
                spacing: 8
                EQSymbol { name: "magnifyingglass"; pointSize: 15; width: 18; height: 18; color: Theme.secondary; anchors.verticalCenter: parent.verticalCenter }
                EQTextField {
                    id: search
                    objectName: "paletteSearch"
                    width: card.width - 28 - 26
                    placeholderText: qsTr("Search sections, presets, devices, actions…")
                    font.family: Theme.fontFamily
                    font.pixelSize: 15
                    background: Item {}
                    color: Theme.primary
                    Accessible.name: qsTr("Command palette search")
                    text: overlay.paletteModel.query
                    focus: true
                    Component.onCompleted: forceActiveFocus()
                    onTextEdited: overlay.paletteModel.query = text
                    Keys.onUpPressed: overlay.paletteModel.moveSelection(-1)
                    Keys.onDownPressed: overlay.paletteModel.moveSelection(1)
                    Keys.onEscapePressed: overlay.paletteModel.close()
                    onAccepted: overlay.paletteModel.runSelected()
                }
            }
            Rectangle { width: parent.width; height: 1; color: Theme.separator }
            Text {
                objectName: "paletteNoMatches"
                visible: overlay.paletteModel.count === 0
                width: parent.width
                topPadding: 24
                bottomPadding: 24
                horizontalAlignment: Text.AlignHCenter
                text: qsTr("No matches")
                textFormat: Text.PlainText
                font.family: Theme.fontFamily
                font.pixelSize: Theme.calloutSize
                color: Theme.secondary
            }
            ListView {
                id: list
                objectName: "paletteList"
                visible: overlay.paletteModel.count > 0
                width: parent.width
                height: Math.min(336, contentHeight + 12)
                topMargin: 6
                bottomMargin: 6
                spacing: 1
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                model: overlay.paletteModel.rows
                currentIndex: overlay.paletteModel.selectedIndex
                highlightFollowsCurrentItem: false
                C.ScrollBar.vertical: EQScrollBar { policy: C.ScrollBar.AsNeeded }
                onCurrentIndexChanged: if (currentIndex >= 0 && currentIndex < count) positionViewAtIndex(currentIndex, ListView.Center)
                delegate: Item {
                    id: rowItem
                    required property var modelData
                    required property int index
                    readonly property bool selected: index === overlay.paletteModel.selectedIndex
                    x: 6
                    width: list.width - 12
                    height: rowContent.implicitHeight + 14
                    Accessible.role: Accessible.Button
                    Accessible.name: modelData.title
                    Rectangle {
                        anchors.fill: parent
                        radius: 8
                        color: rowItem.selected ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.16) : "transparent"
                    }
                    Row {
                        id: rowContent
                        x: 10
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width - 20
                        spacing: 10
                        EQSymbol {
                            name: rowItem.modelData.systemImage
                            pointSize: 14
                            width: 20
                            height: 18
                            color: rowItem.selected ? Theme.accent : Theme.secondary
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        Text {
                            width: parent.width - 20 - kindText.implicitWidth - 32
                            text: rowItem.modelData.title
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            font.family: Theme.fontFamily
                            font.pixelSize: 13
                            color: Theme.primary
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        Text {
                            id: kindText
                            text: rowItem.modelData.kind
                            textFormat: Text.PlainText
                            font.family: Theme.fontFamily
                            font.pixelSize: 11
                            color: Theme.tertiary
                            anchors.verticalCenter: parent.verticalCenter
                        }
                    }
                    HoverHandler { onHoveredChanged: if (hovered) overlay.paletteModel.selectedIndex = rowItem.index }
                    TapHandler { onTapped: overlay.paletteModel.runAt(rowItem.index) }
                }
            }
        }
    }
}
