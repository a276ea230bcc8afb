import QtQuick
import QtQuick.Layouts
import Tavrin.Design

// A selectable full-width row of a picker: icon, title and blurb, an optional read-out
// and a checkmark that keeps its place in every row.
EQPressButton {
    id: row
    property string symbol: ""
    property real symbolSize: 18
    property string title: ""
    property string blurb: ""
    property string readout: ""
    property bool selected: false
    property color tint: Theme.accent
    pressScale: 0.98
    focusRadius: 8
    width: parent ? parent.width : implicitWidth
    implicitHeight: layout.implicitHeight + 18
    Accessible.role: Accessible.Button
    Accessible.name: row.title
    Accessible.description: row.blurb
    Accessible.checkable: true
    Accessible.checked: row.selected
    background: Rectangle {
        radius: 8
        color: row.selected ? Qt.rgba(row.tint.r, row.tint.g, row.tint.b, 0.14)
                            : Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.04)
        border.width: 0.5
        border.color: row.selected ? Qt.rgba(row.tint.r, row.tint.g, row.tint.b, 0.35) : Theme.hairline
    }
    RowLayout {
        id: layout
        x: 12
        y: 9
        width: parent.width - 24
        spacing: 12
        Item {
            Layout.preferredWidth: 26
            Layout.preferredHeight: row.symbolSize
            EQSymbol {
                anchors.centerIn: parent
                name: row.symbol
                color: row.selected ? row.tint : Theme.secondary
                pointSize: row.symbolSize
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                Layout.fillWidth: true
                text: row.title
                textFormat: Text.PlainText
                font.family: Theme.fontFamily
                font.pixelSize: 13
                font.weight: row.selected ? Font.DemiBold : Font.Normal
                color: Theme.primary
            }
            Text {
                Layout.fillWidth: true
                text: row.blurb
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                font.family: Theme.fontFamily
                font.pixelSize: Theme.subheadlineSize
                color: Theme.secondary
            }
        }
        EQMono {
            visible: row.readout.length > 0
            text: row.readout
            size: 11
            color: Theme.secondary
        }
        EQSymbol {
            name: "checkmark"
            color: row.tint
            pointSize: 12
            opacity: row.selected ? 1 : 0
        }
    }
}
