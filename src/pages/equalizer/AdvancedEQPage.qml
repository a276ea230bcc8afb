import QtQuick
import QtQuick.Layouts
import QtQuick.Controls as C
import QtQml
import Tavrin.Design
import Tavrin.Pages.Equalizer

// The ten-band graphic equalizer: the console, ten faders (the faders are the curve),
// the preamp card with its explanation and a footnote. Layout only; the view model
// decides every value and sentence.
EQPane {
    id: page
    required property AdvancedEQViewModel viewModel

    EQPaneTitle {
        width: parent.width
        title: qsTr("Equalizer")
        subtitle: qsTr("A familiar 10-band graphic equalizer. Headphone presets included.")
        Row {
            spacing: 10
            EQSmallButton {
                objectName: "importFiltersButton"
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Import…")
                systemImage: "square.and.arrow.down"
                help: qsTr("Import an AutoEQ, Squig or REW filter file")
                onClicked: page.viewModel.importer.open()
            }
            EQSmallButton {
                objectName: "exportFiltersButton"
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Export…")
                enabled: page.viewModel.canExport
                systemImage: "square.and.arrow.up"
                help: qsTr("Export the curve as a filter text file")
                onClicked: exportDialog.open()
            }
            PresetQuickButton {
                objectName: "presetQuickAction"
                anchors.verticalCenter: parent.verticalCenter
                quickAction: page.viewModel.presetAction
            }
            EQEngineStateBadge { anchors.verticalCenter: parent.verticalCenter; engine: page.viewModel.engine }
        }
    }
    EQEngineOffBanner {
        objectName: "engineOffBanner"
        width: parent.width
        engine: page.viewModel.engine
        message: qsTr("Turn Tavrin on to hear your EQ.")
    }
    Item { width: 1; height: 14 }
    EQConsoleCard {
        objectName: "console"
        width: parent.width
        mode: page.viewModel.mode
        isEnabled: page.viewModel.isEQEnabled
        isFlat: page.viewModel.isFlat
        matchLoudness: page.viewModel.matchLoudness
        headroomGuard: page.viewModel.headroomGuard
        trimDB: page.viewModel.trimDB
        abSlot: page.viewModel.abSlot
        phaseMode: page.viewModel.phaseMode
        isLinearPhaseEngaged: page.viewModel.isLinearPhaseEngaged
        linearPhaseLatencyMs: page.viewModel.linearPhaseLatencyMs
        onModeChosen: mode => page.viewModel.mode = mode
        onEnabledToggled: on => page.viewModel.isEQEnabled = on
        onSelectSlot: slot => page.viewModel.selectSlot(slot)
        onCopySlot: page.viewModel.copySlot()
        onFlat: page.viewModel.resetEQ()
        onHeadroomToggled: on => page.viewModel.headroomGuard = on
        onMatchToggled: on => page.viewModel.matchLoudness = on
        onPhaseChosen: phase => page.viewModel.phaseMode = phase
    }
    ImportEQSheet { objectName: "importSheet"; importer: page.viewModel.importer }
    // Over the whole pane, not only its column.
    EQFileDropArea { objectName: "fileDrop"; parent: page; importer: page.viewModel.importer }
    EQExportDialog { id: exportDialog; width: 0; height: 0; panel: page.viewModel.exporter }
    Item { width: 1; height: 18 }
    CorrectionLayerRow {
        id: correctionRow
        objectName: "correctionRow"
        width: parent.width
        model: page.viewModel.correctionLayer
    }
    Item { width: 1; height: correctionRow.shown ? (importBar.visible ? 12 : 18) : 0 }
    EQImportConfirmationBar {
        id: importBar
        objectName: "importBar"
        width: parent.width
        importer: page.viewModel.importer
    }
    Item { width: 1; height: importBar.visible ? 18 : 0 }
    EQSectionCard {
        objectName: "bandsCard"
        width: parent.width
        EQCardHeader {
            width: parent.width
            systemImage: "slider.vertical.3"
            tint: Theme.blue
            title: qsTr("Bands")
            subtitle: qsTr("Ten fixed bands, 31 Hz – 16 kHz · ±24 dB")
            EQSmallButton {
                objectName: "headphonesButton"
                text: qsTr("Headphones…")
                systemImage: "headphones"
                help: qsTr("Load a reference AutoEQ correction for your headphone model")
                onClicked: page.viewModel.showHeadphones()
            }
        }
        Rectangle {
            objectName: "faderArea"
            width: parent.width
            height: faders.height + legend.height + 14 + 8 + 12
            color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.04)
            opacity: page.viewModel.isBypassed ? 0.5 : 1.0
            // The faders share the row's width, 6 apart, each as wide as its share.
            RowLayout {
                id: faders
                x: 14
                y: 14
                width: parent.width - 28
                spacing: 6
                Repeater {
                    model: page.viewModel.bands
                    delegate: EQFader {
                        id: fader
                        value: page.viewModel.gains[fader.index]
                        required property var modelData
                        required property int index
                        objectName: "fader" + index
                        Layout.alignment: Qt.AlignBottom
                        range: 24
                        label: modelData.label
                        sliderHeight: 166
                        accessibilityValueText: page.viewModel.spokenGains[index]
                        onMoved: v => page.viewModel.setGain(index, v)
                    }
                }
            }
            Item {
                id: legend
                x: 14
                y: faders.y + faders.height + 8
                width: parent.width - 28
                height: 14
                EQMono { anchors.left: parent.left; size: 9.5; color: Theme.secondary; text: "+24 dB" }
                EQMono { anchors.horizontalCenter: parent.horizontalCenter; size: 9.5; color: Theme.secondary; text: qsTr("0 dB") }
                EQMono { anchors.right: parent.right; size: 9.5; color: Theme.secondary; text: "−24 dB" }
            }
        }
    }
    Item { width: 1; height: 18 }
    Rectangle {
        objectName: "preampCard"
        width: parent.width
        height: 28 + 24 + 8
        radius: 12
        color: Theme.controlBackground
        border.width: 0.5
        border.color: Theme.hairline
        opacity: page.viewModel.isBypassed ? 0.6 : 1.0
        Row {
            x: 16
            anchors.verticalCenter: parent.verticalCenter
            spacing: 12
            EQIconTile {
                anchors.verticalCenter: parent.verticalCenter
                systemImage: "speaker.wave.2.fill"
                tint: Theme.blue
                size: 28
                glyph: 14
                cornerRadius: 7
            }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                spacing: 1
                Row {
                    spacing: 5
                    Text {
                        text: qsTr("Preamp")
                        textFormat: Text.PlainText
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.headlineSize
                        font.weight: Font.DemiBold
                        color: Theme.primary
                    }
                    EQPressButton {
                        objectName: "preampInfo"
                        width: 14
                        height: 14
                        anchors.verticalCenter: parent.verticalCenter
                        pressScale: 0.94
                        help: qsTr("How the preamp relates to the automatic trims")
                        Accessible.name: qsTr("About Preamp")
                        onClicked: info.open()
                        contentItem: EQSymbol { name: "questionmark.circle"; pointSize: 11; color: Theme.secondary }
                        InfoPopover {
                            id: info
                            title: qsTr("Preamp, and the automatic trims")
                            explanation: qsTr("The preamp is YOUR broadband level trim: it moves the whole curve up or down and is saved with it. An AutoEQ import sets it for you, because a corrected curve with boosted bands needs the headroom.")
                            note: qsTr("The two switches above are automatic and separate. Auto headroom trims just enough to keep the curve's peak at or below 0 dB. Match loudness trims to the unequalized loudness so on/off compares tone, not volume. When both apply, the headroom trim wins. Their combined amount is the dB readout beside them; this preamp is on top of it.")
                        }
                    }
                }
                Text {
                    text: qsTr("Level trim to add headroom for boosted curves")
                    textFormat: Text.PlainText
                    font.family: Theme.fontFamily
                    font.pointSize: Theme.points(12)
                    color: Theme.secondary
                }
            }
        }
        Row {
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            spacing: 12
            EQLevelBar {
                id: preampBar
                value: page.viewModel.preampDB
                objectName: "preampBar"
                anchors.verticalCenter: parent.verticalCenter
                width: 150
                enabled: !page.viewModel.isBypassed
                from: -12
                to: 12
                neutral: 0
                fillsFromNeutral: true
                snap: 0.25
                keyStep: 0.5
                dimmed: page.viewModel.isBypassed
                accessibilityLabelText: qsTr("Preamp")
                accessibilityValueText: page.viewModel.preampText
                onMoved: v => page.viewModel.preampDB = v
            }
            EQValueField {
                objectName: "preampField"
                anchors.verticalCenter: parent.verticalCenter
                enabled: !page.viewModel.isBypassed
                text: page.viewModel.preampText
                value: page.viewModel.preampDB
                from: -12
                to: 12
                label: qsTr("Preamp")
                fieldWidth: 56
                size: 12
                color: Math.abs(page.viewModel.preampDB) < 0.05 ? Theme.secondary : Theme.warning
                defaultValue: 0
                onCommit: value => page.viewModel.commitPreamp(value)
            }
        }
    }
    Item { width: 1; height: 18 }
    Row {
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 6
        visible: page.viewModel.statusText.length > 0
        EQSymbol {
            anchors.verticalCenter: parent.verticalCenter
            width: 13
            height: 13
            name: page.viewModel.statusSymbol
            color: Theme.secondary
        }
        Text {
            objectName: "statusLine"
            text: page.viewModel.statusText
            textFormat: Text.PlainText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.captionSize
            color: Theme.secondary
        }
    }
}
