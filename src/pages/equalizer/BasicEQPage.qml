import QtQuick
import QtQuick.Layouts
import QtQml
import Tavrin.Design
import Tavrin.Pages.Equalizer

// The basic equalizer: the shared console over three tone knobs and a status line.
// Layout only; the view model decides every value and sentence.
EQPane {
    id: page
    required property BasicEQViewModel viewModel

    EQPaneTitle {
        width: parent.width
        title: qsTr("Equalizer")
        subtitle: qsTr("Tone in three moves: the simplest way to shape your sound.")
        Row {
            spacing: 10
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
    Item { width: 1; height: 12 }
    CorrectionLayerRow {
        objectName: "correctionRow"
        width: parent.width
        model: page.viewModel.correctionLayer
    }
    // 18 below the correction card and 4 above the knobs.
    Item { width: 1; height: 22 }
    Item {
        width: parent.width
        height: panel.height
        Rectangle {
            id: panel
            objectName: "knobPanel"
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(420, parent.width)
            height: knobs.implicitHeight + 36
            radius: 12
            color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.04)
            border.width: 0.5
            border.color: Theme.hairline
            opacity: page.viewModel.knobPanelOpacity
            // The knobs share the panel's width inside its 18-point inset, 8 apart.
            RowLayout {
                id: knobs
                x: 18
                width: parent.width - 36
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                EQKnob {
                    id: bass
                    value: page.viewModel.bassDB
                    objectName: "bassKnob"
                    label: qsTr("Bass")
                    range: 24
                    size: 92
                    sweep: 135
                    disabled: page.viewModel.knobsDisabled
                    onMoved: v => page.viewModel.bassDB = v
                }
                EQKnob {
                    id: mid
                    value: page.viewModel.midsDB
                    objectName: "midKnob"
                    label: qsTr("Mid")
                    range: 24
                    size: 92
                    sweep: 135
                    disabled: page.viewModel.knobsDisabled
                    onMoved: v => page.viewModel.midsDB = v
                }
                EQKnob {
                    id: treble
                    value: page.viewModel.trebleDB
                    objectName: "trebleKnob"
                    label: qsTr("Treble")
                    range: 24
                    size: 92
                    sweep: 135
                    disabled: page.viewModel.knobsDisabled
                    onMoved: v => page.viewModel.trebleDB = v
                }
            }
        }
    }
    // A knob writes its own value while turned: the state's value is put back whenever
    // it changes, so Flat and undo show on the knobs.
    Item { width: 1; height: 18 }
    Row {
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 6
        EQSymbol {
            anchors.verticalCenter: parent.verticalCenter
            width: 13
            height: 13
            name: page.viewModel.statusSymbol
            color: Theme.secondary
        }
        Text {
            objectName: "statusLine"
            width: Math.min(implicitWidth, page.availableWidth - 96)
            text: page.viewModel.statusText
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            font.family: Theme.fontFamily
            font.pixelSize: Theme.captionSize
            color: Theme.secondary
        }
    }
}
