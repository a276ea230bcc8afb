import QtQuick
import QtQuick.Layouts
import Tavrin.Design
import Tavrin.Pages.Output

// Loudness compensation: its switch, and while on the device's reference level, the
// strength and what it adds right now.
Column {
    id: section
    required property DevicePickerViewModel model
    width: parent ? parent.width : implicitWidth
    Item {
        width: parent.width
        implicitHeight: switchRow.implicitHeight + 22
        RowLayout {
            id: switchRow
            x: 14
            y: 11
            width: parent.width - 28
            spacing: 12
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Text {
                    Layout.fillWidth: true
                    text: qsTr("Loudness compensation")
                    textFormat: Text.PlainText
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.bodySize
                    font.weight: Font.Medium
                    color: Theme.primary
                }
                Text {
                    Layout.fillWidth: true
                    text: qsTr("Lifts bass and treble as the volume drops, following the ear's equal-loudness curves, so quiet listening keeps its tonal balance. Adds nothing at or above your reference level.")
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.subheadlineSize
                    color: Theme.secondary
                }
            }
            EQSwitch {
                objectName: "loudnessSwitch"
                text: qsTr("Loudness compensation")
                checked: section.model.loudnessEnabled
                onToggled: section.model.loudnessEnabled = checked
            }
        }
    }
    EQDivider { width: parent.width; visible: section.model.loudnessEnabled }
    Column {
        objectName: "loudnessDetails"
        visible: section.model.loudnessEnabled
        x: 14
        width: parent.width - 28
        topPadding: 11
        bottomPadding: 11
        spacing: 12
        RowLayout {
            width: parent.width
            spacing: 8
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                EQGroupLabel { text: qsTr("Reference level"); Layout.fillWidth: true }
                Text {
                    objectName: "referenceText"
                    Layout.fillWidth: true
                    text: section.model.referenceText
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.subheadlineSize
                    color: Theme.secondary
                }
            }
            EQSmallButton {
                objectName: "useCurrentVolumeButton"
                text: qsTr("Use Current Volume")
                help: qsTr("Set the level you are listening at right now as this device's reference. Compensation applies only below it.")
                onClicked: section.model.useCurrentVolumeAsReference()
            }
            EQSmallButton {
                objectName: "resetReferenceButton"
                visible: section.model.hasReference
                text: qsTr("Reset")
                help: qsTr("Forget this device's reference level and measure from full volume again")
                onClicked: section.model.resetReference()
            }
        }
        StrengthBlock {
            objectName: "loudnessStrength"
            width: parent.width
            label: qsTr("Loudness compensation strength")
            text: section.model.loudnessStrengthText
            accessibleValue: section.model.loudnessStrengthText
            value: section.model.loudnessStrength
            defaultValue: section.model.loudnessDefaultStrength
            onCommitted: value => section.model.loudnessStrength = value
        }
        Text {
            objectName: "loudnessStatus"
            width: parent.width
            text: section.model.loudnessStatusText
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font.family: Theme.fontFamily
            font.pixelSize: Theme.subheadlineSize
            color: section.model.loudnessStatusIsPrimary ? Theme.primary : Theme.secondary
            Accessible.name: text
        }
    }
}
