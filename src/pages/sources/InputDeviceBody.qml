import QtQuick
import QtQuick.Layouts
import Tavrin.Design
import Tavrin.Pages.Sources

// The input device body: the device, its channels, the live level, the microphone
// permission and the feedback warning.
Column {
    id: body
    required property AudioSourcesViewModel model
    spacing: 10
    RowLayout {
        visible: body.model.inputDeviceNames.length > 0
        spacing: 8
        Text {
            text: qsTr("Input device")
            textFormat: Text.PlainText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.bodySize
            color: Theme.primary
        }
        EQPopUpButton {
            objectName: "inputDevicePicker"
            Layout.maximumWidth: 300
            label: qsTr("Input device")
            titles: body.model.inputDeviceNames
            currentIndex: body.model.inputDeviceIndex
            onActivated: (index) => body.model.selectInputDevice(index)
        }
    }
    RowLayout {
        visible: body.model.inputDeviceNames.length > 0 && body.model.selectedInputChannels > 1
        spacing: 8
        Text {
            text: qsTr("Channels")
            textFormat: Text.PlainText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.bodySize
            color: Theme.primary
        }
        EQSegmented {
            objectName: "channelPicker"
            Accessible.name: qsTr("Input channels")
            items: body.model.channelModeItems
            selection: body.model.channelMode
            onChosen: (value) => body.model.selectChannelMode(value)
        }
    }
    Text {
        objectName: "monoNote"
        visible: body.model.inputDeviceNames.length > 0 && body.model.selectedInputChannels === 1
        text: qsTr("Mono input, heard in both ears.")
        textFormat: Text.PlainText
        font.family: Theme.fontFamily
        font.pointSize: Theme.points(12)
        color: Theme.secondary
    }
    Row {
        objectName: "levelRow"
        visible: body.model.showsLevel
        spacing: 10
        topPadding: 2
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Input level")
            textFormat: Text.PlainText
            font.family: Theme.fontFamily
            font.pointSize: Theme.points(12)
            color: Theme.secondary
        }
        InputLevelMeter {
            objectName: "inputLevelMeter"
            anchors.verticalCenter: parent.verticalCenter
            leftDB: body.model.levelLeftDB
            rightDB: body.model.levelRightDB
            accessibleValue: body.model.levelAccessibleValue
        }
    }
    IconLine {
        objectName: "noInputDevices"
        visible: body.model.inputDeviceNames.length === 0
        width: parent.width
        symbol: "exclamationmark.triangle"
        text: qsTr("No input devices found. Connect a microphone or audio interface.")
        color: Theme.secondary
    }
    RowLayout {
        objectName: "micDenied"
        visible: body.model.micAccessDenied
        width: parent.width
        spacing: 8
        IconLine {
            Layout.fillWidth: true
            symbol: "mic.slash"
            text: qsTr("Tavrin needs microphone access to capture an input device.")
            color: Theme.warning
        }
        EQSmallButton {
            objectName: "checkAccessButton"
            text: qsTr("Check Again")
            help: qsTr("Ask again whether Tavrin may use the microphone")
            onClicked: body.model.checkMicrophoneAccess()
        }
    }
    IconLine {
        objectName: "feedbackWarning"
        visible: body.model.showsFeedbackWarning
        width: parent.width
        symbol: "speaker.wave.3.fill"
        text: qsTr("The built-in microphone can hear the built-in speakers. Lower the volume or use headphones to avoid a feedback loop.")
        color: Theme.warning
    }
    Text {
        objectName: "feedbackHint"
        visible: !body.model.showsFeedbackWarning
        width: parent.width
        text: qsTr("Sing, talk or play: the input runs through your EQ and effects to the output device. Watch out for feedback if the microphone can hear your speakers.")
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        font.family: Theme.fontFamily
        font.pointSize: Theme.points(12)
        color: Theme.secondary
    }
}
