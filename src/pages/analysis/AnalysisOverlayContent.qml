import QtQuick
import QtQuick.Layouts
import Tavrin.Design
import Tavrin.Pages.Analysis

// The floating meters: L and R bars, the peak read-out, and the spectrum strip when
// wanted; the strip toggle and the close button show under the pointer.
Rectangle {
    id: content
    required property OverlayViewModel viewModel
    radius: 12
    color: Qt.rgba(Theme.windowBackground.r, Theme.windowBackground.g, Theme.windowBackground.b, 0.92)
    border.width: 1
    border.color: Qt.rgba(1, 1, 1, 0.1)
    HoverHandler { id: hover }
    // Dragging the background moves the panel; the buttons above take their own clicks.
    WindowDragArea {
        objectName: "overlayDragArea"
        anchors.fill: parent
    }
    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 10
        spacing: 8
        RowLayout {
            Layout.fillWidth: true
            spacing: 6
            EQSymbol { name: "waveform"; pointSize: 10; color: Theme.secondary }
            Text {
                text: qsTr("Tavrin")
                textFormat: Text.PlainText
                font.family: Theme.fontFamily
                font.pointSize: Theme.points(11)
                font.weight: Font.DemiBold
                color: Theme.secondary
            }
            Item { Layout.fillWidth: true; Layout.minimumWidth: 4 }
            EQIconButton {
                objectName: "overlaySpectrumToggle"
                visible: hover.hovered
                systemImage: content.viewModel.spectrumSymbol
                help: qsTr("Show or hide the spectrum")
                Accessible.name: qsTr("Toggle spectrum")
                onClicked: content.viewModel.toggleSpectrum()
            }
            EQIconButton {
                objectName: "overlayClose"
                visible: hover.hovered
                systemImage: "xmark"
                help: qsTr("Close the meter overlay")
                Accessible.name: qsTr("Close")
                onClicked: content.viewModel.close()
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 5
            component Channel: RowLayout {
                id: channel
                property string letter
                property string spoken
                property string spokenValue
                property alias rmsDB: bar.rmsDB
                property alias peakDB: bar.peakDB
                Layout.fillWidth: true
                spacing: 6
                Accessible.role: Accessible.Indicator
                Accessible.name: spoken
                Accessible.description: spokenValue
                Text {
                    Layout.preferredWidth: 9
                    text: channel.letter
                    textFormat: Text.PlainText
                    font.family: Theme.monoFamily
                    font.pointSize: Theme.points(9)
                    font.weight: Font.Medium
                    color: Theme.secondary
                }
                OverlayLevelBar {
                    id: bar
                    Layout.fillWidth: true
                    Layout.preferredHeight: 7
                }
            }
            Channel {
                letter: "L"
                spoken: qsTr("Left level")
                spokenValue: content.viewModel.leftAccessibleValue
                rmsDB: content.viewModel.rmsLDB
                peakDB: content.viewModel.peakLDB
            }
            Channel {
                letter: "R"
                spoken: qsTr("Right level")
                spokenValue: content.viewModel.rightAccessibleValue
                rmsDB: content.viewModel.rmsRDB
                peakDB: content.viewModel.peakRDB
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 6
                Text {
                    objectName: "overlayLevelText"
                    text: content.viewModel.levelText
                    textFormat: Text.PlainText
                    font.family: Theme.monoFamily
                    font.pointSize: Theme.points(10)
                    color: Theme.secondary
                }
                Item { Layout.fillWidth: true }
                Text {
                    visible: !content.viewModel.engineRunning
                    text: qsTr("Tavrin is off")
                    textFormat: Text.PlainText
                    font.family: Theme.fontFamily
                    font.pointSize: Theme.points(10)
                    color: Theme.secondary
                }
            }
        }
        SpectrumStripItem {
            visible: content.viewModel.showsSpectrum
            Layout.fillWidth: true
            Layout.preferredHeight: 56
            levels: content.viewModel.spectrum
            Accessible.ignored: true
        }
        Item { Layout.fillHeight: true }
    }
}
