import QtQuick
import Tavrin.Design

// What a list shows while it is empty: icon well, title and an optional blurb, centred.
Item {
    id: empty
    property string systemImage: ""
    property string title: ""
    property string blurb: ""
    width: parent ? parent.width : implicitWidth
    implicitHeight: column.implicitHeight + 112
    Column {
        id: column
        y: 56
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 0
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 60; height: 60; radius: 16
            color: Theme.faintFill
            border.width: 1 / Screen.devicePixelRatio
            border.color: Theme.hairline
            EQSymbol { anchors.centerIn: parent; name: empty.systemImage; pointSize: 26; color: Theme.tertiary }
        }
        Item { width: 1; height: 16 }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: empty.title
            textFormat: Text.PlainText
            font.family: Theme.fontFamily
            font.pixelSize: 14
            font.weight: Font.DemiBold
            color: Theme.secondary
        }
        Item { width: 1; height: 5; visible: empty.blurb.length > 0 }
        Text {
            visible: empty.blurb.length > 0
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(320, empty.width - 48)
            text: empty.blurb
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            font.family: Theme.fontFamily
            font.pixelSize: 12
            color: Theme.tertiary
        }
    }
}
