import QtQuick
import Tavrin.Design

// One catalogue entry as one large button: form icon (a check once applied), model and
// reference line, and the "Applied" mark or an "Apply" pill that shows while hovered.
EQPressButton {
    id: row
    property string model: ""
    property string subtitle: ""
    property string symbol: "headphones"
    property bool applied: false
    property string toolTip: ""
    property string accessibleName: ""
    property string accessibleHint: ""
    pressScale: 1
    focusRadius: 0
    width: parent ? parent.width : implicitWidth
    implicitHeight: content.implicitHeight + 20
    help: toolTip
    Accessible.role: Accessible.Button
    Accessible.name: accessibleName
    Accessible.description: accessibleHint
    background: Rectangle {
        color: row.hovered ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.06)
                           : "transparent"
    }
    contentItem: null
    Item {
        anchors.fill: parent
        Row {
            id: content
            x: 16
            width: parent.width - 32
            y: 10
            spacing: 12
            EQIconTile {
                anchors.verticalCenter: parent.verticalCenter
                systemImage: row.symbol
                tint: row.applied ? Theme.green : Theme.blue
                size: 32
                glyph: 16
                cornerRadius: 9
                Accessible.ignored: true
            }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                width: content.width - 44 - trailing.width - 12
                spacing: 2
                Text {
                    width: parent.width
                    text: row.model
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.family: Theme.fontFamily
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    color: Theme.primary
                }
                Text {
                    width: parent.width
                    text: row.subtitle
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.family: Theme.fontFamily
                    font.pointSize: Theme.points(12)
                    color: Theme.secondary
                }
            }
            Item {
                id: trailing
                anchors.verticalCenter: parent.verticalCenter
                width: Math.max(appliedMark.implicitWidth, pill.width)
                height: 26
                Accessible.ignored: true
                Row {
                    id: appliedMark
                    objectName: "appliedMark"
                    visible: row.applied
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 4
                    EQSymbol {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "checkmark.circle.fill"
                        pointSize: 11.5
                        color: Theme.green
                    }
                    Text {
                        text: qsTr("Applied")
                        textFormat: Text.PlainText
                        font.family: Theme.fontFamily
                        font.pointSize: Theme.points(12)
                        font.weight: Font.DemiBold
                        color: Theme.green
                    }
                }
                // Laid out even while hidden, so the row keeps its size when hovered.
                Rectangle {
                    id: pill
                    objectName: "applyPill"
                    visible: !row.applied
                    opacity: row.hovered ? 1 : 0
                    anchors.right: parent.right
                    width: pillText.implicitWidth + 24
                    height: 26
                    radius: 6
                    color: Theme.controlBackground
                    border.width: 1 / Screen.devicePixelRatio
                    border.color: Theme.hairline
                    Text {
                        id: pillText
                        anchors.centerIn: parent
                        text: qsTr("Apply")
                        textFormat: Text.PlainText
                        font.family: Theme.fontFamily
                        font.pixelSize: 12
                        font.weight: Font.Medium
                        color: Theme.primary
                    }
                }
            }
        }
    }
}
