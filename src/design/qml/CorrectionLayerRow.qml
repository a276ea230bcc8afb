import QtQuick
import QtQuick.Layouts
import Tavrin.Design

// The correction layer's card, shown only while the layer changes the sound.
Item {
    id: row
    property CorrectionLayerViewModel model
    readonly property bool shown: model !== null && model.visible
    visible: shown
    width: parent ? parent.width : implicitWidth
    implicitHeight: shown ? card.implicitHeight : 0
    EQSectionCard {
        id: card
        radius: 12
        Item {
            width: parent.width
            implicitHeight: content.implicitHeight + 22
            RowLayout {
                id: content
                x: 14; y: 11
                width: parent.width - 28
                spacing: 12
                EQSymbol { name: "waveform.path.ecg"; pointSize: 13; color: Theme.teal; Layout.preferredWidth: 18 }
                ColumnLayout {
                    spacing: 2
                    Layout.fillWidth: true
                    Text { text: qsTr("Correction layer"); textFormat: Text.PlainText; font.family: Theme.fontFamily; font.pixelSize: Theme.bodySize; font.weight: Font.Medium; color: Theme.primary }
                    Text {
                        objectName: "correctionDetail"
                        Layout.fillWidth: true
                        text: row.model ? row.model.detailText : ""
                        textFormat: Text.PlainText
                        wrapMode: Text.WordWrap
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.subheadlineSize
                        color: Theme.secondary
                    }
                }
                Item { Layout.minimumWidth: 8 }
                EQSmallButton {
                    objectName: "removeCorrection"
                    text: qsTr("Remove")
                    help: qsTr("Remove the correction. Your equalizer settings are not touched.")
                    onClicked: row.model.remove()
                }
                EQSwitch {
                    objectName: "correctionSwitch"
                    text: qsTr("Correction layer")
                    help: qsTr("Turn the correction underneath your equalizer on or off")
                    checked: row.model ? row.model.isEnabled : false
                    onToggled: row.model.isEnabled = checked
                }
            }
        }
    }
}
