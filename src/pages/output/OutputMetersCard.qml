import QtQuick
import QtQuick.Layouts
import Tavrin.Design
import Tavrin.Pages.Output

// The processed output's meters: L/R bars or VU needles, loudness, true peak with the
// clip count, the limiter, Reset, and the meter style. It counts as a meters viewer
// while some of it is in view (the model adds: and while the engine runs): scrolled
// out of its page's view, it neither runs the meter nor draws.
Column {
    id: card
    required property OutputMetersViewModel model
    readonly property real liveOpacity: model.engineRunning ? 1 : 0.45
    InViewWatch { id: seen; item: card }
    Binding { target: card.model; property: "onScreen"; value: seen.inView }
    Component.onDestruction: card.model.onScreen = false
    Item {
        visible: !card.model.engineRunning
        width: parent.width
        height: visible ? offRow.implicitHeight + 12 : 0
        Row {
            id: offRow
            x: 14
            y: 12
            spacing: 6
            EQSymbol { name: "power"; pointSize: 12; color: Theme.secondary }
            Text {
                objectName: "metersOffNotice"
                text: qsTr("Meters run while Tavrin is on.")
                textFormat: Text.PlainText
                font.family: Theme.fontFamily
                font.pixelSize: Theme.subheadlineSize
                color: Theme.secondary
            }
        }
    }
    Item {
        width: parent.width
        implicitHeight: (card.model.styleIndex === 1 ? needles.implicitHeight : bars.implicitHeight) + 24
        opacity: card.liveOpacity
        Column {
            id: bars
            visible: card.model.styleIndex === 0
            x: 14
            y: 12
            width: parent.width - 28
            spacing: 8
            component BarRow: Row {
                id: barRow
                property string letter
                property string spoken
                property string spokenValue
                property alias rmsDB: levelBar.rmsDB
                property alias peakDB: levelBar.peakDB
                property string barName
                width: bars.width
                spacing: 8
                Accessible.role: Accessible.Indicator
                Accessible.name: spoken
                Accessible.description: spokenValue
                Text {
                    width: 12
                    text: barRow.letter
                    textFormat: Text.PlainText
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.subheadlineSize
                    font.weight: Font.DemiBold
                    color: Theme.secondary
                    anchors.verticalCenter: parent.verticalCenter
                }
                OutputLevelBar {
                    id: levelBar
                    objectName: barRow.barName
                    width: parent.width - 20
                    height: 12
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
            BarRow {
                objectName: "leftBarRow"
                letter: "L"
                spoken: qsTr("Left channel level")
                spokenValue: card.model.leftBarAccessibleValue
                rmsDB: card.model.rmsLDB
                peakDB: card.model.peakLDB
                barName: "leftLevelBar"
            }
            BarRow {
                letter: "R"
                spoken: qsTr("Right channel level")
                spokenValue: card.model.rightBarAccessibleValue
                rmsDB: card.model.rmsRDB
                peakDB: card.model.peakRDB
                barName: "rightLevelBar"
            }
            Item {
                id: scaleRow
                x: 20
                width: parent.width - 20
                height: 10
                Accessible.ignored: true
                Repeater {
                    model: card.model.scaleMarks
                    delegate: Text {
                        required property var modelData
                        objectName: "meterScaleMark"
                        x: Math.min(scaleRow.width - 4, Math.max(8, scaleRow.width * modelData.fraction)) - width / 2
                        y: 5 - height / 2
                        text: modelData.text
                        textFormat: Text.PlainText
                        font.family: Theme.monoFamily
                        font.pointSize: Theme.points(9)
                        font.weight: Font.Medium
                        // Strokes this thin are drawn lighter than their colour: a
                        // stronger grey and weight keep 4.5:1 as drawn.
                        color: Theme.secondary
                    }
                }
            }
        }
        RowLayout {
            id: needles
            visible: card.model.styleIndex === 1
            x: 14
            y: 12
            width: parent.width - 28
            spacing: 14
            component Needle: ColumnLayout {
                id: needle
                property string letter
                property string spoken
                property string spokenValue
                property alias rmsDB: dial.rmsDB
                property alias peakDB: dial.peakDB
                Layout.fillWidth: true
                spacing: 4
                Accessible.role: Accessible.Indicator
                Accessible.name: spoken
                Accessible.description: spokenValue
                VUNeedleDial {
                    id: dial
                    Layout.fillWidth: true
                    Layout.preferredHeight: 74
                    HoverHandler { id: dialHover }
                    ToolTipArea { text: card.model.vuHelp; hovered: dialHover.hovered }
                }
                Text {
                    Layout.alignment: Qt.AlignHCenter
                    text: needle.letter
                    textFormat: Text.PlainText
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.subheadlineSize
                    font.weight: Font.DemiBold
                    color: Theme.secondary
                }
            }
            Needle {
                objectName: "leftNeedle"
                letter: "L"
                spoken: qsTr("Left channel VU")
                spokenValue: card.model.leftVUAccessibleValue
                rmsDB: card.model.rmsLDB
                peakDB: card.model.peakLDB
            }
            Needle {
                letter: "R"
                spoken: qsTr("Right channel VU")
                spokenValue: card.model.rightVUAccessibleValue
                rmsDB: card.model.rmsRDB
                peakDB: card.model.peakRDB
            }
        }
    }
    Item {
        width: parent.width
        implicitHeight: readouts.implicitHeight + 20
        opacity: card.liveOpacity
        RowLayout {
            id: readouts
            x: 14
            y: 10
            width: parent.width - 28
            spacing: 12
            component Readout: Column {
                id: block
                property string title
                property string value
                property string unit
                property color valueColor: Theme.primary
                property string help
                Layout.minimumWidth: 84
                Layout.alignment: Qt.AlignTop
                spacing: 3
                Accessible.role: Accessible.StaticText
                Accessible.name: title
                Accessible.description: value === "—" ? qsTr("No signal") : qsTr("%1 %2").arg(value).arg(unit)
                HoverHandler { id: readoutHover }
                ToolTipArea { text: block.help; hovered: readoutHover.hovered }
                Text {
                    text: block.title
                    textFormat: Text.PlainText
                    font.family: Theme.fontFamily
                    font.pointSize: Theme.points(11)
                    font.weight: Font.DemiBold
                    color: Theme.secondary
                }
                Row {
                    spacing: 4
                    EQMono {
                        text: block.value
                        size: 14
                        align: Text.AlignLeft
                        font.weight: Font.DemiBold
                        color: block.valueColor
                    }
                    Text {
                        visible: block.unit.length > 0
                        text: block.unit
                        textFormat: Text.PlainText
                        font.family: Theme.fontFamily
                        font.pointSize: Theme.points(10)
                        color: Theme.secondary
                    }
                }
            }
            Readout {
                objectName: "momentaryReadout"
                title: qsTr("Momentary")
                value: card.model.momentaryText
                unit: "LUFS"
                help: qsTr("Loudness over the last 400 ms (BS.1770)")
            }
            Readout {
                title: qsTr("Short-term")
                value: card.model.shortTermText
                unit: "LUFS"
                help: qsTr("Loudness over the last 3 seconds (BS.1770)")
            }
            Column {
                Layout.alignment: Qt.AlignTop
                spacing: 3
                Readout {
                    objectName: "truePeakReadout"
                    title: qsTr("True peak")
                    value: card.model.truePeakText
                    unit: "dBTP"
                    valueColor: card.model.truePeakHot ? Theme.orange : Theme.primary
                    help: qsTr("Highest inter-sample peak since the last reset. Orange above −1 dBTP.")
                }
                Text {
                    objectName: "clipLine"
                    visible: card.model.showsClipLine
                    text: card.model.clipText
                    textFormat: Text.PlainText
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.subheadlineSize
                    color: Theme.red
                    Accessible.name: qsTr("Clipped samples")
                    Accessible.description: card.model.clipCountText
                }
            }
            Column {
                id: limiter
                Layout.minimumWidth: 84
                Layout.alignment: Qt.AlignTop
                spacing: 3
                Accessible.role: Accessible.StaticText
                Accessible.name: qsTr("Limiter")
                Accessible.description: card.model.limiterAccessibleValue
                HoverHandler { id: limiterHover }
                ToolTipArea { text: qsTr("Live limiter gain reduction, engages only on genuine overs"); hovered: limiterHover.hovered }
                Text {
                    text: qsTr("Limiter")
                    textFormat: Text.PlainText
                    font.family: Theme.fontFamily
                    font.pointSize: Theme.points(11)
                    font.weight: Font.DemiBold
                    color: Theme.secondary
                }
                EQMono {
                    visible: card.model.limiterActive
                    text: card.model.limiterText
                    size: 14
                    align: Text.AlignLeft
                    font.weight: Font.DemiBold
                    color: Theme.warning
                }
                Text {
                    visible: !card.model.limiterActive
                    text: card.model.limiterText
                    textFormat: Text.PlainText
                    font.family: Theme.fontFamily
                    font.pointSize: Theme.points(13)
                    color: Theme.secondary
                }
            }
            Item { Layout.fillWidth: true }
            EQSmallButton {
                objectName: "resetHoldsButton"
                Layout.alignment: Qt.AlignTop
                Layout.topMargin: 8
                text: qsTr("Reset")
                help: qsTr("Clear the true-peak hold and the clip counter")
                enabled: card.model.canReset
                onClicked: card.model.resetHolds()
            }
        }
    }
    Item {
        width: parent.width
        implicitHeight: styleRow.implicitHeight + 16
        RowLayout {
            id: styleRow
            x: 14
            y: 8
            width: parent.width - 28
            spacing: 8
            EQGroupLabel { text: qsTr("Meter style"); Layout.fillWidth: false }
            Item { Layout.fillWidth: true; Layout.minimumWidth: 8 }
            EQSegmented {
                objectName: "meterStylePicker"
                Layout.maximumWidth: 220
                items: [{value: 0, label: card.model.styleTitles[0]}, {value: 1, label: card.model.styleTitles[1]}]
                selection: card.model.styleIndex
                onChosen: value => card.model.styleIndex = value
            }
        }
    }
}
