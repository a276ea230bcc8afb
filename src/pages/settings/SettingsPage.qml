import QtQuick
import QtQuick.Templates as T
import Tavrin.Design
import Tavrin.Pages.Settings

// The settings: five tabs. Embedded in the main window the chooser is a segmented
// control above the tab; in the settings window it is a row of symbol tabs. Layout only;
// the view model decides every value, sentence and command.
Item {
    id: page
    required property SettingsViewModel viewModel
    property bool embedded: true

    Rectangle { anchors.fill: parent; color: Theme.textBackground }

    Item {
        id: chooser
        objectName: "settingsChooser"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        height: page.embedded ? segmented.implicitHeight + 18 : tabRow.implicitHeight + 16
        EQSegmented {
            id: segmented
            objectName: "settingsSegments"
            visible: page.embedded
            y: 18
            x: Math.max(36, (parent.width - width) / 2)
            width: Math.min(560, parent.width - 72)
            Accessible.name: qsTr("Settings section")
            items: page.viewModel.tabItems
            selection: page.viewModel.tab
            onChosen: function(value) { page.viewModel.tab = value }
        }
        Row {
            id: tabRow
            visible: !page.embedded
            anchors.horizontalCenter: parent.horizontalCenter
            y: 8
            spacing: 4
            Accessible.role: Accessible.PageTabList
            Repeater {
                model: page.viewModel.tabTitles
                delegate: T.AbstractButton {
                    id: tabButton
                    required property int index
                    required property string modelData
                    readonly property bool selected: page.viewModel.tab === index
                    objectName: "settingsTab" + index
                    text: modelData
                    focusPolicy: Qt.StrongFocus
                    hoverEnabled: true
                    implicitWidth: Math.max(64, implicitContentWidth + 16)
                    implicitHeight: 50
                    Accessible.role: Accessible.PageTab
                    Accessible.name: text
                    Accessible.checked: selected
                    onClicked: page.viewModel.tab = index
                    Keys.onReturnPressed: tabButton.clicked()
                    Keys.onEnterPressed: tabButton.clicked()
                    Keys.onLeftPressed: page.viewModel.tab = Math.max(0, page.viewModel.tab - 1)
                    Keys.onRightPressed: page.viewModel.tab = Math.min(page.viewModel.tabTitles.length - 1, page.viewModel.tab + 1)
                    background: Rectangle {
                        radius: 7
                        color: tabButton.selected ? Theme.subtleFill : tabButton.hovered ? Theme.faintFill : "transparent"
                    }
                    contentItem: Column {
                        spacing: 3
                        topPadding: 6
                        EQSymbol {
                            anchors.horizontalCenter: parent.horizontalCenter
                            name: page.viewModel.tabSymbols[tabButton.index]
                            pointSize: 17
                            color: tabButton.selected ? Theme.accent : Theme.secondary
                        }
                        Text {
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: tabButton.text
                            textFormat: Text.PlainText
                            font.family: Theme.fontFamily
                            font.pointSize: Theme.points(11)
                            color: tabButton.selected ? Theme.accent : Theme.primary
                        }
                    }
                    EQFocusRing { shown: tabButton.visualFocus; cornerRadius: 7 }
                }
            }
        }
        Rectangle {
            visible: !page.embedded
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            color: Theme.separator
        }
    }

    Loader {
        id: content
        objectName: "settingsContent"
        anchors.top: chooser.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        // A tab scrolls under the tab bar, never over it, whatever frame the tab uses.
        clip: true
        sourceComponent: [generalTab, shortcutsTab, driverTab, updatesTab, helpTab][page.viewModel.tab]
    }
    Component { id: generalTab; GeneralTab { viewModel: page.viewModel } }
    Component { id: shortcutsTab; ShortcutsTab { viewModel: page.viewModel } }
    Component { id: driverTab; DriverTab { viewModel: page.viewModel } }
    Component { id: updatesTab; UpdatesTab { viewModel: page.viewModel } }
    Component { id: helpTab; HelpTab { viewModel: page.viewModel } }
}
