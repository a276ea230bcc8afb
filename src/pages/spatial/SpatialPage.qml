import QtQuick
import QtQuick.Layouts
import Tavrin.Design
import Tavrin.Pages.Spatial

// Spatial Audio: the simulated room with its decay preview, headphone crossfeed, speaker
// crosstalk cancellation and the stereo tools. Layout only; the view model decides every
// value, sentence and command.
Item {
    id: page
    required property SpatialViewModel viewModel

    EQPane {
        id: pane
        anchors.fill: parent

        EQPaneTitle {
            width: parent.width
            title: qsTr("Spatial Audio")
            subtitle: qsTr("Place your sound inside a simulated listening space.")
            EQEngineStateBadge { engine: page.viewModel.engine }
        }
        EQEngineOffBanner {
            objectName: "engineOffBanner"
            width: parent.width
            engine: page.viewModel.engine
            message: qsTr("Turn Tavrin on to hear the room simulation.")
        }
        Item { width: 1; height: 14 }

        // --- Room ----------------------------------------------------------------------
        EQSectionCard {
            objectName: "spatialCard"
            width: parent.width
            radius: 12
            EQCardHeader {
                systemImage: "rotate.3d"
                tint: Theme.purple
                title: qsTr("Spatial Audio")
                subtitle: qsTr("Place your sound inside a simulated room")
                EQSwitch {
                    objectName: "spatialSwitch"
                    text: qsTr("Spatial Audio")
                    help: qsTr("Turn spatial audio on or off")
                    checked: page.viewModel.isSpatialEnabled
                    onToggled: page.viewModel.isSpatialEnabled = checked
                }
            }
            Column {
                x: 16
                width: parent.width - 32
                topPadding: 16
                bottomPadding: 16
                spacing: 10
                EQGroupLabel {
                    width: parent.width
                    text: qsTr("Space")
                    Text {
                        objectName: "environmentTitle"
                        text: page.viewModel.environmentTitle
                        textFormat: Text.PlainText
                        font.family: Theme.fontFamily
                        font.pointSize: Theme.points(12)
                        font.weight: Font.DemiBold
                        color: Theme.purple
                    }
                }
                EQInsetPanel {
                    width: parent.width
                    height: 130
                    cornerRadius: 12
                    SpatialDecayView {
                        objectName: "decayPreview"
                        x: 12
                        y: 10
                        width: parent.width - 24
                        height: parent.height - 20
                        roomSize: page.viewModel.roomSize
                        preDelayMs: page.viewModel.preDelayMs
                        intensity: page.viewModel.intensity
                        active: page.viewModel.isPreviewActive
                        windowSeconds: 6.0
                        gridSeconds: [0.5, 1, 2, 4]
                        accentColor: Theme.purple
                        primaryColor: Theme.primary
                        secondaryColor: Theme.secondary
                        separatorColor: Theme.separator
                        monoFamily: Theme.monoFamily
                    }
                    Accessible.role: Accessible.Graphic
                    Accessible.name: qsTr("Space preview")
                    Accessible.description: page.viewModel.spaceSummary
                }
                EQInsetPanel {
                    objectName: "reverbReadouts"
                    width: parent.width
                    height: readouts.implicitHeight + 22
                    cornerRadius: 12
                    Accessible.role: Accessible.StaticText
                    Accessible.name: qsTr("Reverb time %1, pre-delay %2, stereo width %3")
                                         .arg(page.viewModel.reverbTimeText).arg(page.viewModel.preDelayText).arg(page.viewModel.reverbWidthText)
                    RowLayout {
                        id: readouts
                        y: 11
                        width: parent.width
                        spacing: 0
                        ReadoutCell { Layout.fillWidth: true; symbol: "hourglass"; value: page.viewModel.reverbTimeText; label: "Reverb time" }
                        Rectangle { Layout.preferredWidth: 0.5; Layout.preferredHeight: 26; color: Theme.separator }
                        ReadoutCell { Layout.fillWidth: true; symbol: "clock"; value: page.viewModel.preDelayText; label: "Pre-delay" }
                        Rectangle { Layout.preferredWidth: 0.5; Layout.preferredHeight: 26; color: Theme.separator }
                        ReadoutCell { Layout.fillWidth: true; symbol: "arrow.left.and.right"; value: page.viewModel.reverbWidthText; label: "Stereo width" }
                    }
                }
                Item { width: 1; height: 6 }
                EQGroupLabel { width: parent.width; text: qsTr("Environment") }
                Column {
                    width: parent.width
                    spacing: 6
                    Repeater {
                        model: page.viewModel.environments
                        delegate: OptionRow {
                            required property int index
                            required property var modelData
                            objectName: "environmentRow" + index
                            symbol: modelData.symbol
                            symbolSize: 18
                            title: modelData.title
                            blurb: modelData.blurb
                            tint: Theme.purple
                            selected: page.viewModel.environmentIndex === index
                            onClicked: page.viewModel.selectEnvironment(index)
                        }
                    }
                }
                Item { width: 1; height: 6 }
                Column {
                    objectName: "intensitySection"
                    width: parent.width
                    spacing: 8
                    enabled: page.viewModel.isSpatialEnabled
                    ValuePair {
                        objectName: "intensity"
                        groupText: qsTr("Intensity")
                        label: qsTr("Intensity")
                        text: page.viewModel.intensityText
                        value: page.viewModel.intensity
                        from: 0
                        to: 1
                        displayScale: 100
                        fieldWidth: 48
                        defaultValue: 0.4
                        keyStep: 0.02
                        onCommitted: (v) => page.viewModel.intensity = v
                    }
                    Caption { text: qsTr("How much of the room is blended onto your audio. The original sound is never quieter: space is added on top.") }
                }
            }
        }
        Item { width: 1; height: 16 }

        // --- Crossfeed -------------------------------------------------------------------
        EQSectionCard {
            objectName: "crossfeedCard"
            width: parent.width
            radius: 12
            EQCardHeader {
                systemImage: "headphones"
                tint: Theme.teal
                title: qsTr("Headphone Crossfeed")
                subtitle: qsTr("Blend a little of each channel into the other ear, like speakers in a room")
                EQSwitch {
                    objectName: "crossfeedSwitch"
                    text: qsTr("Headphone crossfeed")
                    help: qsTr("Turn headphone crossfeed on or off")
                    checked: page.viewModel.isCrossfeedEnabled
                    onToggled: page.viewModel.isCrossfeedEnabled = checked
                }
            }
            Column {
                x: 16
                width: parent.width - 32
                topPadding: 16
                bottomPadding: 16
                spacing: 8
                EQGroupLabel { width: parent.width; text: qsTr("Profile") }
                Column {
                    width: parent.width
                    spacing: 6
                    Repeater {
                        model: page.viewModel.crossfeedProfiles
                        delegate: OptionRow {
                            required property int index
                            required property var modelData
                            objectName: "crossfeedProfileRow" + index
                            symbol: "person.wave.2"
                            symbolSize: 16
                            title: modelData.title
                            blurb: modelData.blurb
                            readout: modelData.readout
                            tint: Theme.teal
                            selected: page.viewModel.crossfeedProfileIndex === index
                            onClicked: page.viewModel.selectCrossfeedProfile(index)
                        }
                    }
                }
                Item { width: 1; height: 16 }
                Column {
                    objectName: "crossfeedControls"
                    width: parent.width
                    spacing: 8
                    enabled: page.viewModel.isCrossfeedEnabled
                    ValuePair {
                        objectName: "cutoff"
                        groupText: qsTr("Cutoff")
                        label: qsTr("Crossfeed cutoff")
                        text: page.viewModel.crossfeedCutoffText
                        value: page.viewModel.crossfeedCutoffHz
                        from: 300
                        to: 2000
                        defaultValue: 700
                        keyStep: 25
                        scaleLeading: qsTr("300 Hz · wider head")
                        scaleTrailing: qsTr("2 kHz")
                        onCommitted: (v) => page.viewModel.crossfeedCutoffHz = v
                    }
                    ValuePair {
                        objectName: "separation"
                        groupText: qsTr("Separation")
                        label: qsTr("Crossfeed separation")
                        text: page.viewModel.crossfeedFeedText
                        value: page.viewModel.crossfeedFeedDB
                        from: 1
                        to: 15
                        defaultValue: 4.5
                        keyStep: 0.5
                        scaleLeading: qsTr("Strong blend")
                        scaleTrailing: qsTr("Subtle")
                        onCommitted: (v) => page.viewModel.crossfeedFeedDB = v
                    }
                    Caption { text: page.viewModel.crossfeedCaption }
                }
            }
        }
        Item { width: 1; height: 16 }

        // --- Crosstalk cancellation ------------------------------------------------------
        EQSectionCard {
            objectName: "xtcCard"
            width: parent.width
            radius: 12
            EQCardHeader {
                systemImage: "hifispeaker.2"
                tint: Theme.teal
                title: qsTr("Crosstalk Cancellation")
                subtitle: qsTr("For speakers: removes the sound leaking from each speaker to your far ear, so the stereo image opens out past the boxes")
                EQSwitch {
                    objectName: "xtcSwitch"
                    text: qsTr("Crosstalk cancellation")
                    help: qsTr("Turn speaker crosstalk cancellation on or off")
                    checked: page.viewModel.isSpeakerXTCEnabled
                    onToggled: page.viewModel.isSpeakerXTCEnabled = checked
                }
            }
            Column {
                objectName: "xtcControls"
                x: 16
                width: parent.width - 32
                topPadding: 16
                bottomPadding: 16
                spacing: 14
                enabled: page.viewModel.isSpeakerXTCEnabled
                ValuePair {
                    objectName: "strength"
                    groupText: qsTr("Strength")
                    label: qsTr("Cancellation strength")
                    text: page.viewModel.xtcStrengthText
                    value: page.viewModel.xtcStrength
                    from: 0
                    to: 1
                    displayScale: 100
                    fieldWidth: 48
                    defaultValue: 0.6
                    keyStep: 0.02
                    onCommitted: (v) => page.viewModel.xtcStrength = v
                }
                Column {
                    width: parent.width
                    spacing: 8
                    ValuePair {
                        objectName: "span"
                        groupText: qsTr("Speaker spacing")
                        label: qsTr("Distance between the speakers")
                        text: page.viewModel.speakerSpanText
                        value: page.viewModel.speakerSpanMeters
                        from: 0.2
                        to: 4
                        defaultValue: 1.0
                        keyStep: 0.05
                        hint: qsTr("Click to type the measured distance in metres")
                        onCommitted: (v) => page.viewModel.speakerSpanMeters = v
                    }
                    ValuePair {
                        objectName: "distance"
                        groupText: qsTr("Listening distance")
                        label: qsTr("Distance from you to the speakers")
                        text: page.viewModel.listeningDistanceText
                        value: page.viewModel.listeningDistanceMeters
                        from: 0.3
                        to: 6
                        defaultValue: 1.2
                        keyStep: 0.05
                        hint: qsTr("Click to type the measured distance in metres")
                        onCommitted: (v) => page.viewModel.listeningDistanceMeters = v
                    }
                    Caption { text: page.viewModel.geometryCaption }
                }
                RowLayout {
                    width: parent.width
                    spacing: 6
                    EQSymbol {
                        Layout.alignment: Qt.AlignTop
                        name: "person.and.arrow.left.and.arrow.right"
                        color: Theme.secondary
                        pointSize: 12
                    }
                    Caption {
                        Layout.fillWidth: true
                        text: qsTr("This works at one listening position, the spot your measurements describe. Move well off centre and the effect fades; it is not doing anything useful for a room full of people, and it is for speakers only.")
                    }
                }
            }
        }
        Item { width: 1; height: 16 }

        // --- Stereo tools ----------------------------------------------------------------
        StereoToolsCard {
            objectName: "stereoToolsCard"
            width: parent.width
            model: page.viewModel
        }
    }
}
