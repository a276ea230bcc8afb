import QtQuick
import QtQuick.Templates as T
import Tavrin.Design

// A small bordered push button with an optional symbol; `large` is the size of a
// window's main actions (the first-run screens' footers). Stretched wider than its
// label, the label stays centred.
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
    property bool large: false
    // The ring shows whenever it has focus, however that came (a dialog's first button).
    property bool focusMarked: false
    // Return presses it; in a dialog Return belongs to the default button instead.
    property bool returnClicks: true
    // A prominent button in another colour than the accent (a destructive red) is filled
    // with it, its label in white or black, whichever reads on it.
    readonly property bool tinted: prominent && !Qt.colorEqual(tint, Theme.accent)
    readonly property color labelColor: prominent ? (tinted ? Theme.labelOn(tint) : Theme.onAccent)
                                      : destructive ? Theme.readable(Theme.red)
                                      : borderless ? Theme.secondary : Theme.primary
    hoverEnabled: true
    padding: large ? 6 : 4
    leftPadding: large ? 14 : 9
    rightPadding: large ? 14 : 9
    font.family: Theme.fontFamily
    font.pointSize: Theme.points(large ? 13 : 12)
    implicitWidth: contentItem.implicitWidth + leftPadding + rightPadding
    implicitHeight: Math.max(large ? 30 : 22, contentItem.implicitHeight + topPadding + bottomPadding)
    opacity: enabled ? (down ? 0.75 : 1) : 0.45
    // Hover: the frame brightens (darkens in the light), a borderless one gets a wash.
    Rectangle {
        objectName: "hoverWash"
        anchors.fill: parent
        radius: 6
        z: -0.5
        visible: control.hovered && control.enabled && !control.down
        color: control.prominent ? Qt.rgba(1, 1, 1, 0.12) : Theme.subtleFill
        Accessible.ignored: true
    }
    Accessible.name: text
    // No ids inside: the content item is a deferred property.
    contentItem: Item {
        implicitWidth: children[0].implicitWidth
        implicitHeight: children[0].implicitHeight
        Row {
            anchors.centerIn: parent
            spacing: 5
            EQSymbol {
                visible: control.systemImage.length > 0
                name: control.systemImage
                pointSize: 12
                color: control.labelColor
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                objectName: "smallButtonLabel"
                text: control.text
                textFormat: Text.PlainText
                font: control.font
                color: control.labelColor
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }
    // The surface draws its shadow in a margin around its shape: the shape itself is
    // the button's size.
    background: EQSurface {
        visible: !control.borderless
        kind: control.prominent ? EQSurface.AccentBevel : EQSurface.Bevel
        tint: control.tinted ? control.tint : "transparent"
        radius: 6
        x: -margin
        y: -margin
        width: control.width + 2 * margin
        height: control.height + 2 * margin
    }
    // Return and Enter press a focused button as Space does.
    Keys.onReturnPressed: event => control.pressByKey(event)
    Keys.onEnterPressed: event => control.pressByKey(event)
    function pressByKey(event) {
        if (returnClicks)
            clicked()
        else
            event.accepted = false
    }
    EQFocusRing { shown: control.visualFocus || (control.focusMarked && control.activeFocus); always: control.focusMarked; cornerRadius: 6 }
    ToolTipArea { text: control.help; hovered: control.hovered }
}
