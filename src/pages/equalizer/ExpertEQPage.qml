import QtQuick
import QtQml
import Tavrin.Design
import Tavrin.Pages.Equalizer

// The expert (parametric) equalizer: console, response graph with its band nodes, the
// band cards beside the master column, Add Band and a status line. Layout only; the
// view model decides every value and sentence.
EQPane {
    id: page
    required property ExpertEQViewModel viewModel

    EQPaneTitle {
        width: parent.width
        title: qsTr("Equalizer")
        subtitle: qsTr("Reference-grade parametric EQ with a live spectrum analyzer.")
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
        objectName: "responseCard"
        width: parent.width
        EQCardHeader {
            width: parent.width
            systemImage: "waveform.path"
            tint: Theme.blue
            title: qsTr("Response")
            subtitle: qsTr("Drag a point to shape it · double-click the curve to add a band")
            EQSegmented {
                objectName: "overlayPicker"
                items: [{ value: 0, label: qsTr("Response") },
                        { value: 1, label: qsTr("+ Phase") },
                        { value: 2, label: qsTr("+ Delay") }]
                selection: page.viewModel.overlay
                onChosen: value => page.viewModel.overlay = value
                Accessible.name: qsTr("Overlay")
                Accessible.description: qsTr("Overlay the curve's phase response or group delay")
            }
        }
        Rectangle {
            width: parent.width
            height: Math.max(280, Math.min(440, page.height * 0.42)) + 20
            color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.04)
            ExpertGraph {
                id: graph
                objectName: "responseGraph"
                anchors.fill: parent
                anchors.margins: 10
                model: page.viewModel
                Accessible.role: Accessible.Graphic
                Accessible.name: qsTr("Response graph")
                Accessible.description: qsTr("Arrow keys nudge the selected band; Delete removes it")
                // It takes a Tab stop, so it shows where the keys go.
                EQFocusRing { shown: graph.activeFocus; cornerRadius: 4 }
                onNodeMenuRequested: (bandID, x, y) => {
                    nodeMenu.bandID = bandID
                    nodeMenu.popup(graph, x, y)
                }
                // One accessibility element per node, where the node is drawn.
                // Each row is told only of its own node's changes: a drag re-reads one.
                Repeater {
                    model: page.viewModel.nodes
                    delegate: Item {
                        id: node
                        required property string bandID
                        required property real nodeX
                        required property real nodeY
                        required property string label
                        required property string spoken
                        required property string tooltip
                        x: node.nodeX * graph.width - 9
                        y: (1 - node.nodeY) * graph.height - 9
                        width: 18
                        height: 18
                        Accessible.role: Accessible.Slider
                        Accessible.name: node.label
                        Accessible.description: node.spoken
                        Accessible.onIncreaseAction: page.viewModel.stepBandGain(node.bandID, true)
                        Accessible.onDecreaseAction: page.viewModel.stepBandGain(node.bandID, false)
                        HoverHandler { id: nodeHover }
                        ToolTipArea { anchors.fill: parent; text: node.tooltip; hovered: nodeHover.hovered }
                    }
                }
            }
            EQMenu {
                id: nodeMenu
                objectName: "nodeMenu"
                property string bandID: ""
                readonly property var node: bandID.length > 0 ? page.viewModel.nodeFor(bandID, page.viewModel.revision) : null
                EQMenuTitle { text: qsTr("Filter Type") }
                Repeater {
                    model: page.viewModel.filterTypeTitles()
                    delegate: EQMenuItem {
                        required property int index
                        required property string modelData
                        text: modelData
                        systemImage: page.viewModel.shapeSymbol(index)
                        checkable: true
                        checked: nodeMenu.node !== null && nodeMenu.node.type === index
                        onTriggered: page.viewModel.setBandType(nodeMenu.bandID, index)
                    }
                }
                EQMenuSeparator {}
                EQMenuItem {
                    text: nodeMenu.node !== null && nodeMenu.node.isSoloed ? qsTr("Unsolo") : qsTr("Solo")
                    onTriggered: page.viewModel.toggleSolo(nodeMenu.bandID)
                }
                EQMenuItem {
                    text: nodeMenu.node !== null && nodeMenu.node.isEnabled ? qsTr("Bypass") : qsTr("Enable")
                    onTriggered: page.viewModel.toggleEnabled(nodeMenu.bandID)
                }
                EQMenuSeparator {}
                EQMenuItem {
                    objectName: "nodeRemoveItem"
                    text: qsTr("Remove")
                    destructive: true
                    onTriggered: page.viewModel.removeBand(nodeMenu.bandID)
                }
            }
        }
    }
    // The graph counts as a spectrum viewer only while some of it is in view.
    InViewWatch { id: graphSeen; item: graph }
    Binding { target: page.viewModel; property: "graphOnScreen"; value: graphSeen.inView }
    Item { width: 1; height: 18 }

    EQSectionCard {
        objectName: "bandsCard"
        width: parent.width
        EQCardHeader {
            width: parent.width
            systemImage: "slider.horizontal.3"
            tint: Theme.systemAccent
            title: qsTr("Bands")
            subtitle: page.viewModel.bandCountText
            EQSmallButton {
                objectName: "headphonesButton"
                text: qsTr("Headphones…")
                systemImage: "headphones"
                help: qsTr("Load a reference AutoEQ correction for your headphone model")
                onClicked: page.viewModel.showHeadphones()
            }
        }
        Item {
            width: parent.width
            height: Math.max(grid.height, master.implicitHeight) + 24
            Item {
                id: grid
                x: 12
                y: 12
                width: parent.width - 24 - master.width - 25
                height: page.viewModel.bandCount > 0 ? cards.height : empty.implicitHeight
                readonly property int columns: Math.max(1, Math.floor((width + 8) / (94 + 8)))
                readonly property real cellWidth: Math.min(122, (width - 8 * (columns - 1)) / columns)
                EQEmptyState {
                    id: empty
                    objectName: "emptyBands"
                    visible: page.viewModel.bandCount === 0
                    width: parent.width
                    systemImage: "waveform.path"
                    title: qsTr("No bands yet")
                    blurb: qsTr("Double-click the response curve, or use Add Band below, to start shaping the sound.")
                }
                Flow {
                    id: cards
                    width: parent.width
                    spacing: 8
                    visible: page.viewModel.bandCount > 0
                    Repeater {
                        model: page.viewModel.cards
                        delegate: ExpertBandCard {
                            width: grid.cellWidth
                            viewModel: page.viewModel
                        }
                    }
                }
            }
            Rectangle {
                // One device pixel on a pixel column: a half-point rule drops at some
                // positions and scales.
                x: Math.round((master.x - 12.5) * Screen.devicePixelRatio) / Screen.devicePixelRatio
                y: 12
                width: 1 / Math.max(1, Screen.devicePixelRatio)
                height: parent.height - 24
                color: Theme.separator
            }
            ExpertMasterColumn {
                id: master
                x: parent.width - 12 - width
                y: 12
                viewModel: page.viewModel
            }
        }
        Item {
            width: parent.width
            height: addBand.height + 12
            EQPressButton {
                id: addBand
                objectName: "addBandButton"
                x: 12
                width: parent.width - 24
                height: 34
                pressScale: 0.98
                enabled: page.viewModel.canAddBand
                help: page.viewModel.addBandHelp
                Accessible.name: qsTr("Add Band")
                onClicked: page.viewModel.addBandFromButton()
                background: DashedOutline {
                    objectName: "addBandOutline"
                    radius: 8
                    strokeColor: page.viewModel.canAddBand
                                 ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.5)
                                 : Theme.hairline
                }
                contentItem: Text {
                    text: qsTr("+  Add Band")
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.bodySize
                    font.weight: Font.Medium
                    color: page.viewModel.canAddBand ? Theme.accent : Theme.secondary
                }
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
