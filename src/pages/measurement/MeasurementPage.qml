import QtQuick
import QtQuick.Layouts
import QtQuick.Dialogs
import Tavrin.Design
import Tavrin.Pages.Measurement

// Room measurement: measure positions, compare the average with the target and the
// fitted correction, apply it, read how the room decays and change the settings. Layout
// only; the view model decides every text, state and command.
Item {
    id: page
    required property MeasurementViewModel viewModel

    Component.onCompleted: page.viewModel.pageShown()
    Component.onDestruction: page.viewModel.pageLeft()

    component Note: Row {
        id: note
        property string systemImage: "info.circle"
        property string text: ""
        property color tint: Theme.secondary
        spacing: 6
        EQSymbol {
            name: note.systemImage
            pointSize: 12
            color: note.tint
            y: 2
        }
        Text {
            width: note.width - 18
            text: note.text
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font.family: Theme.fontFamily
            font.pointSize: Theme.points(Theme.subheadlineSize)
            color: note.tint
        }
    }
    component FieldRow: RowLayout {
        id: field
        property string label: ""
        property string text: ""
        property real value: 0
        property real from: 0
        property real to: 1
        property var defaultValue: undefined
        signal committed(real value)
        spacing: 8
        Text {
            Layout.preferredWidth: 130
            text: field.label
            textFormat: Text.PlainText
            font.family: Theme.fontFamily
            font.pointSize: Theme.points(12)
            color: Theme.secondary
        }
        EQValueField {
            text: field.text
            value: field.value
            from: field.from
            to: field.to
            label: field.label
            fieldWidth: 72
            defaultValue: field.defaultValue
            onCommit: (v) => field.committed(v)
        }
    }

    EQPane {
        id: pane
        anchors.fill: parent

        EQPaneTitle {
            width: parent.width
            title: qsTr("Room Measurement")
            subtitle: qsTr("Measure how your speakers and room actually sound, then correct what you find. You need a microphone and a few quiet minutes.")
        }

        EQGroupLabel { width: parent.width; text: qsTr("Measure") }
        EQSectionCard {
            objectName: "measureCard"
            width: parent.width
            radius: 12
            Column {
                x: 16
                width: parent.width - 32
                topPadding: 16
                bottomPadding: 16
                spacing: 12
                RowLayout {
                    width: parent.width
                    spacing: 12
                    Column {
                        Layout.fillWidth: true
                        spacing: 2
                        Text {
                            objectName: "cardTitle"
                            width: parent.width
                            text: page.viewModel.cardTitle
                            textFormat: Text.PlainText
                            font.family: Theme.fontFamily
                            font.pointSize: Theme.points(Theme.bodySize)
                            font.weight: Font.Medium
                            color: Theme.primary
                        }
                        Text {
                            width: parent.width
                            text: page.viewModel.cardHint
                            textFormat: Text.PlainText
                            wrapMode: Text.WordWrap
                            font.family: Theme.fontFamily
                            font.pointSize: Theme.points(Theme.subheadlineSize)
                            color: Theme.secondary
                        }
                    }
                    EQSmallButton {
                        objectName: "measureButton"
                        Layout.leftMargin: 8
                        text: page.viewModel.buttonTitle
                        prominent: !page.viewModel.isMeasuring
                        enabled: page.viewModel.buttonEnabled
                        help: page.viewModel.buttonHelp
                        onClicked: page.viewModel.measureOrStop()
                    }
                }
                Column {
                    visible: page.viewModel.isMeasuring
                    width: parent.width
                    spacing: 8
                    Rectangle {
                        objectName: "measureProgress"
                        width: parent.width
                        height: 4
                        radius: 2
                        color: Theme.subtleFill
                        Accessible.role: Accessible.ProgressBar
                        Accessible.name: qsTr("Measuring")
                        Rectangle {
                            width: parent.width * page.viewModel.progress
                            height: parent.height
                            radius: 2
                            color: Theme.accent
                        }
                    }
                    Text {
                        objectName: "levelLine"
                        text: page.viewModel.levelText
                        textFormat: Text.PlainText
                        font.family: Theme.monoFamily
                        font.pointSize: Theme.points(Theme.subheadlineSize)
                        color: page.viewModel.levelHeard ? Theme.secondary : Theme.warning
                    }
                }
                Note {
                    objectName: "failureLine"
                    visible: page.viewModel.failure.length > 0
                    width: parent.width
                    systemImage: "exclamationmark.triangle"
                    text: page.viewModel.failure
                    tint: Theme.orange
                }
                Note {
                    objectName: "microphoneLine"
                    visible: page.viewModel.microphoneLine.length > 0
                    width: parent.width
                    systemImage: "mic"
                    text: page.viewModel.microphoneLine
                }
                Note {
                    visible: page.viewModel.permissionLine.length > 0
                    width: parent.width
                    systemImage: page.viewModel.permissionSymbol
                    text: page.viewModel.permissionLine
                }
                RowLayout {
                    visible: page.viewModel.hasTakes
                    width: parent.width
                    spacing: 8
                    Flow {
                        Layout.fillWidth: true
                        spacing: 8
                        Repeater {
                            model: page.viewModel.takes
                            delegate: Rectangle {
                                id: chip
                                required property int index
                                required property string label
                                width: chipRow.implicitWidth + 16
                                height: chipRow.implicitHeight + 8
                                radius: height / 2
                                color: Theme.controlBackground
                                border.width: 1 / Screen.devicePixelRatio
                                border.color: Theme.hairline
                                Row {
                                    id: chipRow
                                    x: 8
                                    y: 4
                                    spacing: 4
                                    Text {
                                        anchors.verticalCenter: parent.verticalCenter
                                        text: chip.label
                                        textFormat: Text.PlainText
                                        font.family: Theme.fontFamily
                                        font.pointSize: Theme.points(Theme.subheadlineSize)
                                        color: Theme.primary
                                    }
                                    EQPressButton {
                                        objectName: "removeTake" + chip.index
                                        anchors.verticalCenter: parent.verticalCenter
                                        Accessible.name: qsTr("Remove %1").arg(chip.label)
                                        contentItem: EQSymbol {
                                            name: "xmark.circle.fill"
                                            pointSize: 10
                                            color: Theme.secondary
                                        }
                                        onClicked: page.viewModel.removeTake(chip.index)
                                    }
                                }
                            }
                        }
                    }
                    EQSmallButton {
                        objectName: "clearTakes"
                        text: qsTr("Clear All")
                        onClicked: page.viewModel.clearTakes()
                    }
                }
            }
        }

        Item { width: 1; height: 12 }
        Rectangle {
            width: parent.width
            height: warning.implicitHeight + 20
            radius: 8
            color: Qt.rgba(Theme.yellow.r, Theme.yellow.g, Theme.yellow.b, 0.14)
            border.width: 1
            border.color: Qt.rgba(Theme.yellow.r, Theme.yellow.g, Theme.yellow.b, 0.35)
            Accessible.role: Accessible.StaticText
            Accessible.name: qsTr("Warning: measuring plays a loud sweep through your speakers")
            Note {
                id: warning
                x: 12
                y: 10
                width: parent.width - 24
                systemImage: "exclamationmark.triangle.fill"
                tint: Theme.warning
                text: qsTr("Careful: measuring plays a loud sweep through your speakers for a few seconds. Take your headphones off first, then put the microphone where you sit.")
            }
        }

        // Result and decay, once a position is measured.
        Item { width: 1; height: 24; visible: page.viewModel.hasTakes }
        EQGroupLabel { visible: page.viewModel.hasTakes; width: parent.width; text: qsTr("Result") }
        EQSectionCard {
            objectName: "resultCard"
            visible: page.viewModel.hasTakes
            width: parent.width
            radius: 12
            Column {
                x: 16
                width: parent.width - 32
                topPadding: 16
                bottomPadding: 16
                spacing: 12
                RoomCurveChart {
                    objectName: "roomChart"
                    width: parent.width
                    height: 200
                    measured: page.viewModel.measured
                    target: page.viewModel.target
                    corrected: page.viewModel.corrected
                    primaryColor: Theme.primary
                    secondaryColor: Theme.secondary
                    accentColor: Theme.accent
                    Accessible.role: Accessible.Graphic
                    Accessible.name: qsTr("Measured room response")
                    Row {
                        x: 8
                        y: 8
                        spacing: 10
                        Repeater {
                            model: page.viewModel.hasFit
                                   ? [{ name: "Measured", kind: 0 }, { name: "Target", kind: 1 }, { name: "After correction", kind: 2 }]
                                   : [{ name: "Measured", kind: 0 }, { name: "Target", kind: 1 }]
                            delegate: Row {
                                id: legend
                                required property var modelData
                                spacing: 3
                                Rectangle {
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: 6; height: 6; radius: 3
                                    color: legend.modelData.kind === 0 ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.45)
                                         : legend.modelData.kind === 1 ? Theme.secondary : Theme.accent
                                }
                                Text {
                                    text: legend.modelData.name
                                    textFormat: Text.PlainText
                                    font.family: Theme.fontFamily
                                    font.pointSize: Theme.points(10)
                                    color: Theme.secondary
                                }
                            }
                        }
                    }
                }
                Text {
                    objectName: "fitSummary"
                    visible: page.viewModel.hasFit
                    width: parent.width
                    text: page.viewModel.fitSummary
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    font.family: Theme.fontFamily
                    font.pointSize: Theme.points(Theme.subheadlineSize)
                    color: Theme.secondary
                }
                RowLayout {
                    visible: page.viewModel.hasFit
                    width: parent.width
                    spacing: 8
                    Row {
                        visible: page.viewModel.isApplied
                        spacing: 6
                        Accessible.role: Accessible.StaticText
                        Accessible.name: qsTr("Correction applied")
                        EQSymbol {
                            anchors.verticalCenter: parent.verticalCenter
                            name: "checkmark.circle.fill"
                            pointSize: 12
                            color: Theme.green
                        }
                        Text {
                            objectName: "appliedLabel"
                            text: qsTr("Applied. The correction now plays under your equalizer.")
                            textFormat: Text.PlainText
                            font.family: Theme.fontFamily
                            font.pointSize: Theme.points(Theme.subheadlineSize)
                            font.weight: Font.Medium
                            color: Theme.green
                        }
                    }
                    EQSmallButton {
                        objectName: "applyButton"
                        visible: !page.viewModel.isApplied
                        prominent: true
                        text: qsTr("Apply as Correction")
                        help: qsTr("Send this correction to the correction layer under your equalizer")
                        onClicked: page.viewModel.applyCorrection()
                    }
                    Item { Layout.fillWidth: true }
                    EQSmallButton {
                        objectName: "exportCorrectionButton"
                        text: qsTr("Export…")
                        systemImage: "square.and.arrow.up"
                        help: qsTr("Save the filters as a text file other apps can read")
                        onClicked: exportDialog.open()
                    }
                }
                Text {
                    visible: page.viewModel.hasFit && page.viewModel.isApplied
                    width: parent.width
                    text: qsTr("You can turn it on and off from the correction row in any equalizer pane. Measuring again or changing the target will offer a new correction.")
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    font.family: Theme.fontFamily
                    font.pointSize: Theme.points(Theme.subheadlineSize)
                    color: Theme.secondary
                }
            }
        }

        Item { width: 1; height: 24; visible: page.viewModel.hasTakes }
        EQGroupLabel { visible: page.viewModel.hasTakes; width: parent.width; text: qsTr("Decay") }
        EQSectionCard {
            objectName: "decayCard"
            visible: page.viewModel.hasTakes
            width: parent.width
            radius: 12
            Text {
                visible: !page.viewModel.hasDecay
                x: 16
                width: parent.width - 32
                topPadding: 16
                bottomPadding: 16
                text: qsTr("Measure a position to see how your room decays.")
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                font.family: Theme.fontFamily
                font.pointSize: Theme.points(Theme.subheadlineSize)
                color: Theme.secondary
            }
            Column {
                visible: page.viewModel.hasDecay
                x: 16
                width: parent.width - 32
                topPadding: 16
                bottomPadding: 16
                spacing: 10
                Row {
                    spacing: 10
                    EQSegmented {
                        objectName: "decayStyle"
                        width: 190
                        items: [{ value: 0, label: qsTr("Map") }, { value: 1, label: qsTr("Waterfall") }]
                        selection: page.viewModel.decayStyle
                        onChosen: (value) => page.viewModel.decayStyle = value
                    }
                    EQSegmented {
                        objectName: "decayPreset"
                        width: 190
                        items: [{ value: 0, label: qsTr("Detail") }, { value: 1, label: qsTr("Room modes") }]
                        selection: page.viewModel.decayPreset
                        onChosen: (value) => page.viewModel.decayPreset = value
                    }
                }
                WaterfallCanvas {
                    objectName: "decayMap"
                    visible: page.viewModel.decayStyle === 0
                    width: parent.width
                    height: 260
                    values: page.viewModel.decayValues
                    binCount: page.viewModel.decayBins
                    capacity: page.viewModel.decayRows
                    timeSpan: page.viewModel.decayTimeSpan
                    timeAxis: 0
                    binGrid: 1
                    minHz: page.viewModel.decayMinHz
                    maxHz: page.viewModel.decayMaxHz
                    floorDB: -40
                    ceilingDB: 0
                    floor: 0.02
                    Accessible.role: Accessible.Graphic
                    Accessible.name: qsTr("Decay map")
                    Accessible.description: page.viewModel.decayAccessibleValue
                }
                DecaySurfaceCanvas {
                    objectName: "decaySurface"
                    visible: page.viewModel.decayStyle === 1
                    width: parent.width
                    height: 440
                    slices: page.viewModel.decaySlices
                    sliceOffsets: page.viewModel.decaySliceOffsets
                    reliableAboveHz: page.viewModel.decayReliableHz
                    smoothingFractionOfOctave: page.viewModel.decaySmoothing
                    minHz: page.viewModel.decayMinHz
                    maxHz: page.viewModel.decayMaxHz
                    floorDB: -40
                    ceilingDB: 0
                    timeAxis: 0
                    Accessible.role: Accessible.Graphic
                    Accessible.name: qsTr("Decay waterfall")
                    Accessible.description: page.viewModel.decayAccessibleValue
                }
                Text {
                    width: parent.width
                    text: page.viewModel.decayExplanation
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    font.family: Theme.fontFamily
                    font.pointSize: Theme.points(Theme.subheadlineSize)
                    color: Theme.secondary
                }
                Note {
                    visible: page.viewModel.modesNote.length > 0
                    width: parent.width
                    systemImage: "waveform.path.ecg"
                    text: page.viewModel.modesNote
                }
                Note {
                    visible: page.viewModel.headroomText.length > 0
                    width: parent.width
                    systemImage: page.viewModel.headroomSymbol
                    text: page.viewModel.headroomText
                    tint: page.viewModel.headroomWarns ? Theme.orange : Theme.secondary
                }
                Note {
                    width: parent.width
                    text: page.viewModel.reliableNote
                }
            }
        }

        Item { width: 1; height: 24 }
        EQGroupLabel { width: parent.width; text: qsTr("Settings") }
        EQSectionCard {
            objectName: "settingsCard"
            width: parent.width
            radius: 12
            Column {
                x: 16
                width: parent.width - 32
                topPadding: 16
                bottomPadding: 16
                spacing: 14
                Column {
                    width: parent.width
                    spacing: 6
                    EQGroupLabel { width: parent.width; text: qsTr("Target") }
                    EQSegmented {
                        objectName: "targetPicker"
                        items: [{ value: 0, label: qsTr("Flat") }, { value: 1, label: qsTr("Natural Tilt") }]
                        selection: page.viewModel.targetIndex
                        Accessible.name: qsTr("Target")
                        onChosen: (value) => page.viewModel.chooseTarget(value)
                    }
                    Text {
                        width: parent.width
                        text: page.viewModel.targetDetail
                        textFormat: Text.PlainText
                        wrapMode: Text.WordWrap
                        font.family: Theme.fontFamily
                        font.pointSize: Theme.points(Theme.subheadlineSize)
                        color: Theme.secondary
                    }
                }
                Column {
                    width: parent.width
                    spacing: 8
                    RowLayout {
                        width: parent.width
                        EQGroupLabel { Layout.fillWidth: true; text: qsTr("Correct up to") }
                        EQValueField {
                            objectName: "maxCorrectionField"
                            text: page.viewModel.maxCorrectionText
                            value: page.viewModel.maxCorrectionHz
                            from: 100
                            to: 20000
                            label: qsTr("Correct up to")
                            fieldWidth: 72
                            defaultValue: 400
                            onCommit: (v) => page.viewModel.commitMaxCorrectionHz(v)
                        }
                    }
                    EQLevelBar {
                        id: limitBar
                        objectName: "maxCorrectionBar"
                        width: parent.width
                        value: page.viewModel.maxCorrectionBar
                        from: 0
                        to: 1
                        keyStep: 0.02
                        accessibilityLabelText: qsTr("Correct up to")
                        accessibilityValueText: page.viewModel.maxCorrectionSpoken
                        onMoved: v => page.viewModel.moveMaxCorrectionBar(v)
                    }
                    Text {
                        width: parent.width
                        text: qsTr("Above this, one microphone position stops describing the room: the response changes completely when you move your head, so correcting it there usually makes things worse. Raise it only if you know why you want to.")
                        textFormat: Text.PlainText
                        wrapMode: Text.WordWrap
                        font.family: Theme.fontFamily
                        font.pointSize: Theme.points(Theme.subheadlineSize)
                        color: Theme.secondary
                    }
                }
                GridLayout {
                    width: parent.width
                    columns: width > 560 ? 2 : 1
                    columnSpacing: 24
                    rowSpacing: 8
                    FieldRow {
                        objectName: "startHzField"
                        label: qsTr("Sweep starts at")
                        text: Math.round(page.viewModel.startHz) + " Hz"
                        value: page.viewModel.startHz
                        from: 1
                        to: 20000
                        defaultValue: 20
                        onCommitted: (v) => page.viewModel.commitStartHz(v)
                    }
                    FieldRow {
                        objectName: "endHzField"
                        label: qsTr("Sweep ends at")
                        text: Math.round(page.viewModel.endHz) + " Hz"
                        value: page.viewModel.endHz
                        from: 1
                        to: 24000
                        defaultValue: 20000
                        onCommitted: (v) => page.viewModel.commitEndHz(v)
                    }
                    FieldRow {
                        objectName: "irField"
                        label: qsTr("Response length")
                        text: page.viewModel.irSeconds.toFixed(2) + " s"
                        value: page.viewModel.irSeconds
                        from: 0.05
                        to: 10
                        defaultValue: 0.5
                        onCommitted: (v) => page.viewModel.commitIRSeconds(v)
                    }
                    FieldRow {
                        objectName: "smoothingField"
                        label: qsTr("Smoothing")
                        text: "1/" + Math.round(page.viewModel.smoothing) + " oct"
                        value: page.viewModel.smoothing
                        from: 1
                        to: 96
                        defaultValue: 6
                        onCommitted: (v) => page.viewModel.commitSmoothing(v)
                    }
                }
                RowLayout {
                    width: parent.width
                    spacing: 12
                    Column {
                        Layout.fillWidth: true
                        spacing: 2
                        EQGroupLabel { width: parent.width; text: qsTr("Microphone calibration") }
                        Text {
                            objectName: "calibrationLine"
                            width: parent.width
                            text: page.viewModel.calibrationLine
                            textFormat: Text.PlainText
                            wrapMode: Text.WordWrap
                            font.family: Theme.fontFamily
                            font.pointSize: Theme.points(Theme.subheadlineSize)
                            color: Theme.secondary
                        }
                    }
                    EQSmallButton {
                        objectName: "loadCalibration"
                        text: qsTr("Load…")
                        onClicked: calibrationDialog.open()
                    }
                    EQSmallButton {
                        objectName: "removeCalibration"
                        visible: page.viewModel.hasCalibration
                        text: qsTr("Remove")
                        onClicked: page.viewModel.removeCalibration()
                    }
                }
            }
        }
    }

    EQFileDialog {
        id: calibrationDialog
        fileMode: FileDialog.OpenFile
        nameFilters: [qsTr("Text files (*.txt *.cal *.frd)"), qsTr("All files (*)")]
        onAccepted: page.viewModel.loadCalibration(selectedFile)
    }
    EQExportDialog { id: exportDialog; width: 0; height: 0; panel: page.viewModel.exporter }
}
