import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Tavrin.Design
import Tavrin.Pages.Settings

// How the engine takes in the system's audio: the mode choice, the warning while the
// audiophile leg cannot run, and the live leg, which follows the engine's capture.
SettingsSection {
    id: section
    required property SettingsViewModel viewModel
    header: qsTr("Audio capture")
    footer: qsTr("Switching modes restarts audio for a moment. Audiophile mode is the only leg Tavrin can prove is bit-perfect: the audio server converts app audio on its way into a capture stream, but hands the driver the samples untouched.")
    Component.onCompleted: viewModel.testAudiophileAvailability()

    Column {
        width: parent.width
        topPadding: 6
        bottomPadding: 6
        Accessible.role: Accessible.Grouping
        Repeater {
            model: section.viewModel.captureModes
            delegate: T.AbstractButton {
                id: choice
                required property var modelData
                readonly property bool selected: section.viewModel.captureMode === modelData.value
                objectName: "captureMode" + modelData.value
                width: parent.width
                implicitHeight: texts.implicitHeight + 12
                focusPolicy: Qt.StrongFocus
                text: modelData.title
                Accessible.role: Accessible.RadioButton
                Accessible.name: modelData.title
                Accessible.checked: selected
                onClicked: section.viewModel.setCaptureMode(modelData.value)
                Keys.onReturnPressed: choice.clicked()
                Keys.onEnterPressed: choice.clicked()
                contentItem: Item {}
                RowLayout {
                    x: 16; y: 6
                    width: parent.width - 32
                    spacing: 8
                    Rectangle {
                        Layout.alignment: Qt.AlignTop
                        Layout.topMargin: 2
                        implicitWidth: 14; implicitHeight: 14; radius: 7
                        color: choice.selected ? Theme.accent : "transparent"
                        border.width: 1
                        border.color: choice.selected ? Theme.accent : Theme.hairline
                        Rectangle { anchors.centerIn: parent; width: 6; height: 6; radius: 3; color: Theme.onAccent; visible: choice.selected }
                    }
                    Column {
                        id: texts
                        Layout.fillWidth: true
                        spacing: 2
                        Text { text: choice.modelData.title; textFormat: Text.PlainText; font.family: Theme.fontFamily; font.pointSize: Theme.points(12); color: Theme.primary }
                        Text {
                            width: parent.width
                            text: choice.modelData.detail
                            textFormat: Text.PlainText
                            wrapMode: Text.WordWrap
                            font.family: Theme.fontFamily
                            font.pointSize: Theme.points(11)
                            color: Theme.secondary
                        }
                    }
                }
                EQFocusRing { shown: choice.visualFocus; cornerRadius: 6 }
            }
        }
    }
    SettingsButtonRow {
        visible: section.viewModel.showsAudiophileWarning
        objectName: "audiophileWarning"
        title: section.viewModel.audiophileWarningTitle
        subtitle: section.viewModel.audiophileWarningDetail
        buttonVisible: section.viewModel.driverNeeded
        buttonText: qsTr("Install Driver…")
        buttonName: "audiophileInstallButton"
        buttonEnabled: !section.viewModel.driverWorking
        onClicked: section.viewModel.installDriverForAudiophile()
    }
    SettingsStatusLine {
        objectName: "captureLeg"
        line: section.viewModel.captureLegLine
    }
}
