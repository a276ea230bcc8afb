import QtQuick
import Tavrin.Design

// One row of the switch card: symbol, title over subtitle, the hotkey's hint and the
// switch. A click anywhere on the row flips it.
Item {
    id: row
    property string systemImage: ""
    property real symbolSize: 13
    property color onTint: Theme.accent
    property string title: ""
    property bool titleBold: false
    property string subtitle: ""
    property bool wraps: true
    property string shortcut: ""
    property string help: ""
    property bool checked: false
    property real verticalInset: 8
    readonly property alias control: toggle
    signal toggled(bool on)
    implicitHeight: Math.max(texts.implicitHeight, 18) + 2 * verticalInset
    opacity: enabled ? 1 : 0.5
    HoverHandler { id: hover }
    TapHandler { onTapped: row.toggled(!row.checked) }
    ToolTipArea { text: row.help; hovered: hover.hovered }
    Item {
        id: symbolColumn
        x: 12
        width: 17
        height: parent.height
        EQSymbol {
            anchors.centerIn: parent
            name: row.systemImage
            pointSize: row.symbolSize
            width: row.symbolSize
            height: row.symbolSize
            color: row.checked ? row.onTint : Theme.secondary
        }
    }
    Column {
        id: texts
        x: 39
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width - x - 12 - toggle.width - 8 - (hint.visible ? hint.implicitWidth + 8 : 0)
        spacing: 1
        Text {
            width: parent.width
            text: row.title
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.family: Theme.fontFamily
            font.pixelSize: Theme.bodySize
            font.weight: row.titleBold ? Font.Bold : Font.DemiBold
            color: Theme.primary
        }
        Text {
            objectName: "subtitle"
            width: parent.width
            text: row.subtitle
            textFormat: Text.PlainText
            wrapMode: row.wraps ? Text.WordWrap : Text.NoWrap
            elide: row.wraps ? Text.ElideNone : Text.ElideRight
            font.family: Theme.fontFamily
            font.pixelSize: Theme.subheadlineSize
            color: Theme.secondary
        }
    }
    MenuBarShortcutHint {
        id: hint
        anchors.right: toggle.left
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        text: row.shortcut
        visible: row.shortcut.length > 0
    }
    EQSwitch {
        id: toggle
        objectName: "rowSwitch"
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        text: row.title
        help: row.help
        checked: row.checked
        enabled: row.enabled
        tint: row.onTint
        onToggled: {
            row.toggled(checked)
            // The click flipped the switch; the owner, which may refuse, decides its state.
            toggle.checked = Qt.binding(() => row.checked)
        }
    }
}
