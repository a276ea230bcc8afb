import QtQuick
import QtQuick.Templates as T
import Tavrin.Design

// A small bordered push button with an optional symbol.
T.Button {
    id: control
    property string systemImage: ""
    property string help: ""
    property bool prominent: false
    // A destructive action: its title and symbol in red.
    property bool destructive: false
    // No frame: a quiet action drawn as its title alone, in the secondary colour.
    property bool borderless: false
    property color tint: Theme.accent
    hoverEnabled: true
    padding: 4
    leftPadding: 9
    rightPadding: 9
    font.family: Theme.fontFamily
    font.pointSize: Theme.points(12)
    implicitWidth: contentItem.implicitWidth + leftPadding + rightPadding
    implicitHeight: Math.max(22, contentItem.implicitHeight + topPadding + bottomPadding)
    opacity: enabled ? (down ? 0.75 : 1) : 0.45
    Accessible.name: text
    contentItem: Row {
        spacing: 5
        EQSymbol {
            visible: control.systemImage.length > 0
            name: control.systemImage
            pointSize: 12
            color: control.prominent ? Theme.onAccent : control.destructive ? Theme.red
                 : control.borderless ? Theme.secondary : Theme.primary
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            objectName: "smallButtonLabel"
            text: control.text
            textFormat: Text.PlainText
            font: control.font
            color: control.prominent ? Theme.onAccent : control.destructive ? Theme.red
                 : control.borderless ? Theme.secondary : Theme.primary
            anchors.verticalCenter: parent.verticalCenter
        }
    }
    // The surface draws its shadow in a margin around its shape: the shape itself is
    // the button's size.
    background: EQSurface {
        visible: !control.borderless
        kind: control.prominent ? EQSurface.AccentBevel : EQSurface.Bevel
        radius: 6
        x: -margin
        y: -margin
        width: control.width + 2 * margin
        height: control.height + 2 * margin
    }
    EQFocusRing { shown: control.visualFocus; cornerRadius: 6 }
    ToolTipArea { text: control.help; hovered: control.hovered }
}
