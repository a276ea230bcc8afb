import QtQuick
import QtQuick.Controls as C
import Tavrin.Design

// A value field with a range and an optional default: a monospaced read-out that turns
// into a field on click (prefilled with the value x displayScale, trimmed to 3
// decimals); a commit divides by displayScale and clamps to the range. While the value
// differs from the default a reset button stands before it.
Row {
    id: field
    property string text: ""
    property real value: 0
    property real from: 0
    property real to: 1
    property string label: ""
    property real displayScale: 1
    property real fieldWidth: -1
    property real size: 12
    property color color: Theme.primary
    property string hint: ""
    property var defaultValue: undefined
    property bool editing: false
    readonly property bool modified: Format.fieldModified(value, defaultValue)
    signal commit(real value)
    spacing: 2

    function beginEditing() {
        input.text = Format.fieldDraft(field.value, field.displayScale)
        field.editing = true
        input.forceActiveFocus()
        input.selectAll()
    }
    function endEditing() {
        if (!field.editing)
            return
        field.editing = false
        const v = Format.fieldCommit(input.text, field.displayScale, field.from, field.to)
        if (v !== undefined)
            field.commit(v)
    }

    EQPressButton {
        id: reset
        objectName: "resetButton"
        readonly property bool shown: field.modified && !field.editing
        // Fades out before it leaves the row; it takes no input meanwhile.
        visible: opacity > 0
        enabled: shown
        opacity: shown ? 1 : 0
        Behavior on opacity { enabled: !Theme.reduceMotion; NumberAnimation { duration: Theme.quickMs } }
        pressScale: 0.9
        help: qsTr("Reset to the default")
        Accessible.role: Accessible.Button
        Accessible.name: qsTr("Reset %1 to the default").arg(field.label)
        anchors.verticalCenter: parent.verticalCenter
        onClicked: field.commit(Format.clamped(field.defaultValue, field.from, field.to))
        contentItem: Item {
            implicitWidth: 18
            implicitHeight: 20
            EQSymbol { anchors.centerIn: parent; name: "arrow.counterclockwise"; pointSize: field.size - 2.5; color: Theme.secondary }
        }
    }
    EQPressButton {
        id: readout
        objectName: "valueFieldButton"
        visible: !field.editing
        pressScale: 1
        help: field.hint.length > 0 ? field.hint : qsTr("Click to type an exact value")
        Accessible.role: Accessible.Button
        Accessible.name: field.label
        Accessible.description: field.hint.length > 0 ? field.hint : qsTr("Type an exact value")
        // The shown number, spoken as the read-out's value.
        property string accessibleValue: field.text
        onClicked: field.beginEditing()
        background: Rectangle {
            radius: 5
            color: readout.hovered && field.enabled ? Theme.subtleFill : "transparent"
        }
        contentItem: Item {
            // No id inside a deferred content item: it would be built at once.
            implicitWidth: children[0].width + 12
            implicitHeight: 20
            EQMono {
                anchors.centerIn: parent
                text: field.text
                size: field.size
                color: field.color
                fixedWidth: field.fieldWidth
                align: Text.AlignRight
            }
        }
    }
    C.TextField {
        id: input
        objectName: "valueFieldInput"
        visible: field.editing
        width: (field.fieldWidth >= 0 ? field.fieldWidth : Math.max(40, contentWidth)) + 12
        height: 20
        leftPadding: 6
        rightPadding: 6
        topPadding: 0
        bottomPadding: 0
        horizontalAlignment: Text.AlignRight
        font.family: Theme.monoFamily
        font.pixelSize: Theme.monoSize(field.size)
        color: Theme.primary
        Accessible.name: field.label
        background: Rectangle {
            radius: 5
            color: Theme.textBackground
            // Editing shows plainly: two pixels of accent.
            border.width: 2
            border.color: Theme.accent
        }
        onAccepted: field.endEditing()
        onActiveFocusChanged: if (!activeFocus) field.endEditing()
    }
}
