import QtQuick
import Tavrin.Design
import Tavrin.Pages.Output

// The output device page: the device list, the virtual output, and the cards of the
// device in use. Layout only; the view model decides every value and sentence.
EQPane {
    id: page
    required property DevicePickerViewModel viewModel

    function tint(name: string): color {
        return name === "secondary" ? Theme.secondary : Theme.hue(name)
    }

    EQPaneTitle {
        width: parent.width
        title: qsTr("Output Device")
        subtitle: qsTr("Manage every output. Each device keeps its own settings: Tavrin recalls them the moment you switch.")
    }
    EQGroupLabel { text: qsTr("Output devices") }
    EQSectionCard {
        objectName: "deviceCard"
        width: parent.width
        EQEmptyState {
            visible: page.viewModel.devices.count === 0
            width: parent.width
            systemImage: "speaker.slash"
            title: qsTr("No output devices")
            blurb: qsTr("Connect speakers, headphones, or a display to route audio.")
        }
        Repeater {
            model: page.viewModel.devices
            delegate: Column {
                id: entry
                required property int index
                required property string uid
                required property string name
                required property string detail
                required property string symbol
                required property string transport
                required property bool isActive
                required property string pinLabel
                required property string accessibleValue
                required property string accessibleHint
                required property string pinMenuTitle
                required property string unpinMenuTitle
                width: parent.width
                EQDivider { width: parent.width; visible: entry.index > 0 }
                DeviceRow {
                    objectName: "deviceRow_" + entry.uid
                    width: parent.width
                    uid: entry.uid
                    name: entry.name
                    detail: entry.detail
                    symbol: entry.symbol
                    transport: entry.transport
                    isActive: entry.isActive
                    pinLabel: entry.pinLabel
                    accessibleValue: entry.accessibleValue
                    accessibleHint: entry.accessibleHint
                    pinMenuTitle: entry.pinMenuTitle
                    unpinMenuTitle: entry.unpinMenuTitle
                    onSelected: page.viewModel.selectDevice(entry.uid)
                    onPinRequested: page.viewModel.pinActivePreset(entry.uid)
                    onUnpinRequested: page.viewModel.unpin(entry.uid)
                }
            }
        }
    }
    OutputFooter {
        symbol: "arrow.triangle.branch"
        text: qsTr("Choosing a device routes Tavrin's processed audio to it. Tavrin keeps handling all system audio.")
    }

    Item { width: 1; height: 24 }
    EQGroupLabel { text: qsTr("Virtual Output") }
    EQSectionCard {
        objectName: "virtualOutputCard"
        width: parent.width
        EQCardHeader {
            systemImage: "slider.horizontal.3"
            tint: Theme.green
            title: qsTr("Virtual Output")
            subtitle: qsTr("Conferencing, streaming and recording apps can pick Tavrin Output as their microphone and hear your corrected sound")
            showsDivider: page.viewModel.virtualOutputNotice.length > 0 || page.viewModel.hasVirtualStatus
            EQSwitch {
                objectName: "virtualOutputSwitch"
                text: qsTr("Virtual Output")
                help: qsTr("Publish the processed mix as an input device other apps can record")
                checked: page.viewModel.virtualOutputOn
                onToggled: page.viewModel.virtualOutputOn = checked
            }
        }
        OutputStatusRow {
            objectName: "virtualOutputNotice"
            visible: page.viewModel.virtualOutputNotice.length > 0
            symbol: "exclamationmark.triangle"
            tint: Theme.orange
            title: page.viewModel.virtualOutputNotice
        }
        EQDivider { width: parent.width; visible: page.viewModel.virtualOutputNotice.length > 0 && page.viewModel.hasVirtualStatus }
        OutputStatusRow {
            objectName: "virtualOutputStatus"
            visible: page.viewModel.hasVirtualStatus
            symbol: page.viewModel.virtualStatusSymbol
            tint: page.tint(page.viewModel.virtualStatusTint)
            title: page.viewModel.virtualStatusTitle
            detail: page.viewModel.virtualStatusDetail
            button: page.viewModel.virtualStatusButton
            help: page.viewModel.virtualStatusHelp
            onActivated: page.viewModel.virtualStatusAction()
        }
    }

    Column {
        objectName: "deviceGroups"
        width: parent.width
        visible: page.viewModel.hasActiveDevice

        Item { width: 1; height: 24 }
        EQGroupLabel { text: qsTr("Volume & balance") }
        EQSectionCard {
            objectName: "volumeCard"
            width: parent.width
            EQCardHeader {
                systemImage: page.viewModel.activeSymbol
                tint: Theme.transportTint(page.viewModel.activeTransport)
                title: page.viewModel.activeName
                subtitle: page.viewModel.activeSubtitle
            }
            Item {
                width: parent.width
                implicitHeight: volumeLoader.implicitHeight + 32
                Loader {
                    id: volumeLoader
                    x: 16
                    y: 16
                    width: parent.width - 32
                    active: page.viewModel.volume !== null
                    sourceComponent: VolumeBalanceControl {
                        model: page.viewModel.volume
                        gutterWidth: 34
                    }
                }
            }
            EQDivider { width: parent.width; visible: page.viewModel.showsVolumeKeysNotice }
            OutputStatusRow {
                objectName: "volumeKeysNotice"
                visible: page.viewModel.showsVolumeKeysNotice
                symbol: page.viewModel.volumeKeysSymbol
                tint: page.tint(page.viewModel.volumeKeysTint)
                title: page.viewModel.volumeKeysTitle
                detail: page.viewModel.volumeKeysExplanation
                button: page.viewModel.volumeKeysButton
                onActivated: page.viewModel.volumeKeysAction()
            }
            EQDivider { width: parent.width }
            LoudnessSection { model: page.viewModel }
        }

        Item { width: 1; height: 24 }
        EQGroupLabel { text: qsTr("Preset for this device") }
        EQSectionCard {
            objectName: "pinCard"
            width: parent.width
            EQCardHeader {
                systemImage: page.viewModel.pinSymbol
                tint: Theme.purple
                title: qsTr("Apply a preset automatically")
                subtitle: page.viewModel.activeName
                EQMono {
                    visible: !page.viewModel.hasPresets
                    text: qsTr("No presets saved")
                    color: Theme.secondary
                }
                EQPopupPicker {
                    objectName: "pinPicker"
                    visible: page.viewModel.hasPresets
                    label: qsTr("Preset for this device")
                    choices: page.viewModel.pinChoices
                    currentIndex: page.viewModel.selectedPinIndex
                    onChosen: index => page.viewModel.choosePin(index)
                }
            }
            OutputStatusRow {
                objectName: "pinCaption"
                symbol: page.viewModel.pinPaused ? "exclamationmark.triangle" : "arrow.triangle.branch"
                tint: page.viewModel.pinPaused ? Theme.orange : Theme.secondary
                detail: page.viewModel.pinCaption
                button: page.viewModel.showsAutoSwitch ? qsTr("Auto Switch…") : ""
                onActivated: page.viewModel.openSuperPresetsSection()
            }
        }

        Item { width: 1; height: 24 }
        EQGroupLabel { text: qsTr("Output meters") }
        EQSectionCard {
            width: parent.width
            OutputMetersCard {
                objectName: "metersCard"
                width: parent.width
                model: page.viewModel.meters
            }
        }

        Item { width: 1; height: 24 }
        EQGroupLabel { text: qsTr("Sample rate") }
        EQSectionCard {
            objectName: "sampleRateCard"
            width: parent.width
            EQCardHeader {
                systemImage: "metronome"
                tint: Theme.teal
                title: qsTr("Device sample rate")
                subtitle: page.viewModel.activeName
                EQMono {
                    visible: !page.viewModel.showsRatePicker && page.viewModel.rateText.length > 0
                    text: page.viewModel.rateText
                    color: Theme.secondary
                }
                EQPopupPicker {
                    objectName: "ratePicker"
                    visible: page.viewModel.showsRatePicker
                    label: qsTr("Device sample rate")
                    choices: page.viewModel.rateChoices
                    currentIndex: page.viewModel.selectedRateIndex
                    onChosen: index => page.viewModel.chooseRate(index)
                }
            }
            PipelineStatus { model: page.viewModel }
        }
        OutputFooter {
            symbol: "waveform"
            text: qsTr("All processing follows this rate. The system converts apps playing at other rates before their audio reaches Tavrin. For the cleanest path, match it to your source material.")
        }

        Item { width: 1; height: 24 }
        EQGroupLabel { text: qsTr("Night mode") }
        EQSectionCard {
            objectName: "nightCard"
            width: parent.width
            EQCardHeader {
                systemImage: "moon.stars"
                tint: Theme.purple
                title: qsTr("Night Mode")
                subtitle: qsTr("Eases loud passages down and lifts quiet ones, so dialogue stays clear at low volume")
                EQSwitch {
                    objectName: "nightSwitch"
                    text: qsTr("Night mode")
                    help: qsTr("Turn Night mode on or off")
                    checked: page.viewModel.nightEnabled
                    onToggled: page.viewModel.nightEnabled = checked
                }
            }
            StrengthBlock {
                objectName: "nightStrength"
                x: 16
                width: parent.width - 32
                topPadding: 16
                bottomPadding: 16
                enabled: page.viewModel.nightEnabled
                opacity: enabled ? 1 : 0.45
                label: qsTr("Night mode strength")
                text: page.viewModel.nightStrengthText
                accessibleValue: page.viewModel.nightAccessibleValue
                value: page.viewModel.nightStrength
                defaultValue: page.viewModel.nightDefaultStrength
                note: qsTr("A gentle compressor: no added latency, transients pass intact, and the volume limiter still protects peaks. Off, audio passes bit-exactly.")
                onCommitted: value => page.viewModel.nightStrength = value
            }
        }
    }
    Timer {
        // The pipeline's values are read afresh once a second while the page shows.
        interval: 1000
        repeat: true
        running: page.visible && page.viewModel.hasActiveDevice
        onTriggered: page.viewModel.refreshStatus()
    }
}
