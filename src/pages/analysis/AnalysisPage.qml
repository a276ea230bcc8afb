import QtQuick
import QtQuick.Layouts
import Tavrin.Design
import Tavrin.Pages.Analysis

// The analysis page: the spectrogram as a map or a waterfall, the stereo image with its
// correlation, and the floating meter switch. Layout only.
EQPane {
    id: page
    required property AnalysisViewModel viewModel
    maxWidth: 820
    Component.onCompleted: page.viewModel.onScreen = page.visible
    onVisibleChanged: page.viewModel.onScreen = page.visible
    Component.onDestruction: page.viewModel.onScreen = false

    EQPaneTitle {
        width: parent.width
        title: qsTr("Analysis")
        subtitle: qsTr("Watch what Tavrin is sending out: how the spectrum moves over time, and how the stereo image is built.")
    }
    EQGroupLabel { text: qsTr("Spectrogram") }
    EQSectionCard {
        objectName: "spectrogramCard"
        width: parent.width
        Column {
            x: 14
            width: parent.width - 28
            topPadding: 14
            bottomPadding: 14
            spacing: 12
            EQSegmented {
                objectName: "spectrogramStyle"
                width: 190
                items: [{value: 0, label: qsTr("Map")}, {value: 1, label: qsTr("Waterfall")}]
                selection: page.viewModel.styleIndex
                onChosen: value => page.viewModel.styleIndex = value
            }
            Row {
                visible: !page.viewModel.engineRunning
                spacing: 6
                EQSymbol { name: "power"; pointSize: 12; color: Theme.secondary }
                Text {
                    text: qsTr("The spectrogram runs while Tavrin is on.")
                    textFormat: Text.PlainText
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.subheadlineSize
                    color: Theme.secondary
                }
            }
            Item {
                width: parent.width
                height: page.viewModel.spectrogramHeight
                opacity: page.viewModel.liveOpacity
                Accessible.role: Accessible.Graphic
                Accessible.name: page.viewModel.styleIndex === 0 ? qsTr("Spectrogram") : qsTr("Spectrogram waterfall")
                Accessible.description: page.viewModel.spectrogramAccessibleValue
                WaterfallCanvas {
                    id: map
                    objectName: "spectrogramMap"
                    anchors.fill: parent
                    visible: page.viewModel.styleIndex === 0
                    Component.onCompleted: page.viewModel.feedMap(map)
                    Component.onDestruction: page.viewModel.feedMap(null)
                    binCount: 240
                    capacity: 512
                    timeSpan: 16.896
                    minHz: page.viewModel.minHz
                    maxHz: page.viewModel.maxHz
                    floorDB: -60
                    ceilingDB: 6
                    floor: 0.02
                }
                DecaySurfaceCanvas {
                    objectName: "spectrogramWaterfall"
                    anchors.fill: parent
                    visible: page.viewModel.styleIndex === 1
                    slices: page.viewModel.waterfallSlices
                    sliceOffsets: page.viewModel.waterfallOffsets
                    reliableAboveHz: 0
                    minHz: page.viewModel.minHz
                    maxHz: page.viewModel.maxHz
                    floorDB: -60
                    ceilingDB: 6
                }
            }
            RowLayout {
                width: parent.width
                spacing: 6
                EQSymbol { Layout.alignment: Qt.AlignTop; name: page.viewModel.footnoteSymbol; pointSize: 12; color: Theme.secondary }
                Text {
                    Layout.fillWidth: true
                    text: page.viewModel.footnote
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.calloutSize
                    color: Theme.secondary
                }
            }
        }
    }

    Item { width: 1; height: 24 }
    EQGroupLabel { text: qsTr("Stereo image") }
    EQSectionCard {
        id: stereoCard
        objectName: "stereoCard"
        width: parent.width
        // The scope runs, and the goniometer draws, only while the card is in view.
        InViewWatch { id: stereoSeen; item: stereoCard }
        Binding { target: page.viewModel; property: "scopeInView"; value: stereoSeen.inView }
        Item {
            width: parent.width
            implicitHeight: stereoRow.implicitHeight + 28
            RowLayout {
                id: stereoRow
                x: 14
                y: 14
                width: parent.width - 28
                spacing: 16
                opacity: page.viewModel.liveOpacity
                GoniometerItem {
                    objectName: "goniometer"
                    Layout.preferredWidth: 220
                    Layout.preferredHeight: 220
                    Layout.alignment: Qt.AlignTop
                    scope: page.viewModel.scope
                    Accessible.role: Accessible.Graphic
                    Accessible.name: qsTr("Goniometer")
                    Accessible.description: page.viewModel.goniometerAccessibleValue
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignTop
                    spacing: 14
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 6
                        EQGroupLabel { text: qsTr("Correlation"); Layout.fillWidth: true }
                        CorrelationBarItem {
                            Layout.fillWidth: true
                            Layout.preferredHeight: 16
                            value: page.viewModel.correlation
                            hasSignal: page.viewModel.hasSignal
                            Accessible.ignored: true
                        }
                        Text {
                            objectName: "verdict"
                            Layout.fillWidth: true
                            text: page.viewModel.verdict
                            textFormat: Text.PlainText
                            wrapMode: Text.WordWrap
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.subheadlineSize
                            color: Theme.secondary
                        }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 4
                        Repeater {
                            model: [
                                {shape: qsTr("Vertical line"), meaning: qsTr("Mono: both channels identical.")},
                                {shape: qsTr("Round cloud"), meaning: qsTr("Wide stereo.")},
                                {shape: qsTr("Horizontal line"), meaning: qsTr("Out of phase: it disappears in mono.")},
                                {shape: qsTr("Leaning to one side"), meaning: qsTr("One channel is louder.")}
                            ]
                            // The shape's name and its meaning share the first line's baseline.
                            delegate: RowLayout {
                                id: legendRow
                                required property var modelData
                                objectName: "legendRow"
                                Layout.fillWidth: true
                                spacing: 6
                                Text {
                                    objectName: "legendShape"
                                    Layout.alignment: Qt.AlignLeft | Qt.AlignBaseline
                                    text: legendRow.modelData.shape
                                    textFormat: Text.PlainText
                                    font.family: Theme.fontFamily
                                    font.pixelSize: Theme.subheadlineSize
                                    font.weight: Font.Medium
                                    color: Theme.primary
                                }
                                Text {
                                    objectName: "legendMeaning"
                                    Layout.fillWidth: true
                                    Layout.alignment: Qt.AlignLeft | Qt.AlignBaseline
                                    text: legendRow.modelData.meaning
                                    textFormat: Text.PlainText
                                    wrapMode: Text.WordWrap
                                    font.family: Theme.fontFamily
                                    font.pixelSize: Theme.subheadlineSize
                                    color: Theme.secondary
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    Item { width: 1; height: 24 }
    EQGroupLabel { text: qsTr("Floating meters") }
    EQSectionCard {
        width: parent.width
        Item {
            width: parent.width
            implicitHeight: overlayRow.implicitHeight + 28
            RowLayout {
                id: overlayRow
                x: 14
                y: 14
                width: parent.width - 28
                spacing: 12
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Text {
                        Layout.fillWidth: true
                        text: qsTr("Floating meter overlay")
                        textFormat: Text.PlainText
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.bodySize
                        font.weight: Font.Medium
                        color: Theme.primary
                    }
                    Text {
                        Layout.fillWidth: true
                        text: qsTr("A small always-on-top meter you can leave over any other app. It never takes focus, so clicking or dragging it will not pull you out of what you are working in.")
                        textFormat: Text.PlainText
                        wrapMode: Text.WordWrap
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.subheadlineSize
                        color: Theme.secondary
                    }
                }
                EQSwitch {
                    objectName: "overlaySwitch"
                    text: qsTr("Floating meter overlay")
                    checked: page.viewModel.overlayVisible
                    onToggled: page.viewModel.overlayVisible = checked
                }
            }
        }
    }
}
