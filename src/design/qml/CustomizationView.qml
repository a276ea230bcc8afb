import QtQuick
import QtQuick.Layouts
import Tavrin.Design

// The customization page: appearance, the sidebar modules (show, hide, reorder) and the
// colour theme with a live preview. It keeps no state: everything is read from and
// written to the store through its view model.
EQPane {
    id: page
    property CustomizationStore store
    maxWidth: 700
    readonly property CustomizationViewModel viewModel: vm
    CustomizationViewModel { id: vm; store: page.store }

    // Moves a module one row up or down and keeps the keyboard on its handle (the rows
    // are rebuilt when the order changes).
    function moveByKey(index, direction) {
        const to = index + direction
        if (to < 0 || to >= vm.modules.length)
            return
        keyFocusRow = to
        vm.moveModule(index, direction > 0 ? index + 2 : to)
    }
    // The row whose handle takes the keyboard once the rows are rebuilt.
    property int keyFocusRow: -1
    // The row whose switch takes the keyboard back once the rows are rebuilt.
    property int switchFocusRow: -1
    function forgetSwitchFocus() { switchFocusRow = -1 }

    EQPaneTitle {
        title: qsTr("Customize")
        subtitle: qsTr("Show, hide and reorder the modules of the sidebar, choose the appearance and give Tavrin an accent color.")
    }

    // Appearance.
    EQSectionCard {
        radius: 12
        Item {
            width: parent.width
            implicitHeight: appearanceRow.implicitHeight + 22
            RowLayout {
                id: appearanceRow
                x: 16; y: 11
                width: parent.width - 32
                spacing: 12
                EQIconTile { systemImage: "circle.lefthalf.filled"; tint: Theme.indigo; size: 26; glyph: 13; cornerRadius: 7 }
                ColumnLayout {
                    spacing: 1
                    Layout.fillWidth: true
                    Text { text: qsTr("Appearance"); textFormat: Text.PlainText; font.family: Theme.fontFamily; font.pixelSize: Theme.bodySize; font.weight: Font.Medium; color: Theme.primary }
                    Text { Layout.fillWidth: true; text: qsTr("Follow the system, or keep Tavrin always light or dark."); textFormat: Text.PlainText; wrapMode: Text.WordWrap; font.family: Theme.fontFamily; font.pixelSize: 11; color: Theme.secondary }
                }
                EQSegmented {
                    objectName: "appearancePicker"
                    items: [{ value: 0, label: qsTr("Follow System") }, { value: 1, label: qsTr("Light") }, { value: 2, label: qsTr("Dark") }]
                    selection: vm.appearance
                    Accessible.name: qsTr("Appearance")
                    Accessible.description: qsTr("Choose light, dark, or follow the system setting")
                    onChosen: value => vm.appearance = value
                }
            }
        }
    }
    Item { width: 1; height: 24 }

    // Sidebar modules.
    EQGroupLabel {
        text: qsTr("Sidebar modules")
        Text {
            objectName: "moduleCount"
            // The figures in the monospaced face, so the line keeps its width as the count
            // moves (the interface font's digits are proportional).
            readonly property string plainText: qsTr("%1 of %2 shown").arg(vm.shownModuleCount).arg(vm.moduleCount)
            text: qsTr("%1 of %2 shown").arg(monoFigure(vm.shownModuleCount)).arg(monoFigure(vm.moduleCount))
            function monoFigure(n) { return "<font face=\"" + Theme.monoFamily + "\">" + n + "</font>" }
            textFormat: Text.StyledText
            Accessible.role: Accessible.StaticText
            Accessible.name: plainText
            font.family: Theme.fontFamily
            font.pixelSize: 11
            color: Theme.tertiary
        }
        EQPressButton {
            objectName: "resetModules"
            visible: vm.hasModuleCustomization
            pressScale: 1
            Accessible.role: Accessible.Button
            Accessible.name: qsTr("Reset")
            Accessible.description: qsTr("Show all modules in the default order")
            onClicked: vm.resetModules()
            contentItem: Text { text: qsTr("Reset"); font.family: Theme.fontFamily; font.pixelSize: 12; color: Theme.accent }
        }
    }
    EQSectionCard {
        radius: 12
        Item {
            id: moduleList
            objectName: "moduleList"
            width: parent.width
            implicitHeight: 42 * vm.modules.length
            Repeater {
                id: moduleRepeater
                model: vm.modules
                delegate: Item {
                    id: moduleRow
                    required property var modelData
                    required property int index
                    property alias handle: dragHandle
                    Component.onCompleted: {
                        if (index === page.keyFocusRow) {
                            page.keyFocusRow = -1
                            dragHandle.forceActiveFocus(Qt.TabFocusReason)
                        } else if (index === page.switchFocusRow) {
                            page.switchFocusRow = -1
                            moduleSwitch.forceActiveFocus(Qt.TabFocusReason)
                        }
                    }
                    objectName: "moduleRow_" + modelData.id
                    width: moduleList.width
                    height: 42
                    // While its handle is dragged the row follows the pointer over the others.
                    y: index * 42 + (dragHandle.pressed ? dragHandle.offset : 0)
                    z: dragHandle.pressed ? 1 : 0
                    RowLayout {
                        x: 16
                        width: parent.width - 32
                        height: 42
                        spacing: 12
                        EQSymbol {
                            name: "line.3.horizontal"
                            pointSize: 13
                            color: Theme.tertiary
                            Layout.preferredWidth: 16
                            Accessible.ignored: true
                            MouseArea {
                                id: dragHandle
                                objectName: "dragHandle"
                                anchors.fill: parent
                                anchors.margins: -6
                                cursorShape: pressed ? Qt.ClosedHandCursor : Qt.OpenHandCursor
                                // The page scrolls: keep the pointer for the whole drag.
                                preventStealing: true
                                property real startY: 0
                                property real offset: 0
                                onPressed: mouse => { startY = mapToItem(moduleList, mouse.x, mouse.y).y; offset = 0 }
                                onPositionChanged: mouse => offset = mapToItem(moduleList, mouse.x, mouse.y).y - startY
                                onReleased: mouse => {
                                    const rows = Math.round((mapToItem(moduleList, mouse.x, mouse.y).y - startY) / 42)
                                    const target = Math.max(0, Math.min(vm.modules.length, moduleRow.index + rows + (rows > 0 ? 1 : 0)))
                                    offset = 0
                                    if (rows !== 0)
                                        vm.moveModule(moduleRow.index, target)
                                }
                                onCanceled: offset = 0
                                // The keyboard's way: Up and Down move the module by one row.
                                activeFocusOnTab: true
                                Accessible.role: Accessible.Button
                                Accessible.name: qsTr("Move %1").arg(moduleRow.modelData.title)
                                Accessible.description: qsTr("Use the Up and Down arrow keys to reorder")
                                Keys.onUpPressed: page.moveByKey(moduleRow.index, -1)
                                Keys.onDownPressed: page.moveByKey(moduleRow.index, 1)
                                EQFocusRing { shown: dragHandle.activeFocus; cornerRadius: 4 }
                            }
                        }
                        EQIconTile {
                            systemImage: moduleRow.modelData.systemImage
                            tint: Theme.hue(moduleRow.modelData.tint)
                            size: 26; glyph: 13; cornerRadius: 7
                            opacity: moduleRow.modelData.visible ? 1 : 0.55
                            desaturated: !moduleRow.modelData.visible
                        }
                        Text {
                            Layout.fillWidth: true
                            text: moduleRow.modelData.title
                            textFormat: Text.PlainText
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.bodySize
                            font.weight: Font.Medium
                            color: moduleRow.modelData.visible ? Theme.primary : Theme.secondary
                        }
                        EQSwitch {
                            id: moduleSwitch
                            objectName: "moduleSwitch"
                            text: moduleRow.modelData.title
                            checked: moduleRow.modelData.visible
                            // What a screen reader says of the state, beside on or off.
                            property string accessibleValue: checked ? qsTr("Shown") : qsTr("Hidden")
                            Accessible.description: qsTr("Show or hide the %1 module").arg(moduleRow.modelData.title)
                            onToggled: {
                                // The rows are rebuilt under this handler: nothing of
                                // this delegate is reached after the call.
                                const owner = page
                                if (activeFocus)
                                    owner.switchFocusRow = moduleRow.index
                                Qt.callLater(owner.forgetSwitchFocus)
                                vm.setModuleVisible(moduleRow.modelData.id, checked)
                            }
                        }
                    }
                    EQDivider {
                        visible: moduleRow.index < vm.modules.length - 1
                        x: 16
                        width: parent.width - 32
                        anchors.bottom: parent.bottom
                    }
                }
            }
        }
    }
    Text {
        width: parent.width
        leftPadding: 4
        rightPadding: 4
        topPadding: 8
        text: qsTr("Drag to reorder: the sidebar follows your order. Customize and Settings always stay available.")
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        font.family: Theme.fontFamily
        font.pointSize: Theme.points(12)
        color: Theme.secondary
    }
    Item { width: 1; height: 24 }

    ThemingSection { viewModel: vm }
}
