import QtQuick
import QtQuick.Layouts
import Tavrin.Design

// A status row of a card: a tinted symbol, a title that wraps, an optional detail and
// an optional small button. One element for accessibility.
Item {
    id: row
    property string symbol: ""
    property color tint: Theme.secondary
    property string title: ""
    property string detail: ""
    property string button: ""
    property string help: ""
    signal activated()
    width: parent ? parent.width : implicitWidth
    implicitHeight: layout.implicitHeight + 22
    Accessible.role: Accessible.StaticText
    Accessible.name: title.length > 0 ? title : detail
    Accessible.description: detail
    RowLayout {
        id: layout
        x: 14
        y: 11
        width: parent.width - 28
        spacing: 12
        EQSymbol {
            Layout.alignment: Qt.AlignTop
            name: row.symbol
            pointSize: 15
            color: row.tint
            Accessible.ignored: true
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                Layout.fillWidth: true
                visible: row.title.length > 0
                text: row.title
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                font.family: Theme.fontFamily
                font.pixelSize: Theme.bodySize
                font.weight: Font.Medium
                color: Theme.primary
            }
            Text {
                Layout.fillWidth: true
                visible: row.detail.length > 0
                text: row.detail
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                font.family: Theme.fontFamily
                font.pixelSize: Theme.subheadlineSize
                color: Theme.secondary
            }
            EQSmallButton {
                objectName: "statusRowButton"
                Layout.topMargin: 4
                visible: row.button.length > 0
                text: row.button
                help: row.help
                onClicked: row.activated()
            }
        }
        Item { Layout.minimumWidth: 8; Layout.fillWidth: false }
    }
}
