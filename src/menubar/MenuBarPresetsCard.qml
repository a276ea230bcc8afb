import QtQuick
import Tavrin.Design
import Tavrin.MenuBar

// The saved presets: one click applies one; the active one is checked, and marked while
// the settings differ from it.
MenuBarCard {
    id: card
    required property MenuBarViewModel viewModel
    objectName: "presetsCard"
    height: column.implicitHeight
    Column {
        id: column
        width: parent.width
        MenuBarSectionHeader { width: parent.width; caption: qsTr("PRESETS"); shortcut: card.viewModel.presetsHint }
        Column {
            x: 4
            width: parent.width - 8
            spacing: 1
            bottomPadding: 4
            topPadding: 0
            Repeater {
                model: card.viewModel.presets
                delegate: MenuBarPresetRow { viewModel: card.viewModel }
            }
            MenuBarShowAllRow {
                objectName: "presetsShowAll"
                visible: card.viewModel.presetsShowAll
                width: parent.width
                expanded: card.viewModel.presetsExpanded
                collapsedTitle: card.viewModel.presetsShowAllTitle
                onClicked: card.viewModel.toggleExpanded("presets")
            }
        }
    }
}
