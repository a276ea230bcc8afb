import QtQuick
import Tavrin.Design
import Tavrin.MenuBar

// One output of the panel's list: check mark, transport symbol, name and, on the active
// row, the bit-perfect seal and the sample rate.
EQPressButton {
    id: row
    required property MenuBarViewModel viewModel
    required property string key
    required property string title
    required property string tip
    required property string accessibleName
    required property string symbol
    required property bool selected
    required property string rateText
    readonly property bool showsRate: selected && (rateText.length > 0 || viewModel.bitPerfect)
    objectName: "deviceRow_" + key
    width: parent ? parent.width : 288
    implicitHeight: 28
    pressScale: 1
    focusRadius: 6
    help: row.tip
    Accessible.role: Accessible.Button
    Accessible.name: accessibleName
    Accessible.selected: selected
    onClicked: viewModel.selectOutput(key)
    contentItem: Item {
        implicitHeight: 28
        MenuBarHoverFill { anchors.fill: parent; hovered: row.hovered }
        Row {
            x: 8
            height: parent.height
            spacing: 8
            MenuBarCheckmark { anchors.verticalCenter: parent.verticalCenter; selected: row.selected }
            Item {
                width: 18
                height: parent.height
                EQSymbol { anchors.centerIn: parent; name: row.symbol; pointSize: 13; width: 13; height: 13; color: row.selected ? Theme.accent : Theme.secondary }
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                width: row.width - 16 - 11 - 18 - 16 - (row.showsRate ? 70 : 0)
                text: row.title
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.family: Theme.fontFamily
                font.pixelSize: 13
                font.weight: row.selected ? Font.DemiBold : Font.Normal
                color: Theme.primary
            }
        }
        Row {
            visible: row.showsRate
            anchors.right: parent.right
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4
            EQSymbol {
                objectName: "bitPerfectSeal"
                visible: row.viewModel.bitPerfect
                anchors.verticalCenter: parent.verticalCenter
                name: "checkmark.seal.fill"
                pointSize: 10
                width: 10
                height: 10
                color: Theme.green
                Accessible.name: qsTr("Bit-perfect")
            }
            Text {
                objectName: "rateText"
                visible: !row.viewModel.rateIsMenu
                anchors.verticalCenter: parent.verticalCenter
                text: row.rateText
                textFormat: Text.PlainText
                font.family: Theme.fontFamily
                font.pixelSize: 11
                font.weight: Font.DemiBold
                color: Theme.secondary
            }
            EQPressButton {
                objectName: "rateMenuButton"
                visible: row.viewModel.rateIsMenu
                anchors.verticalCenter: parent.verticalCenter
                pressScale: 1
                help: row.viewModel.rateHelp
                Accessible.role: Accessible.ButtonMenu
                Accessible.name: row.viewModel.rateAccessible
                onClicked: rateMenu.open()
                contentItem: Text {
                    text: row.rateText
                    textFormat: Text.PlainText
                    font.family: Theme.fontFamily
                    font.pixelSize: 11
                    font.weight: Font.DemiBold
                    color: Theme.secondary
                }
            }
        }
    }
    EQMenu {
        id: rateMenu
        objectName: "rateMenu"
        // Under the rate, at the row's right edge.
        x: row.width - width - 8
        y: row.height + 2
        Repeater {
            model: row.viewModel.rateItems
            delegate: EQMenuItem {
                id: rateItem
                required property var modelData
                objectName: "rateItem_" + rateItem.modelData.rate
                text: rateItem.modelData.title
                checkable: true
                checked: rateItem.modelData.checked
                onTriggered: row.viewModel.chooseSampleRate(rateItem.modelData.rate)
            }
        }
    }
}
