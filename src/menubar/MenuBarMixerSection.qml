import QtQuick
import Tavrin.Design
import Tavrin.MenuBar

// The app mixer: why per-app capture cannot run (when it cannot), then the list card of
// the applications, short while collapsed.
Column {
    id: section
    required property MenuBarViewModel viewModel
    objectName: "mixerSection"
    spacing: 0
    MenuBarSectionHeader { width: parent.width; caption: qsTr("APP MIXER") }
    Item {
        objectName: "mixerStatus"
        visible: section.viewModel.mixerStatusTitle.length > 0
        width: parent.width
        height: visible ? status.implicitHeight + 8 : 0
        Accessible.role: Accessible.StaticText
        Accessible.name: section.viewModel.mixerStatusTitle + ". " + section.viewModel.mixerStatusDetail
        Item {
            x: 12
            width: 16
            height: 14
            EQSymbol {
                anchors.centerIn: parent
                name: section.viewModel.mixerStatusSymbol
                pointSize: 12
                width: 12
                height: 12
                color: section.viewModel.mixerStatusIsProblem ? Theme.warning : Theme.secondary
            }
        }
        Column {
            id: status
            x: 36
            width: parent.width - 48
            spacing: 3
            Text {
                width: parent.width
                text: section.viewModel.mixerStatusTitle
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                font.family: Theme.fontFamily
                font.pixelSize: 12
                font.weight: Font.Medium
                color: Theme.primary
            }
            Text {
                width: parent.width
                visible: text.length > 0
                text: section.viewModel.mixerStatusDetail
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                font.family: Theme.fontFamily
                font.pixelSize: 11
                color: Theme.secondary
            }
        }
    }
    MenuBarCard {
        width: parent.width
        height: list.implicitHeight + 8
        Column {
            id: list
            x: 4
            y: 4
            width: parent.width - 8
            spacing: 1
            Text {
                objectName: "appsEmpty"
                visible: section.viewModel.appsEmpty
                width: parent.width
                height: 28
                leftPadding: 8
                verticalAlignment: Text.AlignVCenter
                text: qsTr("Nothing is playing")
                textFormat: Text.PlainText
                font.family: Theme.fontFamily
                font.pixelSize: 12
                color: Theme.secondary
            }
            Repeater {
                model: section.viewModel.apps
                delegate: MenuBarAppRow {
                    viewModel: section.viewModel
                    // Refused capture leaves nothing for a row's controls to act on.
                    enabled: !section.viewModel.mixerCaptureRefused
                    opacity: enabled ? 1 : 0.5
                }
            }
            MenuBarShowAllRow {
                objectName: "appsShowAll"
                visible: section.viewModel.appsShowAll
                width: parent.width
                expanded: section.viewModel.appsExpanded
                collapsedTitle: section.viewModel.appsShowAllTitle
                onClicked: section.viewModel.toggleExpanded("apps")
            }
        }
    }
}
