import QtQuick
import QtQuick.Controls as C
import Tavrin.Design

// A help popover under its button: title, explanation and note, 300 pt wide.
C.Popup {
    id: popover
    property string title: ""
    property string explanation: ""
    property string note: ""
    y: parent ? parent.height + 4 : 0
    width: 300
    padding: 14
    closePolicy: C.Popup.CloseOnEscape | C.Popup.CloseOnPressOutside
    background: EQSurface { kind: EQSurface.Card; radius: 10 }
    contentItem: Column {
        spacing: 10
        Text { width: 272; text: popover.title; textFormat: Text.PlainText; wrapMode: Text.WordWrap; font.family: Theme.fontFamily; font.pointSize: Theme.points(13); font.weight: Font.DemiBold; color: Theme.primary }
        Text { width: 272; text: popover.explanation; textFormat: Text.PlainText; wrapMode: Text.WordWrap; font.family: Theme.fontFamily; font.pointSize: Theme.points(12); color: Theme.secondary }
        Text { width: 272; text: popover.note; textFormat: Text.PlainText; wrapMode: Text.WordWrap; font.family: Theme.fontFamily; font.pixelSize: 11; color: Theme.tertiary }
    }
}
