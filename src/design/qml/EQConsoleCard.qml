import QtQuick
import QtQuick.Controls as C
import QtQuick.Layouts
import Tavrin.Design

// The console at the head of each equalizer page: the equalizer switch, the mode, the
// A/B setups (when `abSlot` is "a" or "b"), Flat, Auto headroom and Match loudness with
// their help popovers and trim read-out, and the phase menu with its latency read-out
// (when `phaseMode` is "minimum" or "linear"). It owns no state but which popover is
// open; every change leaves through a signal.
EQSectionCard {
    id: card
    property int mode: 0
    property bool isEnabled: true
    property bool isFlat: false
    property bool matchLoudness: false
    property bool headroomGuard: false
    property real trimDB: 0
    property string abSlot: ""
    property bool canSelectSlot: true
    property bool canCopySlot: true
    property string phaseMode: ""
    property bool isLinearPhaseEngaged: false
    property real linearPhaseLatencyMs: 0
    property bool showingHeadroomInfo: false
    property bool showingMatchInfo: false
    readonly property bool trimShown: Format.trimVisible(matchLoudness, headroomGuard, isEnabled, trimDB)
    readonly property bool latencyShown: phaseMode.length > 0 && isLinearPhaseEngaged
    readonly property string otherSlot: abSlot === "a" ? "b" : "a"
    signal modeChosen(int mode)
    signal enabledToggled(bool on)
    signal selectSlot(string slot)
    signal copySlot()
    signal flat()
    signal headroomToggled(bool on)
    signal matchToggled(bool on)
    signal phaseChosen(string phase)
    radius: 12

    EQCardHeader {
        systemImage: "slider.vertical.3"
        title: qsTr("Equalizer")
        subtitle: qsTr("Shape the tone of everything you hear. When off, audio passes untouched.")
        EQSwitch {
            objectName: "enableSwitch"
            text: qsTr("Equalizer")
            help: qsTr("Turn the equalizer on or off")
            checked: card.isEnabled
            onToggled: card.enabledToggled(checked)
        }
    }
    Item {
        width: parent.width
        implicitHeight: row1.implicitHeight + 24
        RowLayout {
            id: row1
            x: 16; y: 12
            width: parent.width - 32
            spacing: 12
            EQSegmented {
                objectName: "modeControl"
                Layout.preferredWidth: 240
                items: [{ value: 0, label: qsTr("Basic") }, { value: 1, label: qsTr("Advanced") }, { value: 2, label: qsTr("Expert") }]
                selection: card.mode
                onChosen: value => card.modeChosen(value)
            }
            Item { Layout.fillWidth: true; Layout.minimumWidth: 12 }
            Row {
                visible: card.abSlot.length > 0
                spacing: 6
                EQSegmented {
                    objectName: "abControl"
                    width: 68
                    items: [{ value: "a", label: "A" }, { value: "b", label: "B" }]
                    selection: card.abSlot
                    Accessible.name: "Equalizer A/B slot"
                    Accessible.description: card.abSlot.toUpperCase()
                    onChosen: value => { if (card.canSelectSlot && value !== card.abSlot) card.selectSlot(value) }
                    HoverHandler { id: abHover }
                    ToolTipArea { text: qsTr("A/B setups: flip between two independent equalizer tunings to compare them"); hovered: abHover.hovered }
                }
                EQSmallButton {
                    objectName: "copyMenuButton"
                    systemImage: "square.on.square"
                    help: qsTr("Copy the current setup over the other slot")
                    Accessible.name: qsTr("Copy equalizer slot")
                    onClicked: copyMenu.popup(0, height + 4)
                    EQMenu {
                        id: copyMenu
                        EQMenuItem {
                            objectName: "copyItem"
                            text: qsTr("Copy %1 to %2").arg(card.abSlot.toUpperCase()).arg(card.otherSlot.toUpperCase())
                            onTriggered: if (card.canCopySlot) card.copySlot()
                        }
                    }
                }
            }
            EQSmallButton {
                objectName: "flatButton"
                text: qsTr("Flat")
                systemImage: "arrow.counterclockwise"
                help: qsTr("Reset the equalizer to flat")
                enabled: !card.isFlat
                onClicked: card.flat()
            }
        }
    }
    EQDivider { width: parent.width }
    Item {
        id: row2
        width: parent.width
        readonly property bool wide: switches.implicitWidth + phase.implicitWidth + 14 <= width - 32
        implicitHeight: (wide || card.phaseMode.length === 0 ? Math.max(switches.implicitHeight, phase.implicitHeight)
                                                             : switches.implicitHeight + 8 + phase.implicitHeight) + 20
        Row {
            id: switches
            x: 16; y: 10
            spacing: 14
            component InfoButton: EQPressButton {
                pressScale: 0.94
                help: qsTr("What this does")
                contentItem: EQSymbol { name: "questionmark.circle"; pointSize: 11; color: Theme.secondary; implicitWidth: 14; implicitHeight: 14 }
            }
            component LabelledSwitch: Row {
                id: labelled
                signal toggled(bool on)
                property alias label: labelText.text
                property alias checked: toggle.checked
                property alias help: toggle.help
                property alias toggle: toggle
                spacing: 5
                EQSwitch { id: toggle; text: labelText.text; anchors.verticalCenter: parent.verticalCenter; onToggled: labelled.toggled(checked) }
                Text {
                    id: labelText
                    textFormat: Text.PlainText
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.calloutSize
                    color: Theme.primary
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
            Row {
                spacing: 5
                LabelledSwitch {
                    objectName: "headroomSwitch"
                    label: qsTr("Auto headroom")
                    checked: card.headroomGuard
                    help: qsTr("Automatically compensates equalizer boosts so they can't clip, keeping the curve's peak at or below 0 dB")
                    onToggled: on => card.headroomToggled(on)
                }
                InfoButton {
                    objectName: "headroomInfo"
                    Accessible.name: "About Auto Headroom"
                    anchors.verticalCenter: parent.verticalCenter
                    onClicked: card.showingHeadroomInfo = true
                    InfoPopover {
                        visible: card.showingHeadroomInfo
                        onClosed: card.showingHeadroomInfo = false
                        title: qsTr("About Auto Headroom")
                        explanation: qsTr("Boosting a band raises the signal above its original level, and loud music can then exceed the maximum and clip (distort). Auto headroom measures your curve's highest peak and trims the overall level just enough to keep that peak at or below 0 dB, so boosts stay clean even on loud tracks.")
                        note: qsTr("The trim is automatic, updates as you edit, and appears in the dB readout beside these switches while the equalizer is on.")
                    }
                }
            }
            Row {
                spacing: 5
                LabelledSwitch {
                    objectName: "matchSwitch"
                    label: qsTr("Match loudness")
                    checked: card.matchLoudness
                    help: qsTr("Automatically trims the equalized signal to the same loudness as the original, so turning the equalizer off compares tone, not volume")
                    onToggled: on => card.matchToggled(on)
                }
                InfoButton {
                    objectName: "matchInfo"
                    Accessible.name: "About Match Loudness"
                    anchors.verticalCenter: parent.verticalCenter
                    onClicked: card.showingMatchInfo = true
                    InfoPopover {
                        visible: card.showingMatchInfo
                        onClosed: card.showingMatchInfo = false
                        title: qsTr("About Match Loudness")
                        explanation: qsTr("A louder signal almost always sounds better, so an EQ that adds level can fool you into hearing an improvement that is really just extra volume. Match loudness trims the equalized signal back to the loudness of the original, so switching the equalizer off compares tone, not volume.")
                        note: qsTr("The applied trim appears in the dB readout beside these switches while the equalizer is on. Turning the equalizer off is always a true bypass.")
                    }
                }
            }
            EQMono {
                objectName: "trimReadout"
                visible: card.trimShown
                size: 11
                color: Theme.secondary
                text: Format.signedFixed(card.trimDB, 1) + " dB"
                anchors.verticalCenter: parent.verticalCenter
                Accessible.name: qsTr("Equalizer trim")
                Accessible.description: Format.spokenDecibels(card.trimDB)
                HoverHandler { id: trimHover }
                ToolTipArea { text: qsTr("Trim currently applied while the equalizer is on (loudness match and headroom compensation)"); hovered: trimHover.hovered }
            }
        }
        Row {
            id: phase
            visible: card.phaseMode.length > 0
            spacing: 10
            x: row2.wide ? row2.width - 16 - implicitWidth : 16
            y: row2.wide ? 10 : 10 + switches.implicitHeight + 8
            EQSmallButton {
                objectName: "phaseMenuButton"
                text: card.phaseMode === "linear" ? qsTr("Linear") : qsTr("Min Phase")
                systemImage: "point.forward.to.point.capsulepath"
                onClicked: phaseMenu.popup(0, height + 4)
                EQMenu {
                    id: phaseMenu
                    objectName: "phaseMenu"
                    title: qsTr("Phase")
                    EQMenuItem {
                        text: qsTr("Minimum Phase (zero latency)")
                        checkable: true
                        checked: card.phaseMode === "minimum"
                        onTriggered: card.phaseChosen("minimum")
                    }
                    EQMenuItem {
                        text: qsTr("Linear Phase (no phase rotation)")
                        checkable: true
                        checked: card.phaseMode === "linear"
                        onTriggered: card.phaseChosen("linear")
                    }
                }
            }
            EQMono {
                objectName: "latencyReadout"
                visible: card.latencyShown
                size: 11
                color: Theme.secondary
                text: Format.latencyText(card.linearPhaseLatencyMs)
                anchors.verticalCenter: parent.verticalCenter
                Accessible.name: qsTr("Linear phase latency")
                Accessible.description: qsTr("%1 milliseconds").arg(Format.fixed(card.linearPhaseLatencyMs, 0))
                HoverHandler { id: latencyHover }
                ToolTipArea { text: qsTr("Latency added by linear-phase mode (the FIR’s symmetric center)"); hovered: latencyHover.hovered }
            }
        }
    }
}
