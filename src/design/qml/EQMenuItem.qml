import QtQuick
import QtQuick.Controls as C
import QtQuick.Templates as T
import Tavrin.Design

// An item of `EQMenu`: its title whole, a check mark when checkable, the accent behind
// it while highlighted, and its key (`shortcut`, display text) right-aligned at the far
// edge so the keys of one menu form a column.
T.MenuItem {
    id: item
    // A symbol in the check mark's place while the item is not checked.
    property string systemImage: ""
    property string imageSource: ""
    property string shortcut: ""
    // An action that removes something: its title in the theme's red while not highlighted.
    property bool destructive: false
    // Hover help, shown over the open menu.
    property string help: ""
    // The least room between a title and its key.
    readonly property real shortcutGap: shortcut.length > 0 ? 28 : 0
    implicitWidth: leftPadding + Math.ceil(titleMetrics.advanceWidth) + shortcutGap
                   + Math.ceil(shortcutMetrics.advanceWidth) + rightPadding
    readonly property color labelColor: item.highlighted ? Theme.onAccent
                                        : !item.enabled ? Theme.tertiary
                                        : item.destructive ? Theme.red : Theme.primary
    implicitHeight: 24
    leftPadding: 24
    rightPadding: 14
    font.family: Theme.fontFamily
    font.pointSize: Theme.points(13)
    TextMetrics {
        id: titleMetrics
        font: item.font
        text: item.text
    }
    TextMetrics {
        id: shortcutMetrics
        font: item.font
        text: item.shortcut
    }
    Text {
        objectName: "menuItemShortcut"
        visible: item.shortcut.length > 0
        anchors.right: parent.right
        anchors.rightMargin: item.rightPadding
        anchors.verticalCenter: parent.verticalCenter
        text: item.shortcut
        textFormat: Text.PlainText
        font: item.font
        color: item.highlighted ? Theme.onAccent : item.enabled ? Theme.secondary : Theme.tertiary
    }
    contentItem: Text {
        text: item.text
        textFormat: Text.PlainText
        font: item.font
        color: item.labelColor
        verticalAlignment: Text.AlignVCenter
    }
    indicator: Text {
        visible: item.checked
        x: 8
        anchors.verticalCenter: parent.verticalCenter
        text: "\u2713"
        font.pointSize: Theme.points(12)
        color: item.labelColor
    }
    EQSymbol {
        visible: !item.checked && item.systemImage.length > 0 && item.imageSource.length === 0
        x: 6
        anchors.verticalCenter: parent.verticalCenter
        name: item.systemImage
        pointSize: 12
        color: item.labelColor
    }
    // An image in the symbol's place (an application's own icon).
    Image {
        visible: !item.checked && item.imageSource.length > 0
        x: 6
        anchors.verticalCenter: parent.verticalCenter
        width: 14
        height: 14
        source: item.imageSource
        sourceSize.width: 28
        sourceSize.height: 28
        fillMode: Image.PreserveAspectFit
        asynchronous: true
        smooth: true
    }
    ToolTipArea { text: item.help; hovered: item.hovered; overMenus: true }
    background: Rectangle {
        radius: 4
        color: item.highlighted ? (item.destructive ? Theme.red : Theme.accentFill) : "transparent"
    }
}
