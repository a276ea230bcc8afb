import QtQuick
import QtQuick.Controls as C
import Tavrin.Design
import Tavrin.Pages.Equalizer

// One band of the expert curve as a narrow card: enable box and numbered colour dot,
// filter type with the band's shape, frequency, gain slider and value, Q, the dynamic
// option with its threshold, solo and remove. Every edit goes through the view model by
// band id; a click anywhere else selects the band.
Rectangle {
    id: card
    required property ExpertEQViewModel viewModel
    required property string bandID
    required property int number
    required property color bandColor
    required property int type
    required property string typeTitle
    required property real frequency
    required property real gainDB
    required property string gainText
    required property string gainSpoken
    required property bool hasGain
    required property real q
    required property bool isEnabled
    required property bool isSoloed
    required property bool isDynamic
    required property real threshold
    required property bool hasCustomColor
    required property bool isSelected
    required property string spoken
    // The slider's help says why it is greyed for a type without gain.
    readonly property string gainHelp: hasGain ? qsTr("Drag to boost or cut this band")
                                               : qsTr("%1 has no gain. It only filters.").arg(typeTitle)
    objectName: "bandCard" + number
    implicitHeight: column.implicitHeight + 18
    height: implicitHeight
    radius: 9
    color: isSelected ? Qt.rgba(bandColor.r, bandColor.g, bandColor.b, 0.08)
                      : Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.04)
    border.width: isSelected ? 1.5 : 0.5
    border.color: isSelected ? Qt.rgba(bandColor.r, bandColor.g, bandColor.b, 0.8) : Theme.hairline
    opacity: isEnabled ? 1.0 : 0.55
    Accessible.role: Accessible.Grouping
    Accessible.name: qsTr("Band %1").arg(number)
    Accessible.description: spoken

    TapHandler { onTapped: card.viewModel.selectBandByText(card.bandID) }

    Column {
        id: column
        x: 6
        y: 9
        width: parent.width - 12
        spacing: 7
        Item {
            width: parent.width
            height: 20
            EQCheckBox {
                objectName: "enableBox"
                anchors.verticalCenter: parent.verticalCenter
                checked: card.isEnabled
                text: qsTr("Band %1 enabled").arg(card.number)
                help: card.isEnabled ? qsTr("Bypass this band") : qsTr("Enable this band")
                onToggled: card.viewModel.setBandEnabled(card.bandID, checked)
            }
            EQPressButton {
                objectName: "colorDot"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                width: 18
                height: 18
                pressScale: 0.94
                help: qsTr("Change this band's color")
                Accessible.name: qsTr("Band %1 color").arg(card.number)
                onClicked: {
                    card.viewModel.selectBandByText(card.bandID)
                    colorPopup.open()
                }
                contentItem: Rectangle {
                    radius: 9
                    color: card.bandColor
                    opacity: card.isEnabled ? 1.0 : 0.4
                    Text {
                        anchors.centerIn: parent
                        text: card.number
                        font.family: Theme.fontFamily
                        font.pointSize: Theme.points(10)
                        font.bold: true
                        color: "white"
                    }
                }
            }
        }
        EQPressButton {
            objectName: "typeMenuButton"
            width: parent.width
            height: 40
            pressScale: 1
            help: qsTr("Change the filter type")
            Accessible.name: qsTr("Band %1 filter type").arg(card.number)
            Accessible.description: card.typeTitle
            onClicked: typeMenu.popup(this, 0, height)
            contentItem: Column {
                spacing: 2
                FilterShapeGlyph {
                    width: parent.width
                    height: 22
                    viewModel: card.viewModel
                    bandID: card.bandID
                    color: card.bandColor
                    revision: card.frequency + card.gainDB + card.q + card.type
                }
                Row {
                    anchors.horizontalCenter: parent.horizontalCenter
                    spacing: 3
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: card.typeTitle
                        textFormat: Text.PlainText
                        font.family: Theme.fontFamily
                        font.pointSize: Theme.points(10)
                        color: Theme.secondary
                    }
                    EQSymbol {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "chevron.up.chevron.down"
                        pointSize: 7
                        color: Theme.tertiary
                    }
                }
            }
            EQMenu {
                id: typeMenu
                Repeater {
                    model: card.viewModel.filterTypeTitles()
                    delegate: EQMenuItem {
                        required property int index
                        required property string modelData
                        text: modelData
                        systemImage: card.viewModel.shapeSymbol(index)
                        checkable: true
                        checked: card.type === index
                        onTriggered: card.viewModel.setBandType(card.bandID, index)
                    }
                }
            }
        }
        EQNumCell {
            objectName: "frequencyCell"
            anchors.horizontalCenter: parent.horizontalCenter
            cellWidth: Math.min(70, column.width - 10)
            value: card.frequency
            decimals: 0
            suffix: " Hz"
            label: qsTr("Band %1 frequency").arg(card.number)
            onCommit: value => card.viewModel.commitFrequency(card.bandID, value)
        }
        Item {
            width: parent.width
            height: 104
            opacity: card.hasGain ? 1.0 : 0.3
            EQDivider {
                anchors.centerIn: parent
                width: 22
                color: Theme.hairline
            }
            EQVerticalSlider {
                id: gainSlider
                value: card.gainDB
                objectName: "gainSlider"
                anchors.fill: parent
                enabled: card.hasGain
                from: -24
                to: 24
                centerBiased: true
                tint: card.bandColor
                trackW: 5
                knobD: 15
                accessibleName: qsTr("Band %1 gain").arg(card.number)
                accessibleValue: card.gainSpoken
                Accessible.role: Accessible.Slider
                Accessible.name: qsTr("Band %1 gain").arg(card.number)
                onMoved: v => card.viewModel.commitGain(card.bandID, v)
            }
            HoverHandler { id: gainHover }
            ToolTipArea {
                objectName: "gainHelp"
                anchors.fill: parent
                text: card.gainHelp
                hovered: gainHover.hovered
            }
        }
        EQNumCell {
            objectName: "gainCell"
            anchors.horizontalCenter: parent.horizontalCenter
            cellWidth: Math.min(62, column.width - 10)
            enabled: card.hasGain
            opacity: card.hasGain ? 1.0 : 0.35
            value: card.gainDB
            displayText: card.gainText
            suffix: " dB"
            label: qsTr("Band %1 gain").arg(card.number)
            onCommit: value => card.viewModel.commitGain(card.bandID, value)
        }
        Row {
            id: qRow
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 2
            Text {
                anchors.verticalCenter: parent.verticalCenter
                HoverHandler { id: qHover }
                ToolTipArea { text: qsTr("Bandwidth: a higher Q is narrower"); hovered: qHover.hovered }
                text: "Q"
                font.family: Theme.fontFamily
                font.pointSize: Theme.points(10)
                font.weight: Font.DemiBold
                color: Theme.tertiary
            }
            EQNumCell {
                objectName: "qCell"
                cellWidth: 46
                value: card.q
                decimals: 2
                label: qsTr("Band %1 Q").arg(card.number)
                onCommit: value => card.viewModel.commitQ(card.bandID, value)
            }
        }
        Item {
            width: parent.width
            height: 40
            Column {
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 3
                visible: card.type === 0
                Row {
                    anchors.horizontalCenter: parent.horizontalCenter
                    spacing: 2
                    EQCheckBox {
                        objectName: "dynamicBox"
                        anchors.verticalCenter: parent.verticalCenter
                        checked: card.isDynamic
                        text: qsTr("Band %1 dynamic").arg(card.number)
                        help: qsTr("Dynamic band: the gain applies only as this band's level exceeds the threshold")
                        onToggled: card.viewModel.setBandDynamic(card.bandID, checked)
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "DYN"
                        font.family: Theme.fontFamily
                        font.pointSize: Theme.points(8)
                        font.weight: Font.DemiBold
                        color: card.isDynamic ? card.bandColor : Theme.tertiary
                    }
                }
                EQNumCell {
                    objectName: "thresholdCell"
                    visible: card.isDynamic
                    anchors.horizontalCenter: parent.horizontalCenter
                    cellWidth: Math.min(62, column.width - 10)
                    value: card.threshold
                    decimals: 0
                    suffix: " dB"
                    label: qsTr("Band %1 threshold").arg(card.number)
                    help: qsTr("Threshold: the band's gain applies only as its level rises above this.")
                    onCommit: value => card.viewModel.commitThreshold(card.bandID, value)
                }
            }
        }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 6
            EQIconButton {
                objectName: "soloButton"
                systemImage: card.isSoloed ? "s.circle.fill" : "s.circle"
                active: card.isSoloed
                tint: Theme.yellow
                help: card.isSoloed ? qsTr("Stop soloing") : qsTr("Solo this band")
                onClicked: card.viewModel.toggleSolo(card.bandID)
            }
            EQIconButton {
                objectName: "removeButton"
                systemImage: "xmark"
                tint: Theme.red
                help: qsTr("Remove this band")
                onClicked: card.viewModel.removeBand(card.bandID)
            }
        }
    }

    EQPopup {
        id: colorPopup
        objectName: "colorPopover"
        y: 30
        x: card.width - width
        padding: 12
        background: Rectangle {
            color: Theme.controlBackground
            border.width: 0.5
            border.color: Theme.hairline
            radius: 8
        }
        Column {
            spacing: 10
            Text {
                text: qsTr("Band Color")
                font.family: Theme.fontFamily
                font.pointSize: Theme.points(11)
                font.weight: Font.DemiBold
                color: Theme.secondary
            }
            Grid {
                id: swatchGrid
                columns: 6
                spacing: 7
                Repeater {
                    model: card.viewModel.swatches()
                    delegate: EQPressButton {
                        id: swatch
                        required property var modelData
                        required property int index
                        // The band colour is read so the tick follows every change.
                        readonly property bool current: card.hasCustomColor && card.bandColor.valid
                                                        && card.viewModel.hasBandColor(card.bandID, modelData.color)
                        objectName: "swatch" + index
                        width: 20
                        height: 20
                        pressScale: 0.94
                        help: modelData.name
                        Accessible.name: modelData.name
                        Accessible.selected: current
                        onClicked: card.viewModel.setBandColor(card.bandID, modelData.color)
                        contentItem: Rectangle {
                            radius: 10
                            color: swatch.modelData.color
                            EQSymbol {
                                anchors.centerIn: parent
                                visible: swatch.current
                                name: "checkmark"
                                pointSize: 9
                                color: "white"
                            }
                        }
                    }
                }
            }
            EQDivider { width: Math.max(swatchGrid.width, customRow.width) }
            Row {
                id: customRow
                spacing: 12
                EQColorPicker {
                    objectName: "customColor"
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("Custom")
                    help: qsTr("Pick any color")
                    color: card.bandColor
                    onPicked: chosen => card.viewModel.setBandColor(card.bandID, chosen)
                }
                EQSmallButton {
                    objectName: "autoColor"
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("Auto")
                    help: qsTr("Use the automatic palette color for this band")
                    enabled: card.hasCustomColor
                    onClicked: card.viewModel.clearBandColor(card.bandID)
                }
            }
        }
    }
}
