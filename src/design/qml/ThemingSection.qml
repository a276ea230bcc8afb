import QtQuick
import QtQuick.Layouts
import Tavrin.Design

// The colour theme group: preset grid, accent and visualization colours, the window
// tint and a preview of the colours the controls really use in this appearance.
Column {
    id: section
    property CustomizationViewModel viewModel
    width: parent ? parent.width : implicitWidth
    spacing: 0

    EQGroupLabel {
        text: qsTr("Color theme")
        EQPressButton {
            objectName: "resetTheme"
            visible: section.viewModel && !section.viewModel.themeIsDefault
            pressScale: 1
            Accessible.role: Accessible.Button
            Accessible.name: qsTr("Reset")
            Accessible.description: qsTr("Return to the default system colors")
            onClicked: section.viewModel.resetTheme()
            contentItem: Text { text: qsTr("Reset"); font.family: Theme.fontFamily; font.pixelSize: 12; color: Theme.accent }
        }
    }
    EQSectionCard {
        radius: 12
        Item {
            width: parent.width
            implicitHeight: grid.implicitHeight + 24
            // As many columns of at least 72 pt as fit, sharing the width equally.
            Grid {
                id: grid
                objectName: "presetGrid"
                x: 12; y: 12
                width: parent.width - 24
                columns: Math.max(1, Math.floor((width + 8) / 80))
                readonly property real cellWidth: (width - (columns - 1) * 8) / columns
                columnSpacing: 8
                rowSpacing: 8
                Accessible.role: Accessible.List
                Accessible.name: qsTr("Theme presets")
                Repeater {
                    model: section.viewModel ? section.viewModel.presets : []
                    delegate: EQPressButton {
                        id: cell
                        required property var modelData
                        objectName: "preset_" + modelData.id
                        width: grid.cellWidth
                        pressScale: 0.98
                        focusRadius: 8
                        help: modelData.name
                        Accessible.role: Accessible.Button
                        Accessible.name: modelData.name
                        Accessible.checked: modelData.selected
                        onClicked: section.viewModel.selectPreset(modelData.id)
                        background: Rectangle {
                            radius: 8
                            color: cell.modelData.selected ? Theme.subtleFill : "transparent"
                            border.width: cell.modelData.selected ? 1 / Screen.devicePixelRatio : 0
                            border.color: Theme.hairline
                        }
                        contentItem: Column {
                            topPadding: 8
                            bottomPadding: 8
                            spacing: 6
                            Item {
                                width: parent.width
                                height: 30
                                Rectangle {
                                    anchors.centerIn: parent
                                    width: 30; height: 30; radius: 15
                                    color: cell.modelData.color
                                    border.width: 1 / Screen.devicePixelRatio
                                    border.color: Theme.hairline
                                    Item {
                                        visible: cell.modelData.selected
                                        x: 15 + 10 - 7.5; y: 15 + 10 - 7.5
                                        width: 15; height: 15
                                        Rectangle { anchors.centerIn: parent; width: 13; height: 13; radius: 6.5; color: "white" }
                                        EQSymbol { anchors.centerIn: parent; name: "checkmark.circle.fill"; pointSize: 15; color: cell.modelData.color }
                                    }
                                }
                            }
                            Text {
                                width: parent.width
                                horizontalAlignment: Text.AlignHCenter
                                text: cell.modelData.name
                                textFormat: Text.PlainText
                                font.family: Theme.fontFamily
                                font.pointSize: Theme.points(11)
                                font.weight: cell.modelData.selected ? Font.Bold : Font.Normal
                                color: cell.modelData.selected ? Theme.primary : Theme.secondary
                            }
                        }
                    }
                }
            }
        }
        EQDivider { width: parent.width }
        SettingRow {
            title: qsTr("Accent color")
            subtitle: qsTr("Very light or dark picks are adjusted automatically so controls stay legible.")
            EQBadge {
                objectName: "customBadge"
                visible: section.viewModel && section.viewModel.presetID === "custom"
                text: qsTr("Custom")
                anchors.verticalCenter: parent.verticalCenter
            }
            ColorWell {
                objectName: "accentWell"
                color: section.viewModel ? section.viewModel.accentColor : Theme.accent
                Accessible.name: qsTr("Accent color")
                Accessible.description: qsTr("Pick a custom accent color for controls and highlights")
                onPicked: c => section.viewModel.accentColor = c
            }
        }
        EQDivider { width: parent.width }
        SettingRow {
            title: qsTr("Separate visualization color")
            subtitle: qsTr("Use a different color for EQ curves and the spectrum.")
            ColorWell {
                objectName: "curveWell"
                visible: section.viewModel && section.viewModel.hasCurve
                color: section.viewModel ? section.viewModel.curveColor : Theme.curve
                Accessible.name: qsTr("Visualization color")
                onPicked: c => section.viewModel.curveColor = c
            }
            EQSwitch {
                objectName: "curveSwitch"
                text: qsTr("Separate visualization color")
                Accessible.description: qsTr("Use a different color for EQ curves and the spectrum")
                checked: section.viewModel ? section.viewModel.hasCurve : false
                onToggled: section.viewModel.setSeparateCurve(checked)
                anchors.verticalCenter: parent.verticalCenter
            }
        }
        EQDivider { width: parent.width }
        SettingRow {
            title: qsTr("Tint window background")
            subtitle: qsTr("A very subtle accent wash behind the main content.")
            EQSwitch {
                objectName: "tintSwitch"
                text: qsTr("Tint window background")
                Accessible.description: qsTr("Add a very subtle accent wash behind the main content")
                checked: section.viewModel ? section.viewModel.tintBackground : false
                onToggled: section.viewModel.tintBackground = checked
            }
        }
        Item {
            width: parent.width
            implicitHeight: preview.implicitHeight + 16
            Rectangle {
                id: preview
                objectName: "themePreview"
                readonly property color accent: section.viewModel ? section.viewModel.resolvedAccent(Theme.dark, Theme.increasedContrast) : Theme.accent
                readonly property color curve: section.viewModel ? section.viewModel.resolvedCurve(Theme.dark, Theme.increasedContrast) : Theme.curve
                x: 16; y: 2
                width: parent.width - 32
                implicitHeight: previewColumn.implicitHeight + 24
                radius: 8
                color: Theme.faintFill
                border.width: 1 / Screen.devicePixelRatio
                border.color: Theme.hairline
                Column {
                    id: previewColumn
                    x: 12; y: 12
                    spacing: 8
                    Text { text: qsTr("Preview"); textFormat: Text.PlainText; font.family: Theme.fontFamily; font.pixelSize: 11; font.weight: Font.DemiBold; color: Theme.secondary; Accessible.role: Accessible.Heading; Accessible.name: text }
                    Row {
                        spacing: 14
                        Text {
                            objectName: "previewSample"
                            text: "Aa"
                            font.family: Theme.fontFamily
                            font.pixelSize: 15
                            font.weight: Font.Bold
                            color: preview.accent
                            anchors.verticalCenter: parent.verticalCenter
                            Accessible.role: Accessible.StaticText
                            Accessible.name: qsTr("Sample text in the accent color")
                        }
                        Rectangle {
                            width: sampleLabel.implicitWidth + 18
                            height: 22
                            radius: 6
                            color: preview.accent
                            anchors.verticalCenter: parent.verticalCenter
                            Accessible.ignored: true
                            Text { id: sampleLabel; objectName: "previewButtonLabel"; anchors.centerIn: parent; text: qsTr("Button"); font.family: Theme.fontFamily; font.pixelSize: 12; color: Theme.labelOn(preview.accent) }
                        }
                        EQSwitch {
                            checked: true
                            enabled: false
                            dimWhenDisabled: false
                            tint: preview.accent
                            anchors.verticalCenter: parent.verticalCenter
                            Accessible.ignored: true
                        }
                        MiniCurve {
                            width: 84; height: 26
                            color: preview.curve
                            anchors.verticalCenter: parent.verticalCenter
                            Accessible.ignored: true
                        }
                    }
                }
            }
        }
    }
}
