import QtQuick
import QtQuick.Controls as C
import Tavrin.Design

// About Sound Correction: what the stage does and which file to use.
EQPopup {
    id: popover
    y: parent ? parent.height + 4 : 0
    x: parent ? parent.width / 2 - width / 2 : 0
    width: 320
    padding: 14
    closePolicy: C.Popup.CloseOnEscape | C.Popup.CloseOnPressOutside
    background: EQSurface { kind: EQSurface.Card; radius: 10 }
    Column {
        spacing: 10
        Text { width: 292; text: qsTr("About Sound Correction"); textFormat: Text.PlainText; font.family: Theme.fontFamily; font.pointSize: Theme.points(13); font.weight: Font.DemiBold; color: Theme.primary }
        Text { width: 292; text: qsTr("Applies your measured correction file exactly, sample for sample, rather than approximating its curve with a handful of EQ bands. More precise, especially for sharp dips or peaks a graphic/parametric EQ can only round off."); textFormat: Text.PlainText; wrapMode: Text.WordWrap; font.family: Theme.fontFamily; font.pointSize: Theme.points(12); color: Theme.secondary }
        Column {
            spacing: 5
            Text { text: qsTr("Which file to use"); textFormat: Text.PlainText; font.family: Theme.fontFamily; font.pixelSize: 11; font.weight: Font.DemiBold; color: Theme.secondary }
            Repeater {
                model: [
                    { tool: qsTr("REW"), text: qsTr("the room-correction filter you export as a WAV impulse.") },
                    { tool: qsTr("AutoEQ"), text: qsTr("the “minimum phase …Hz.wav” or “linear phase …Hz.wav” file, not ParametricEQ.txt or GraphicEQ.txt (those feed the Headphones section's EQ instead).") },
                    { tool: qsTr("Impulcifer"), text: qsTr("the generated HRIR .wav.") }
                ]
                delegate: Row {
                    id: bullet
                    required property var modelData
                    spacing: 6
                    Text { text: "•"; textFormat: Text.PlainText; font.family: Theme.fontFamily; font.pixelSize: 11; color: Theme.tertiary }
                    Text {
                        id: toolName
                        text: bullet.modelData.tool + ":"
                        textFormat: Text.PlainText
                        font.family: Theme.fontFamily
                        font.pixelSize: 11
                        font.weight: Font.DemiBold
                        color: Theme.secondary
                    }
                    Text {
                        width: 274 - toolName.implicitWidth
                        text: bullet.modelData.text
                        textFormat: Text.PlainText
                        wrapMode: Text.WordWrap
                        font.family: Theme.fontFamily
                        font.pixelSize: 11
                        color: Theme.secondary
                    }
                }
            }
        }
        Text { width: 292; text: qsTr("Adds no delay. Tavrin stays at zero added latency, on or off."); textFormat: Text.PlainText; wrapMode: Text.WordWrap; font.family: Theme.fontFamily; font.pixelSize: 11; color: Theme.tertiary }
    }
}
