import QtQuick
import QtQuick.Layouts
import Tavrin.Design
import Tavrin.Pages.Output

// What the chain does to the audio: the clock path, the stages that alter it (or
// bit-perfect), and the estimated latency; a single line while the engine is off.
Column {
    id: block
    required property DevicePickerViewModel model
    x: 16
    width: parent ? parent.width - 32 : implicitWidth
    topPadding: 12
    bottomPadding: 12
    spacing: 8
    component Line: RowLayout {
        id: line
        property string symbol
        property color tint
        property string title
        property string value
        property string spokenLabel
        property string spokenValue
        property string help
        width: block.width
        spacing: 8
        Accessible.role: Accessible.StaticText
        Accessible.name: spokenLabel
        Accessible.description: spokenValue
        HoverHandler { id: lineHover }
        ToolTipArea { text: line.help; hovered: lineHover.hovered }
        Item {
            Layout.preferredWidth: 18
            Layout.preferredHeight: 14
            Layout.alignment: Qt.AlignTop
            EQSymbol { anchors.centerIn: parent; name: line.symbol; pointSize: 12; color: line.tint }
        }
        Text {
            Layout.preferredWidth: 60
            Layout.alignment: Qt.AlignTop
            text: line.title
            textFormat: Text.PlainText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.subheadlineSize
            color: Theme.secondary
        }
        Text {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            text: line.value
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font.family: Theme.fontFamily
            font.pixelSize: Theme.subheadlineSize
            color: Theme.primary
        }
    }
    Row {
        visible: !block.model.engineRunning
        spacing: 6
        EQSymbol { name: "power"; pointSize: 12; color: Theme.secondary }
        Text {
            objectName: "pipelineOffNotice"
            text: qsTr("Pipeline status appears while Tavrin is on.")
            textFormat: Text.PlainText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.subheadlineSize
            color: Theme.secondary
        }
    }
    Line {
        objectName: "clockLine"
        visible: block.model.hasClockLine
        symbol: block.model.clockConverting ? "exclamationmark.triangle" : "checkmark.seal"
        tint: block.model.clockConverting ? Theme.orange : Theme.green
        title: qsTr("Clock")
        value: block.model.clockText
        spokenLabel: qsTr("Pipeline sample-rate status")
        spokenValue: block.model.clockText
    }
    Line {
        objectName: "pipelineLine"
        visible: block.model.hasPipelineLine
        symbol: block.model.bitPerfect ? "checkmark.seal.fill" : "waveform"
        tint: block.model.bitPerfect ? Theme.green : Theme.accent
        title: qsTr("Pipeline")
        value: block.model.pipelineText
        spokenLabel: qsTr("Pipeline transparency")
        spokenValue: block.model.pipelineText
    }
    Line {
        objectName: "latencyLine"
        visible: block.model.hasLatencyLine
        symbol: "timer"
        tint: Theme.secondary
        title: qsTr("Latency")
        value: block.model.latencyText
        spokenLabel: qsTr("Estimated output latency")
        spokenValue: block.model.latencyDescription
        help: block.model.latencyDescription
    }
}
