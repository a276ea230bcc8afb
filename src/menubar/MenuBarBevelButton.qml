import QtQuick
import Tavrin.Design

// A small bevelled text button of the panel's cards.
EQPressButton {
    id: button
    property string title: ""
    pressScale: 0.98
    focusRadius: 7
    implicitHeight: 24
    Accessible.role: Accessible.Button
    Accessible.name: title
    background: Rectangle {
        radius: 7
        color: Theme.controlBackground
        border.width: 0.5
        border.color: Theme.hairline
    }
    contentItem: Text {
        leftPadding: 10
        rightPadding: 10
        verticalAlignment: Text.AlignVCenter
        text: button.title
        textFormat: Text.PlainText
        font.family: Theme.fontFamily
        font.pixelSize: 12
        font.weight: Font.Medium
        color: Theme.primary
    }
}
