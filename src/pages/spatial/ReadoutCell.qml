import QtQuick
import Tavrin.Design

// One number of the reverb read-out row: icon and value, the label below.
Column {
    id: cell
    property string symbol: ""
    property string value: ""
    property string label: ""
    spacing: 3
    Accessible.ignored: true
    Row {
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 5
        EQSymbol { anchors.verticalCenter: parent.verticalCenter; name: cell.symbol; color: Theme.purple; pointSize: 10.5 }
        EQMono { anchors.verticalCenter: parent.verticalCenter; text: cell.value; size: 13; color: Theme.primary }
    }
    Text {
        anchors.horizontalCenter: parent.horizontalCenter
        text: cell.label
        textFormat: Text.PlainText
        font.family: Theme.fontFamily
        font.pixelSize: Theme.subheadlineSize
        color: Theme.secondary
    }
}
