import QtQuick
import QtQuick.Controls as C
import QtQuick.Dialogs
import QtQuick.Layouts
import Tavrin.Design
import Tavrin.Pages.Routing

// The routing patchboard: header, master switch, status banners, the device bar and the
// shown device's sources, output channels and monitors with the wires between them.
// Layout only; the view model decides every value, sentence and command.
Rectangle {
    id: page
    required property RoutingViewModel viewModel
    color: Theme.textBackground
    // The model may come after the first width, and go before the last (section switch).
    Binding {
        target: page.viewModel
        property: "paneWidth"
        value: pageColumn.width
        when: page.viewModel !== null
    }

    component ColumnHeader: RowLayout {
        id: header
        property string title: ""
        property string subtitle: ""
        default property alias accessory: slot.data
        spacing: 8
        Column {
            Layout.fillWidth: true
            spacing: 1
            Text {
                text: header.title
                font.family: Theme.fontFamily
                font.pixelSize: Theme.headlineSize
                font.weight: Font.DemiBold
                color: Theme.primary
            }
            Text {
                width: parent.width
                text: header.subtitle
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.family: Theme.fontFamily
                font.pointSize: Theme.points(11)
                color: Theme.secondary
            }
        }
        Row { id: slot; spacing: 4 }
    }

    component Placeholder: Item {
        id: placeholder
        property string systemImage: ""
        property string message: ""
        signal clicked()
        implicitHeight: stack.implicitHeight + 36
        Rectangle {
            anchors.fill: parent
            radius: 12
            color: "transparent"
            border.width: 1
            border.color: Theme.hairline
        }
        Column {
            id: stack
            y: 18
            x: 12
            width: parent.width - 24
            spacing: 8
            EQIconTile { anchors.horizontalCenter: parent.horizontalCenter; systemImage: placeholder.systemImage; size: 30; glyph: 14 }
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: placeholder.message
                font.family: Theme.fontFamily
                font.pointSize: Theme.points(12)
                color: Theme.secondary
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: qsTr("Click to add")
                font.family: Theme.fontFamily
                font.pointSize: Theme.points(10)
                font.weight: Font.DemiBold
                color: Theme.accent
            }
        }
        // The whole rounded rectangle takes the click, also between the texts.
        EQPressButton {
            objectName: placeholder.objectName + "Button"
            anchors.fill: parent
            pressScale: 0.98
            focusRadius: 12
            Accessible.name: placeholder.message
            onClicked: placeholder.clicked()
        }
    }

    component MonitorCardDelegate: RoutingMonitorCard {
        id: monitorDelegate
        viewModel: page.viewModel
        wires: wireLayer
        width: page.viewModel.sourceColumnWidth
        onPortClicked: (port, key) => page.openPort(port, key)
        onEditEQ: button => page.openMonitorEQ(button, monitorDelegate.key)
    }

    function openMonitorEQ(button: Item, key: string) {
        viewModel.editMonitorEQ(key)
        if (viewModel.editingMonitorEQ !== key) {
            monitorEQPopup.close()
            return
        }
        monitorEQPopup.shownKey = key
        monitorEQPopup.parent = button
        monitorEQPopup.open()
    }

    function openPort(port: Item, key: string) {
        viewModel.openPort(key)
        connectPopup.parent = port
        connectPopup.open()
    }

    // The page frame every page has; the whole page scrolls when the window is too short
    // for the header, the banners, the device bar and the patchboard together, so nothing
    // is cut off at the smallest window, and the patchboard takes the height left over.
    EQPane {
        id: pageScroll
        objectName: "routingScroll"
        anchors.fill: parent
        ColumnLayout {
            id: pageColumn
            width: parent.width
            // The frame's own 30 above and 44 below.
            height: Math.max(implicitHeight, pageScroll.availableHeight - 74)
            spacing: 0

            // Header.
            RowLayout {
                Layout.fillWidth: true
                Layout.bottomMargin: 20
                spacing: 16
                Column {
                    Layout.fillWidth: true
                    Layout.maximumWidth: 520
                    spacing: 4
                    Text {
                        text: qsTr("Routing")
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.titleSize
                        font.weight: Font.Bold
                        color: Theme.primary
                        Accessible.role: Accessible.Heading
                        Accessible.name: text
                    }
                    Text {
                        width: parent.width
                        text: qsTr("Build virtual devices: wire apps and inputs to output channels, then monitor and use them in other apps.")
                        wrapMode: Text.WordWrap
                        font.family: Theme.fontFamily
                        font.pointSize: Theme.points(13)
                        color: Theme.secondary
                    }
                }
                Item { Layout.fillWidth: true }
                EQOnOffBadge {
                    Layout.alignment: Qt.AlignTop
                    Layout.topMargin: 2
                    featureName: qsTr("Audio routing")
                    isOn: page.viewModel.isRoutingEnabled
                }
            }

            EQMasterToggleCard {
                objectName: "routingMasterCard"
                Layout.fillWidth: true
                Layout.bottomMargin: 14
                systemImage: "arrow.triangle.branch"
                tint: Theme.teal
                title: qsTr("Audio Routing")
                subtitle: qsTr("Wire apps and inputs into virtual devices other apps can use")
                help: qsTr("Turn audio routing on or off")
                isOn: page.viewModel.isRoutingEnabled
                onToggled: on => page.viewModel.isRoutingEnabled = on
            }

            Repeater {
                model: page.viewModel.banners
                delegate: RoutingBanner {
                    Layout.fillWidth: true
                    Layout.bottomMargin: 14
                    onAction: name => page.viewModel.runBannerAction(name)
                }
            }

            // Device bar.
            RowLayout {
                visible: page.viewModel.hasDevice
                Layout.fillWidth: true
                Layout.topMargin: 10
                Layout.bottomMargin: 10
                spacing: 10
                EQIconButton {
                    objectName: "deviceSwitcher"
                    systemImage: "rectangle.stack"
                    help: qsTr("Switch virtual device")
                    onClicked: switcher.open()
                    EQMenu {
                        id: switcher
                        Repeater {
                            model: page.viewModel.devices
                            delegate: EQMenuItem {
                                required property string key
                                required property string name
                                required property bool isShown
                                objectName: "switch:" + key
                                text: name
                                checkable: true
                                checked: isShown
                                onTriggered: page.viewModel.selectDevice(key)
                            }
                        }
                    }
                }
                EQIconTile { systemImage: "rectangle.3.group.bubble"; tint: Theme.purple; size: 26; glyph: 14 }
                // Keeps the user's draft while it has focus: a rename from elsewhere does not
                // overwrite what is being typed.
                DeviceNameField {
                    id: nameField
                    objectName: "deviceNameField"
                    Layout.maximumWidth: page.viewModel.compact ? 200 : 100000
                    clip: true
                    name: page.viewModel.selectedDeviceName
                    onCommit: name => page.viewModel.renameShownDevice(name)
                }
                Item { Layout.fillWidth: true; Layout.minimumWidth: 8 }
                Rectangle { implicitWidth: 1; implicitHeight: 16; color: Theme.hairline }
                EQSmallButton {
                    objectName: "monitorsToggle"
                    text: page.viewModel.compact ? "" : page.viewModel.monitorsToggleTitle
                    systemImage: page.viewModel.monitorsToggleSymbol
                    help: qsTr("Show or hide the monitors column")
                    Accessible.name: page.viewModel.monitorsToggleTitle
                    onClicked: page.viewModel.showMonitors = !page.viewModel.showMonitors
                }
                EQSmallButton {
                    objectName: "deleteDeviceButton"
                    text: page.viewModel.compact ? "" : qsTr("Delete")
                    systemImage: "trash"
                    destructive: true
                    help: qsTr("Delete this virtual device")
                    Accessible.name: qsTr("Delete")
                    onClicked: deleteDialog.open()
                }
                EQSmallButton {
                    objectName: "createDeviceButton"
                    prominent: true
                    text: page.viewModel.compact ? "" : qsTr("New Virtual Device")
                    systemImage: "plus"
                    enabled: page.viewModel.canCreateDevice
                    help: page.viewModel.createHelp
                    Accessible.name: qsTr("New Virtual Device")
                    onClicked: page.viewModel.createVirtualDevice()
                }
            }
            Repeater {
                model: page.viewModel.deviceProblems
                delegate: RoutingProblemNote {
                    required property string modelData
                    objectName: "deviceProblem"
                    Layout.fillWidth: true
                    Layout.leftMargin: 8
                    Layout.rightMargin: 8
                    text: modelData
                }
            }
            EQDivider { visible: page.viewModel.hasDevice; Layout.fillWidth: true; opacity: 0.3 }

            // Patchboard: it takes what the window leaves, but never less than room for a few
            // cards; below that the page scrolls.
            Item {
                visible: page.viewModel.hasDevice
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.minimumHeight: 300
                Layout.preferredHeight: 300
                clip: true
                PatchGrid { anchors.fill: parent; spacing: 22; color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.06) }
                Flickable {
                    id: board
                    objectName: "patchboard"
                    anchors.fill: parent
                    contentWidth: Math.max(width, content.width + 2 * page.viewModel.boardPadding)
                    contentHeight: Math.max(height, content.height + 2 * page.viewModel.boardPadding)
                    boundsBehavior: Flickable.StopAtBounds
                    C.ScrollBar.vertical: EQScrollBar {}
                    C.ScrollBar.horizontal: EQScrollBar {}
                    Item {
                        width: board.contentWidth
                        height: board.contentHeight
                        Column {
                            id: content
                            x: Math.max(page.viewModel.boardPadding, (parent.width - width) / 2)
                            y: page.viewModel.boardPadding
                            spacing: 28
                            Row {
                                spacing: page.viewModel.columnGap
                                Column {
                                    objectName: "sourcesColumn"
                                    width: page.viewModel.sourceColumnWidth
                                    spacing: 12
                                    ColumnHeader {
                                        width: parent.width
                                        title: qsTr("Sources")
                                        subtitle: page.viewModel.sourcesSubtitle
                                        EQPressButton {
                                            id: addSourceButton
                                            objectName: "addSourceButton"
                                            help: qsTr("Add a source")
                                            Accessible.name: qsTr("Add a source")
                                            Accessible.role: Accessible.ButtonMenu
                                            contentItem: Row {
                                                spacing: 4
                                                EQSymbol { name: "plus"; pointSize: 12; color: Theme.accent; anchors.verticalCenter: parent.verticalCenter }
                                                Text {
                                                    text: qsTr("Select Application…")
                                                    textFormat: Text.PlainText
                                                    font.family: Theme.fontFamily
                                                    font.pointSize: Theme.points(12)
                                                    font.weight: Font.Medium
                                                    color: Theme.accent
                                                    anchors.verticalCenter: parent.verticalCenter
                                                }
                                            }
                                            onClicked: sourceMenu.openBelow(addSourceButton)
                                        }
                                    }
                                    // Why the program picked through "Select Application…"
                                    // was not added; gone with the next pick that is.
                                    RoutingProblemNote {
                                        objectName: "applicationFileProblem"
                                        width: parent.width
                                        text: page.viewModel.applicationFileProblem
                                    }
                                    Repeater {
                                        model: page.viewModel.sources
                                        delegate: RoutingSourceCard {
                                            viewModel: page.viewModel
                                            wires: wireLayer
                                            width: page.viewModel.sourceColumnWidth
                                            onPortClicked: (port, key) => page.openPort(port, key)
                                        }
                                    }
                                    Placeholder {
                                        id: sourcePlaceholder
                                        objectName: "sourcesPlaceholder"
                                        visible: page.viewModel.sources.count === 0
                                        width: parent.width
                                        systemImage: "mic.and.signal.meter"
                                        message: qsTr("Add an app, Pass-Thru, or your system audio.")
                                        onClicked: sourcePicker.openAt(sourcePlaceholder)
                                    }
                                }
                                Column {
                                    objectName: "outputsColumn"
                                    width: page.viewModel.outputColumnWidth
                                    spacing: 12
                                    ColumnHeader {
                                        width: parent.width
                                        title: qsTr("Output Channels")
                                        subtitle: page.viewModel.outputsSubtitle
                                        EQIconButton {
                                            objectName: "removePairButton"
                                            systemImage: "minus"
                                            help: qsTr("Remove a channel pair")
                                            enabled: page.viewModel.canRemoveChannelPair
                                            onClicked: page.viewModel.removeChannelPair()
                                        }
                                        EQIconButton {
                                            objectName: "addPairButton"
                                            systemImage: "plus"
                                            help: qsTr("Add a channel pair")
                                            enabled: page.viewModel.canAddChannelPair
                                            onClicked: page.viewModel.addChannelPair()
                                        }
                                    }
                                    Repeater {
                                        model: page.viewModel.outputs
                                        delegate: RoutingOutputCard {
                                            wires: wireLayer
                                            width: page.viewModel.outputColumnWidth
                                        }
                                    }
                                }
                                Column {
                                    id: monitorsColumn
                                    objectName: "monitorsColumn"
                                    visible: page.viewModel.showsMonitorsColumn
                                    width: page.viewModel.sourceColumnWidth
                                    spacing: 12
                                }
                            }
                            Column {
                                id: monitorsStrip
                                objectName: "monitorsStrip"
                                visible: page.viewModel.showsMonitorsStrip
                                spacing: 12
                            }
                        }
                        // The monitors' header, cards and placeholder live in the column or in
                        // the strip below, whichever the width chooses.
                        Column {
                            id: monitorsBlock
                            parent: page.viewModel.showsMonitorsStrip ? monitorsStrip : monitorsColumn
                            visible: page.viewModel.showMonitors
                            width: page.viewModel.showsMonitorsStrip
                                   ? page.viewModel.monitorsPerRow * (page.viewModel.sourceColumnWidth + 12) - 12
                                   : page.viewModel.sourceColumnWidth
                            spacing: 12
                            ColumnHeader {
                                width: page.viewModel.sourceColumnWidth
                                title: qsTr("Monitors")
                                subtitle: page.viewModel.monitorsSubtitle
                                EQIconButton {
                                    id: addMonitorButton
                                    objectName: "addMonitorButton"
                                    systemImage: "plus"
                                    help: qsTr("Add a monitor output")
                                    Accessible.role: Accessible.ButtonMenu
                                    onClicked: monitorMenu.openBelow(addMonitorButton)
                                }
                            }
                            Flow {
                                width: parent.width
                                spacing: 12
                                Repeater {
                                    model: page.viewModel.monitors
                                    delegate: MonitorCardDelegate {}
                                }
                            }
                            Placeholder {
                                id: monitorPlaceholder
                                objectName: "monitorsPlaceholder"
                                visible: page.viewModel.monitors.count === 0
                                width: page.viewModel.sourceColumnWidth
                                systemImage: "hifispeaker"
                                message: qsTr("Optional: also hear this mix on speakers or headphones.")
                                onClicked: monitorPicker.openAt(monitorPlaceholder)
                            }
                        }
                        PatchWires {
                            id: wireLayer
                            objectName: "wires"
                            anchors.fill: parent
                            z: 10
                            color: Theme.accent
                            links: page.viewModel.links
                        }
                    }
                }
            }

            // Empty state.
            Column {
                visible: !page.viewModel.hasDevice
                Layout.fillWidth: true
                Layout.fillHeight: true
                spacing: 14
                // The empty state carries its own air; a short window keeps the button in view.
                Item { width: 1; height: pageScroll.height < 560 ? 0 : 40 }
                EQEmptyState {
                    width: parent.width
                    systemImage: "rectangle.on.rectangle.angled"
                    title: qsTr("No virtual devices yet")
                    blurb: qsTr("Create one to start wiring sources to output channels and monitors.")
                }
                EQSmallButton {
                    objectName: "emptyCreateButton"
                    anchors.horizontalCenter: parent.horizontalCenter
                    prominent: true
                    systemImage: "plus"
                    text: qsTr("New Virtual Device")
                    onClicked: page.viewModel.createVirtualDevice()
                }
            }
        }
    }

    RoutingPicker {
        id: sourcePicker
        objectName: "sourcePicker"
        choices: page.viewModel.sourceChoices
        function openAt(anchor: Item) {
            parent = anchor
            y = anchor.height + 4
            open()
        }
        onChosen: key => {
            if (key === "select")
                applicationDialog.open()
            else
                page.viewModel.chooseSource(key)
        }
    }
    RoutingPicker {
        id: monitorPicker
        objectName: "monitorPicker"
        width: 200
        heading: qsTr("Add Monitor")
        emptyText: qsTr("No other outputs available")
        choices: page.viewModel.monitorChoices
        function openAt(anchor: Item) {
            parent = anchor
            y = anchor.height + 4
            open()
        }
        onChosen: key => page.viewModel.chooseMonitor(key)
    }
    RoutingAddMenu {
        id: sourceMenu
        objectName: "sourceMenu"
        choices: page.viewModel.sourceChoices
        onChosen: key => {
            if (key === "select")
                applicationDialog.open()
            else
                page.viewModel.chooseSource(key)
        }
    }
    RoutingAddMenu {
        id: monitorMenu
        objectName: "monitorMenu"
        emptyText: qsTr("No other outputs available")
        choices: page.viewModel.monitorChoices
        onChosen: key => page.viewModel.chooseMonitor(key)
    }
    // A monitor's equalizer editor, above the button that opened it; one at a time.
    EQPopup {
        id: monitorEQPopup
        objectName: "monitorEQPopup"
        x: parent ? parent.width - width : 0
        y: parent ? -height - 6 : 0
        margins: 8
        padding: 0
        closePolicy: C.Popup.CloseOnEscape | C.Popup.CloseOnPressOutside
        // The monitor whose editor this was; another's may have taken its place.
        property string shownKey: ""
        onClosed: {
            if (page.viewModel && page.viewModel.editingMonitorEQ === shownKey)
                page.viewModel.editMonitorEQ("")
        }
        background: Rectangle {
            color: Theme.controlBackground
            radius: 8
            border.width: 1 / Screen.devicePixelRatio
            border.color: Theme.hairline
        }
        Loader {
            active: page.viewModel !== null && page.viewModel.monitorEQEditor !== null
            sourceComponent: MonitorEQEditor { viewModel: page.viewModel.monitorEQEditor }
        }
        // The monitor went away (or another device is shown) while its editor was open.
        Connections {
            target: page.viewModel
            function onChanged() {
                if (monitorEQPopup.opened && page.viewModel.editingMonitorEQ === "")
                    monitorEQPopup.close()
            }
        }
    }
    EQFileDialog {
        id: applicationDialog
        title: qsTr("Add Source")
        acceptLabel: qsTr("Add Source")
        // A desktop entry or the program itself: either is heard by the program it runs.
        nameFilters: [qsTr("Applications (*.desktop)"), qsTr("Programs (*)")]
        currentFolder: "file:///usr/share/applications"
        onAccepted: page.viewModel.addApplicationFile(selectedFile)
    }
    EQPopup {
        id: connectPopup
        objectName: "connectPopup"
        x: parent ? parent.width + 6 : 0
        y: parent ? -12 : 0
        width: 190
        padding: 12
        closePolicy: C.Popup.CloseOnEscape | C.Popup.CloseOnPressOutside
        onClosed: page.viewModel.openPort("")
        background: Rectangle {
            color: Theme.controlBackground
            radius: 8
            border.width: 1 / Screen.devicePixelRatio
            border.color: Theme.hairline
        }
        Column {
            spacing: 2
            Text {
                bottomPadding: 4
                text: page.viewModel.connectTitle
                font.family: Theme.fontFamily
                font.pointSize: Theme.points(11)
                font.weight: Font.DemiBold
                color: Theme.secondary
            }
            Repeater {
                model: page.viewModel.connectChoices
                delegate: EQPressButton {
                    id: connectRow
                    required property int channel
                    required property string title
                    required property bool ticked
                    objectName: "connect:" + channel
                    width: 166
                    pressScale: 1
                    Accessible.name: title
                    Accessible.checked: ticked
                    contentItem: Row {
                        spacing: 8
                        EQSymbol {
                            name: connectRow.ticked ? "checkmark.circle.fill" : "circle"
                            pointSize: 13; width: 16; height: 16
                            color: connectRow.ticked ? Theme.accent : Theme.secondary
                        }
                        Text {
                            text: connectRow.title
                            font.family: Theme.fontFamily
                            font.pointSize: Theme.points(12)
                            color: Theme.primary
                        }
                    }
                    onClicked: page.viewModel.toggleConnection(channel)
                }
            }
        }
    }
    EQConfirmDialog {
        id: deleteDialog
        objectName: "deleteDialog"
        title: qsTr("Delete this virtual device?")
        message: page.viewModel.deleteMessage
        confirmText: qsTr("Delete Device")
        destructive: true
        onConfirmed: page.viewModel.deleteShownDevice()
    }
}
