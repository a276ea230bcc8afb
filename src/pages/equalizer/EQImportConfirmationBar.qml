import QtQuick
import QtQuick.Controls as C
import Tavrin.Design
import Tavrin.Pages.Equalizer

// The green bar after an import: what came in, the notes, "Save as Preset…" and close.
Rectangle {
    id: bar
    required property EQImporter importer
    visible: importer !== null && importer.hasSummary
    width: parent ? parent.width : implicitWidth
    implicitHeight: visible ? row.implicitHeight + 20 : 0
    radius: 9
    color: Qt.rgba(Theme.green.r, Theme.green.g, Theme.green.b, 0.1)
    border.width: 0.5
    border.color: Qt.rgba(Theme.green.r, Theme.green.g, Theme.green.b, 0.35)
    Row {
        id: row
        x: 14
        y: 10
        width: parent.width - 28
        spacing: 10
        EQSymbol { anchors.verticalCenter: parent.verticalCenter; name: "checkmark.circle.fill"; pointSize: 14; color: Theme.green }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            width: row.width - 24 - saveButton.width - dismissButton.width - 40
            spacing: 1
            Text {
                objectName: "importHeadline"
                width: parent.width
                text: bar.importer ? bar.importer.summaryHeadline : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.family: Theme.fontFamily
                font.pixelSize: 12
                font.weight: Font.Medium
                color: Theme.primary
            }
            Text {
                visible: text.length > 0
                width: parent.width
                text: bar.importer ? bar.importer.summaryDetail : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.family: Theme.fontFamily
                font.pointSize: Theme.points(11)
                color: Theme.secondary
            }
        }
        EQSmallButton {
            id: saveButton
            objectName: "saveImportButton"
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Save as Preset…")
            help: qsTr("Keep this correction in your preset library")
            onClicked: {
                nameAlert.fieldText = bar.importer.summaryName
                nameAlert.open()
            }
        }
        EQPressButton {
            id: dismissButton
            objectName: "dismissImportButton"
            anchors.verticalCenter: parent.verticalCenter
            pressScale: 0.94
            Accessible.name: qsTr("Dismiss")
            contentItem: EQSymbol { name: "xmark"; pointSize: 10; color: Theme.secondary }
            onClicked: bar.importer.dismissSummary()
        }
    }
    EQAlert {
        id: nameAlert
        objectName: "saveImportAlert"
        title: qsTr("Save as Preset")
        message: qsTr("An imported curve lives in the equalizer until the next Flat or preset. Saving keeps it.")
        hasField: true
        placeholder: qsTr("Preset name")
        confirmText: qsTr("Save")
        confirmEnabled: fieldText.trim().length > 0
        onConfirmed: {
            bar.importer.saveSummaryAsPreset(fieldText)
            close()
        }
    }
}
