import QtQuick
import QtQuick.Controls as C
import Tavrin.Design

// A compact numeric cell: shows the value (to `decimals` digits) + suffix; a click turns it into a field
// prefilled with "%g" of the value; Return or leaving the field commits the typed number
// unchanged (no clamping: the page validates). Text without a number commits nothing.
Item {
    id: cell
    property real value: 0
    property string label: ""
    property real cellWidth: 60
    property string suffix: ""
    property int alignment: Text.AlignHCenter
    // Digits after the point; -1 for the kit's general number format.
    property int decimals: -1
    // The shown number when the page formats it itself (a sign, a zero of its own).
    property string displayText: ""
    // What the value means; the cell's one tag says it before how to type a value.
    property string help: ""
    readonly property string shownText: (displayText.length > 0 ? displayText : cell.decimals < 0 ? Format.general(cell.value) : Format.fixed(cell.value, cell.decimals)) + cell.suffix
    property bool editing: false
    signal commit(real value)
    implicitWidth: cellWidth + 10
    implicitHeight: 20

    function beginEditing() {
        field.text = Format.general(cell.value)
        cell.editing = true
        field.forceActiveFocus()
        field.selectAll()
    }
    function endEditing() {
        if (!cell.editing)
            return
        cell.editing = false
        const typed = Format.parse(field.text)
        if (typed !== undefined)
            cell.commit(typed)
    }

    EQPressButton {
        id: readout
        objectName: "numCellButton"
        anchors.fill: parent
        visible: !cell.editing
        pressScale: 1
        help: cell.help.length > 0 ? qsTr("%1 Click to type an exact value.").arg(cell.help)
                                   : qsTr("Click to type an exact value")
        Accessible.role: Accessible.Button
        Accessible.name: cell.label
        Accessible.description: qsTr("Type an exact value")
        // The shown number, spoken as the read-out's value.
        property string accessibleValue: cell.shownText
        focusRadius: 4
        onClicked: cell.beginEditing()
        background: Rectangle {
            radius: 4
            color: readout.hovered ? Theme.subtleFill : "transparent"
        }
        contentItem: Text {
            objectName: "numCellText"
            leftPadding: 5
            rightPadding: 5
            text: cell.shownText
            textFormat: Text.PlainText
            font.family: Theme.monoFamily
            font.pixelSize: Theme.monoSize(12)
            color: Theme.primary
            horizontalAlignment: cell.alignment
            verticalAlignment: Text.AlignVCenter
        }
    }
    C.TextField {
        id: field
        objectName: "numCellField"
        anchors.fill: parent
        visible: cell.editing
        leftPadding: 5
        rightPadding: 5
        topPadding: 0
        bottomPadding: 0
        font.family: Theme.monoFamily
        font.pixelSize: Theme.monoSize(12)
        color: Theme.primary
        horizontalAlignment: cell.alignment === Text.AlignHCenter ? Text.AlignHCenter : Text.AlignRight
        Accessible.name: cell.label
        background: Rectangle {
            radius: 4
            color: Theme.textBackground
            // Editing shows plainly: two pixels of accent.
            border.width: 2
            border.color: Theme.accent
        }
        onAccepted: cell.endEditing()
        onActiveFocusChanged: if (!activeFocus) cell.endEditing()
    }
}
