import QtQuick
import Tavrin.Design

// The foot of the sidebar: the mark, the name and the version, centred.
Item {
    id: footer
    property string version: ""
    implicitHeight: line.implicitHeight + 2 + 9
    height: implicitHeight
    Accessible.ignored: true
    Row {
        id: line
        y: 2
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 6
        EQBrandMark { objectName: "footerMark"; size: 16; on: true; anchors.verticalCenter: parent.verticalCenter }
        Text {
            text: "Tavrin"
            textFormat: Text.PlainText
            font.family: Theme.fontFamily
            font.pixelSize: 12
            font.weight: Font.DemiBold
            color: Theme.secondary
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            objectName: "versionText"
            text: footer.version
            textFormat: Text.PlainText
            font.family: Theme.fontFamily
            font.pixelSize: 11
            color: Theme.tertiary
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
