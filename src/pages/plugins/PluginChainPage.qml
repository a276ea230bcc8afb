import QtQuick
import QtQuick.Layouts
import QtQml
import Tavrin.Design
import Tavrin.Pages.Plugins

// The plug-in chain: the chain switch, the signal path, one row per hosted plug-in with
// its controls, the add menu and the confirmations. Layout only; the view model decides
// every value, sentence and move.
EQPane {
    id: page
    required property PluginChainViewModel viewModel

    Component.onCompleted: page.viewModel.refresh()

    // The add menu's button, compact in the card header and prominent in the empty state.
    component AddButton: EQSmallButton {
        id: addButton
        text: qsTr("Add Plugin…")
        systemImage: "plus"
        enabled: page.viewModel.canAdd
        help: page.viewModel.addHelp
        Accessible.description: page.viewModel.addHelp
        onClicked: addMenu.popup(addButton, 0, addButton.height + 4)
    }

    EQPaneTitle {
        width: parent.width
        title: qsTr("Plugins")
        subtitle: qsTr("%1, hosted after the EQ.").arg(PlatformWords.pluginsTitle)
    }
    EQSectionCard {
        objectName: "chainCard"
        width: parent.width
        radius: 12
        EQCardHeader {
            systemImage: "powerplug"
            tint: Theme.teal
            title: qsTr("%1 Effects").arg(PlatformWords.pluginFormat)
            subtitle: qsTr("Chain %1 after the EQ").arg(PlatformWords.plugins)
            Row {
                spacing: 10
                AddButton {
                    objectName: "addPluginCompact"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: page.viewModel.hasUnits
                }
                EQSwitch {
                    objectName: "chainSwitch"
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("Plugin chain")
                    help: qsTr("Turn the plugin chain on or off")
                    checked: page.viewModel.isEnabled
                    onToggled: page.viewModel.isEnabled = checked
                }
            }
        }
        // Where the plug-ins sit in the signal path.
        Rectangle {
            width: parent.width
            height: strip.implicitHeight + 22
            color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.04)
            Accessible.role: Accessible.Grouping
            Accessible.name: qsTr("Signal path")
            Row {
                id: strip
                x: 16
                anchors.verticalCenter: parent.verticalCenter
                spacing: 7
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("Signal path")
                    textFormat: Text.PlainText
                    font.family: Theme.fontFamily
                    font.pixelSize: 11
                    font.weight: Font.DemiBold
                    color: Theme.secondary
                }
                Repeater {
                    model: [qsTr("EQ"), qsTr("Plugins"), qsTr("Output")]
                    delegate: Row {
                        id: stage
                        required property string modelData
                        required property int index
                        readonly property bool highlighted: index === 1
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 7
                        EQSymbol {
                            visible: stage.index > 0
                            anchors.verticalCenter: parent.verticalCenter
                            name: "arrow.right"
                            pointSize: 9
                            color: Theme.tertiary
                            Accessible.ignored: true
                        }
                        Rectangle {
                            anchors.verticalCenter: parent.verticalCenter
                            width: pill.implicitWidth + 14
                            height: pill.implicitHeight + 4
                            radius: height / 2
                            color: stage.highlighted ? Qt.rgba(Theme.teal.r, Theme.teal.g, Theme.teal.b, 0.16)
                                                     : Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.06)
                            Text {
                                id: pill
                                anchors.centerIn: parent
                                text: stage.modelData
                                textFormat: Text.PlainText
                                font.family: Theme.fontFamily
                                font.pixelSize: 11
                                font.weight: stage.highlighted ? Font.DemiBold : Font.Normal
                                color: stage.highlighted ? Theme.primary : Theme.secondary
                            }
                        }
                    }
                }
            }
        }
        EQDivider { width: parent.width }
        Column {
            objectName: "emptyState"
            width: parent.width
            visible: !page.viewModel.hasUnits
            spacing: 2
            EQEmptyState {
                systemImage: "powerplug"
                title: qsTr("No plugins yet")
                blurb: qsTr("Add an %1 to start your chain. Plugins process in order, after the EQ.").arg(PlatformWords.plugin)
            }
            AddButton {
                objectName: "addPluginProminent"
                anchors.horizontalCenter: parent.horizontalCenter
                prominent: true
                font.pointSize: Theme.points(13)
                padding: 6
                leftPadding: 14
                rightPadding: 14
            }
            Item { width: 1; height: 22 }
        }
        ListView {
            id: list
            objectName: "pluginRows"
            width: parent.width
            height: contentHeight
            visible: page.viewModel.hasUnits
            interactive: false
            // The rows hold their own controls: a current row would take the keyboard
            // focus from them whenever a plug-in is removed or moved.
            currentIndex: -1
            model: page.viewModel.rows
            Accessible.role: Accessible.List
            Accessible.name: qsTr("Plugins")
            delegate: PluginChainRow {
                width: list.width
                viewModel: page.viewModel
                chainList: list
            }
        }
    }
    Item { width: 1; height: 14 }
    Row {
        width: parent.width
        spacing: 6
        EQSymbol {
            id: noteSymbol
            name: page.viewModel.noteSymbol
            pointSize: 12
            color: Theme.secondary
        }
        Text {
            objectName: "note"
            width: parent.width - noteSymbol.width - parent.spacing
            text: page.viewModel.noteText
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font.family: Theme.fontFamily
            font.pointSize: Theme.points(12)
            color: Theme.secondary
        }
    }

    EQMenu {
        id: addMenu
        objectName: "addMenu"
        Instantiator {
            model: page.viewModel.componentGroups
            delegate: EQMenu {
                id: group
                required property var modelData
                title: group.modelData.manufacturer
                Instantiator {
                    model: group.modelData.components
                    delegate: EQMenuItem {
                        required property var modelData
                        text: modelData.name
                        onTriggered: page.viewModel.addComponent(modelData.index)
                    }
                    onObjectAdded: (index, object) => group.insertItem(index, object)
                    onObjectRemoved: (index, object) => group.removeItem(object)
                }
            }
            onObjectAdded: (index, object) => addMenu.insertMenu(index, object)
            onObjectRemoved: (index, object) => addMenu.removeMenu(object)
        }
        EQMenuItem {
            objectName: "emptyMenuItem"
            text: page.viewModel.emptyMenuText
            enabled: false
            visible: page.viewModel.componentGroups.length === 0
            height: visible ? implicitHeight : 0
        }
        EQMenuSeparator {}
        EQMenuItem {
            objectName: "installItem"
            text: qsTr("Install Plugin File…")
            onTriggered: picker.active = true
        }
    }
    // The file picker is made only when asked for: a bundle is a folder.
    Loader {
        id: picker
        active: false
        sourceComponent: PluginBundlePicker {
            onPicked: url => { picker.active = false; page.viewModel.install(url) }
            onDismissed: picker.active = false
        }
    }

    PluginChainConfirm {
        objectName: "removalConfirm"
        shown: page.viewModel.isRemovalPending
        title: page.viewModel.removalTitle
        message: qsTr("The plugin’s settings in this chain are discarded. You can’t undo this action.")
        confirmText: qsTr("Remove Plugin")
        destructive: true
        onConfirmed: page.viewModel.confirmRemoval()
        onCancelled: page.viewModel.cancelRemoval()
    }
    PluginChainConfirm {
        objectName: "replaceConfirm"
        shown: page.viewModel.isReplacePending
        title: page.viewModel.replaceTitle
        message: qsTr("A plugin with this name is already installed for your user account. It will be replaced with the file you picked.")
        confirmText: qsTr("Replace Plugin")
        destructive: true
        onConfirmed: page.viewModel.confirmReplace()
        onCancelled: page.viewModel.cancelReplace()
    }
    PluginChainConfirm {
        objectName: "installAlert"
        shown: page.viewModel.isAlertShown
        title: page.viewModel.alertTitle
        message: page.viewModel.alertMessage
        confirmText: qsTr("OK")
        showsCancel: false
        onConfirmed: page.viewModel.dismissAlert()
        onCancelled: page.viewModel.dismissAlert()
    }
}
