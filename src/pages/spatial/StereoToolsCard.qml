import QtQuick
import QtQuick.Layouts
import Tavrin.Design
import Tavrin.Pages.Spatial

// Stereo tools: polarity, swap, width and channel time alignment, with a Reset while
// anything is off neutral.
EQSectionCard {
    id: card
    required property SpatialViewModel model
    radius: 12
    EQCardHeader {
        systemImage: "arrow.left.arrow.right"
        tint: Theme.purple
        title: qsTr("Stereo Tools")
        subtitle: qsTr("Polarity, channel swap, width, and channel time alignment")
        EQSmallButton {
            objectName: "stereoResetButton"
            visible: card.model.showsStereoReset
            text: qsTr("Reset")
            help: qsTr("Return every stereo tool to its neutral value")
            onClicked: card.model.resetStereoTools()
        }
    }
    Column {
        x: 16
        width: parent.width - 32
        topPadding: 16
        bottomPadding: 16
        spacing: 8
        EQGroupLabel { width: parent.width; text: qsTr("Channels") }
        RowLayout {
            width: parent.width
            spacing: 8
            ChipToggle {
                objectName: "invertLeftChip"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                symbol: "plusminus"
                label: qsTr("Invert Left")
                help: qsTr("Flip the left channel's polarity (absolute phase)")
                on: card.model.invertLeft
                onFlipped: (value) => card.model.invertLeft = value
            }
            ChipToggle {
                objectName: "swapChip"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                symbol: "arrow.left.arrow.right"
                label: qsTr("Swap L / R")
                help: qsTr("Route the left channel to the right ear and vice versa")
                on: card.model.swapChannels
                onFlipped: (value) => card.model.swapChannels = value
            }
            ChipToggle {
                objectName: "invertRightChip"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                symbol: "plusminus"
                label: qsTr("Invert Right")
                help: qsTr("Flip the right channel's polarity (absolute phase)")
                on: card.model.invertRight
                onFlipped: (value) => card.model.invertRight = value
            }
        }
        Caption { text: qsTr("Polarity flips absolute phase. It is the fix for a miswired driver or an out-of-phase recording.") }
    }
    EQDivider { width: parent.width }
    Column {
        x: 16
        width: parent.width - 32
        topPadding: 16
        bottomPadding: 16
        spacing: 8
        ValuePair {
            objectName: "width"
            groupText: qsTr("Width")
            label: qsTr("Stereo width")
            text: card.model.stereoWidthText
            value: card.model.stereoWidth
            from: 0
            to: 2
            displayScale: 100
            fieldWidth: 62
            defaultValue: 1.0
            neutral: 1.0
            fillsFromNeutral: true
            snap: 0.045
            keyStep: 0.02
            scaleLeading: qsTr("Mono")
            scaleAtNeutral: qsTr("100%")
            scaleTrailing: qsTr("200%")
            onCommitted: (v) => card.model.stereoWidth = v
        }
        Caption { text: qsTr("Scales only the side (difference) signal. Mono content is untouched at every width, so any setting downmixes safely.") }
    }
    EQDivider { width: parent.width }
    Column {
        x: 16
        width: parent.width - 32
        topPadding: 16
        bottomPadding: 16
        spacing: 8
        ValuePair {
            objectName: "delay"
            groupText: qsTr("Alignment")
            label: qsTr("Channel alignment delay")
            text: card.model.channelDelayText
            value: card.model.channelDelayMs
            from: -10
            to: 10
            fieldWidth: 76
            defaultValue: 0
            neutral: 0
            fillsFromNeutral: true
            snap: 0.25
            keyStep: 0.5
            hint: qsTr("Click to type milliseconds: positive delays the right channel, negative the left")
            scaleLeading: qsTr("L +10 ms")
            scaleAtNeutral: qsTr("0")
            scaleTrailing: qsTr("R +10 ms")
            onCommitted: (v) => card.model.channelDelayMs = v
        }
        Caption { objectName: "alignmentCaption"; text: card.model.alignmentCaption }
    }
}
