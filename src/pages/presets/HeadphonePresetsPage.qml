import QtQuick
import QtQuick.Controls as C
import Tavrin.Design
import Tavrin.Pages.Presets

// The headphone catalogue: search a model, apply its correction with one click, choose
// where corrections land, tilt bass and treble to taste. Layout only; the view model
// decides every value, sentence and command.
Item {
    id: page
    required property HeadphonePresetsViewModel viewModel
    readonly property bool isReady: viewModel.phase === HeadphonePresetsViewModel.Ready

    EQPane {
        id: pane
        anchors.fill: parent

        EQPaneTitle {
            width: parent.width
            title: qsTr("Headphones")
            subtitle: page.viewModel.subtitle
        }

        // Loading.
        EQInsetPanel {
            objectName: "loadingState"
            visible: page.viewModel.phase === HeadphonePresetsViewModel.Loading
            width: parent.width
            height: loadingColumn.implicitHeight + 112
            Column {
                id: loadingColumn
                anchors.centerIn: parent
                spacing: 12
                EQBusyIndicator {
                    anchors.horizontalCenter: parent.horizontalCenter
                    running: parent.parent.visible
                    width: 28
                    height: 28
                }
                Text {
                    text: qsTr("Loading headphone catalog…")
                    textFormat: Text.PlainText
                    font.family: Theme.fontFamily
                    font.pointSize: Theme.points(13)
                    color: Theme.secondary
                }
            }
        }

        // Failed.
        EQSectionCard {
            objectName: "failedState"
            visible: page.viewModel.phase === HeadphonePresetsViewModel.Failed
            width: parent.width
            radius: 12
            EQEmptyState {
                systemImage: "headphones.slash"
                title: qsTr("Headphone catalog unavailable")
                blurb: qsTr("The AutoEQ catalog could not be loaded.")
            }
            EQSmallButton {
                objectName: "retryButton"
                anchors.horizontalCenter: parent.horizontalCenter
                text: qsTr("Try Again")
                onClicked: page.viewModel.load()
            }
            Item { width: 1; height: 18 }
        }

        // Ready.
        Column {
            objectName: "readyState"
            visible: page.isReady
            width: parent.width
            spacing: 0

            Rectangle {
                id: searchField
                width: Math.min(420, parent.width)
                height: 30
                radius: 8
                color: Theme.textBackground
                border.width: 1 / Screen.devicePixelRatio
                border.color: searchInput.activeFocus ? Theme.accent : Theme.hairline
                Row {
                    x: 10
                    width: parent.width - 20
                    height: parent.height
                    spacing: 7
                    EQSymbol {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "magnifyingglass"
                        pointSize: 12
                        color: Theme.secondary
                        Accessible.ignored: true
                    }
                    EQTextField {
                        id: searchInput
                        objectName: "searchField"
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width - 19 - (clearButton.visible ? clearButton.width + 7 : 0)
                        plain: true
                        size: 13
                        placeholderText: qsTr("Search headphones by brand or model")
                        inputMethodHints: Qt.ImhNoPredictiveText
                        text: page.viewModel.query
                        onTextEdited: page.viewModel.query = text
                        Accessible.name: qsTr("Search headphones by brand or model")
                    }
                    EQPressButton {
                        id: clearButton
                        objectName: "clearSearchButton"
                        anchors.verticalCenter: parent.verticalCenter
                        visible: page.viewModel.query.length > 0
                        pressScale: 0.94
                        help: qsTr("Clear the search")
                        Accessible.name: qsTr("Clear search")
                        contentItem: EQSymbol { name: "xmark.circle.fill"; pointSize: 12; color: Theme.secondary }
                        onClicked: page.viewModel.clearQuery()
                    }
                }
            }
            Item { width: 1; height: 14 }

            EQGroupLabel {
                text: qsTr("Models")
                Text {
                    objectName: "matchCount"
                    visible: text.length > 0
                    anchors.verticalCenter: parent.verticalCenter
                    text: page.viewModel.matchCountText
                    textFormat: Text.PlainText
                    font.family: Theme.fontFamily
                    font.pointSize: Theme.points(11)
                    color: Theme.tertiary
                }
                EQCountBadge { objectName: "modelCount"; text: page.viewModel.modelCount }
            }
            EQSectionCard {
                objectName: "listCard"
                width: parent.width
                radius: 12
                Column {
                    objectName: "noMatches"
                    visible: page.viewModel.showsNoMatches
                    width: parent.width
                    spacing: 12
                    EQEmptyState {
                        systemImage: "magnifyingglass"
                        title: qsTr("No matches")
                        blurb: page.viewModel.noMatchesBlurb
                    }
                    ImportCorrectionButton { onClicked: page.viewModel.openImport() }
                    Item { width: 1; height: 6 }
                }
                Column {
                    objectName: "emptyCatalog"
                    visible: !page.viewModel.showsNoMatches && page.viewModel.resultCount === 0
                    width: parent.width
                    spacing: 12
                    EQEmptyState {
                        systemImage: "headphones"
                        title: qsTr("Search the catalog")
                        blurb: qsTr("Type a brand or model above to find a reference correction.")
                    }
                    ImportCorrectionButton { onClicked: page.viewModel.openImport() }
                    Item { width: 1; height: 6 }
                }
                ListView {
                    id: list
                    objectName: "resultList"
                    visible: page.viewModel.resultCount > 0
                    width: parent.width
                    // Built lazily within a bounded well; the pane scrolls around it.
                    height: Math.min(contentHeight, 420)
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds
                    model: page.viewModel.results
                    delegate: Column {
                        id: entry
                        required property int index
                        required property string model
                        required property string subtitle
                        required property string symbol
                        required property bool applied
                        required property string toolTip
                        required property string accessibleName
                        required property string accessibleHint
                        width: ListView.view.width
                        HeadphoneEntryRow {
                            objectName: "entryRow" + entry.index
                            model: entry.model
                            subtitle: entry.subtitle
                            symbol: entry.symbol
                            applied: entry.applied
                            toolTip: entry.toolTip
                            accessibleName: entry.accessibleName
                            accessibleHint: entry.accessibleHint
                            onClicked: page.viewModel.apply(entry.index)
                        }
                        EQDivider {
                            visible: entry.index < page.viewModel.resultCount - 1
                            width: parent.width
                        }
                    }
                    C.ScrollBar.vertical: EQScrollBar {}
                }
            }
            Item { width: 1; height: 16 }

            // Where corrections land.
            EQSectionCard {
                objectName: "destinationCard"
                width: parent.width
                radius: 12
                EQCardHeader {
                    systemImage: "slider.vertical.3"
                    tint: Theme.teal
                    title: page.viewModel.destinationNote
                    subtitle: qsTr("Choose where an applied model lands. Replace your equalizer, or keep it and add the correction underneath.")
                }
                Column {
                    x: 16
                    width: parent.width - 32
                    topPadding: 12
                    spacing: 6
                    EQSegmented {
                        objectName: "destinationPicker"
                        items: page.viewModel.destinationItems
                        selection: page.viewModel.destinationIndex
                        Accessible.name: qsTr("Where corrections land")
                        onChosen: (value) => page.viewModel.chooseDestination(value)
                    }
                    Text {
                        objectName: "destinationDetail"
                        width: parent.width
                        text: page.viewModel.destinationDetail
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.subheadlineSize
                        color: Theme.secondary
                    }
                }
                Row {
                    x: 16
                    topPadding: 13
                    bottomPadding: 13
                    spacing: 6
                    EQSymbol {
                        anchors.verticalCenter: parent.verticalCenter
                        name: page.viewModel.statusSymbol
                        pointSize: 12
                        color: Theme.secondary
                    }
                    Text {
                        objectName: "statusLine"
                        text: page.viewModel.statusLine
                        textFormat: Text.PlainText
                        font.family: Theme.fontFamily
                        font.pointSize: Theme.points(12)
                        color: Theme.secondary
                    }
                }
            }
            Item { width: 1; height: 12 }

            // Bass and treble over the correction.
            EQSectionCard {
                objectName: "tiltCard"
                width: parent.width
                radius: 12
                EQCardHeader {
                    systemImage: "dial.medium"
                    tint: Theme.orange
                    title: qsTr("Preference Adjustment")
                    subtitle: qsTr("Bass and treble tilt layered over the applied correction. Tune to taste without editing it.")
                    EQSmallButton {
                        objectName: "resetTiltButton"
                        visible: page.viewModel.showsReset
                        text: qsTr("Reset")
                        help: qsTr("Return both tilts to 0 dB")
                        onClicked: page.viewModel.resetTilts()
                    }
                }
                Column {
                    x: 16
                    width: parent.width - 32
                    topPadding: 16
                    bottomPadding: 16
                    spacing: 8
                    TiltRow {
                        objectName: "bassTilt"
                        title: qsTr("Bass")
                        label: qsTr("Bass tilt")
                        value: page.viewModel.bassDB
                        valueText: page.viewModel.bassText
                        accessibleValue: page.viewModel.bassAccessibleValue
                        onCommitted: (dB) => page.viewModel.setBass(dB)
                    }
                    TiltRow {
                        objectName: "trebleTilt"
                        title: qsTr("Treble")
                        label: qsTr("Treble tilt")
                        value: page.viewModel.trebleDB
                        valueText: page.viewModel.trebleText
                        accessibleValue: page.viewModel.trebleAccessibleValue
                        onCommitted: (dB) => page.viewModel.setTreble(dB)
                    }
                    Text {
                        width: parent.width
                        text: qsTr("Shelves at 105 Hz and 10 kHz, applied after the equalizer. Adjusting them keeps the applied preset badge. The correction itself is untouched, and auto headroom still protects peaks.")
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.subheadlineSize
                        color: Theme.secondary
                    }
                }
            }
            Item { width: 1; height: 12 }

            FooterLink {
                objectName: "soundCorrectionLink"
                text: qsTr("Have a measured impulse response? Sound Correction applies it exactly.")
                systemImage: "waveform.path"
                onClicked: page.viewModel.showSoundCorrection()
            }
            Item { width: 1; height: 8 }
            FooterLink {
                objectName: "importLink"
                text: qsTr("Have your own correction file? Import an AutoEQ, Squig or REW export.")
                systemImage: "square.and.arrow.down"
                onClicked: page.viewModel.openImport()
            }
            Item { width: 1; height: 18 }

            Column {
                width: parent.width
                spacing: 10
                EQDivider { width: parent.width }
                Text {
                    objectName: "attribution"
                    width: parent.width
                    text: page.viewModel.attributionLine
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.captionSize
                    color: Theme.secondary
                }
                Row {
                    spacing: 14
                    FooterLink {
                        objectName: "projectLink"
                        visible: page.viewModel.hasSourceLink
                        text: qsTr("AutoEq project")
                        systemImage: "link"
                        size: Theme.captionSize
                        onClicked: Qt.openUrlExternally(page.viewModel.sourceLink)
                    }
                    FooterLink {
                        objectName: "licenseButton"
                        text: qsTr("License")
                        systemImage: "doc.text"
                        size: Theme.captionSize
                        onClicked: {
                            licenseSheet.text = page.viewModel.licenseSheetText()
                            licenseSheet.open()
                        }
                    }
                }
            }
        }
    }

    LicenseSheet {
        id: licenseSheet
        objectName: "licenseSheet"
        parent: C.Overlay.overlay
        attribution: page.viewModel.attributionLine
    }

    component ImportCorrectionButton: EQSmallButton {
        objectName: "importCorrectionButton"
        anchors.horizontalCenter: parent.horizontalCenter
        text: qsTr("Import a Correction File…")
        systemImage: "square.and.arrow.down"
        help: qsTr("Import an AutoEQ, Squig or REW filter file into the equalizer")
    }

    component FooterLink: EQPressButton {
        id: link
        property string systemImage: ""
        property real size: 12
        pressScale: 1
        Accessible.name: text
        contentItem: Row {
            spacing: 5
            EQSymbol {
                anchors.verticalCenter: parent.verticalCenter
                name: link.systemImage
                pointSize: link.size
                color: Theme.accent
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: link.text
                textFormat: Text.PlainText
                font.family: Theme.fontFamily
                font.pixelSize: link.size
                color: Theme.accent
            }
        }
    }

    component TiltRow: Column {
        id: tilt
        property string title: ""
        property string label: ""
        property real value: 0
        property string valueText: ""
        property string accessibleValue: ""
        signal committed(real dB)
        width: parent.width
        spacing: 8
        Item {
            width: parent.width
            height: Math.max(group.implicitHeight, field.implicitHeight)
            EQGroupLabel { id: group; width: parent.width - field.width; anchors.verticalCenter: parent.verticalCenter; text: tilt.title }
            EQValueField {
                id: field
                objectName: tilt.objectName + "Field"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                text: tilt.valueText
                value: tilt.value
                from: -6
                to: 6
                label: tilt.label
                fieldWidth: 62
                size: 12
                defaultValue: 0
                onCommit: (v) => tilt.committed(v)
            }
        }
        EQLevelBar {
            id: bar
            value: tilt.value
            objectName: tilt.objectName + "Bar"
            width: parent.width
            from: -6
            to: 6
            neutral: 0
            fillsFromNeutral: true
            snap: 0.15
            keyStep: 0.5
            accessibilityLabelText: tilt.label
            accessibilityValueText: tilt.accessibleValue
            onMoved: v => tilt.committed(v)
        }
    }
}
