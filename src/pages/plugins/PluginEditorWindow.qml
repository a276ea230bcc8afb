import QtQuick
import QtQuick.Controls as C
import QtQuick.Window
import Tavrin.Design
import Tavrin.Pages.Plugins

// A plug-in's editor in a window of its own: the plug-in's own window (a native child
// window laid over this one), else one row per control port (a slider, a switch, a
// picker, or a read-out for what the plug-in reports), or a sentence when there is
// nothing to edit.
Window {
    id: window
    required property PluginEditorModel editor
    width: 460
    height: Math.min(560, Math.max(240, (window.editor.hasParameters ? list.contentHeight + 32 + note.height : 200)))
    color: Theme.windowBackground
    onVisibleChanged: window.editor.setFollowing(window.visible && !window.editor.ownWindowShown)

    // The plug-in's own window is not shown: say so above what stands in for it.
    Text {
        id: note
        objectName: "ownWindowNote"
        visible: text.length > 0
        height: visible ? implicitHeight + 8 : 0
        x: 16
        y: 12
        width: parent.width - 32
        text: window.editor.ownWindowNote
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        font.family: Theme.fontFamily
        font.pixelSize: 11
        color: Theme.secondary
    }
    Text {
        objectName: "placeholder"
        visible: !window.editor.hasParameters && !window.editor.ownWindowShown
        anchors.centerIn: parent
        width: parent.width - 32
        text: window.editor.placeholderText
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        horizontalAlignment: Text.AlignHCenter
        font.family: Theme.fontFamily
        font.pixelSize: 13
        color: Theme.secondary
    }
    ListView {
        id: list
        objectName: "parameters"
        visible: window.editor.hasParameters && !window.editor.ownWindowShown
        anchors.fill: parent
        anchors.margins: 16
        anchors.topMargin: 16 + note.height
        clip: true
        spacing: 4
        model: window.editor
        boundsBehavior: Flickable.StopAtBounds
        C.ScrollBar.vertical: EQScrollBar {}
        delegate: Item {
            id: parameter
            required property int index
            required property string symbol
            required property string name
            required property string kind
            required property double minimum
            required property double maximum
            required property double step
            required property double value
            required property string valueText
            required property var choices
            required property int choiceIndex
            objectName: "parameter_" + symbol
            width: ListView.view.width
            height: 36
            Text {
                id: label
                anchors.verticalCenter: parent.verticalCenter
                width: 130
                text: parameter.name
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.family: Theme.fontFamily
                font.pixelSize: 12
                font.weight: Font.Medium
                color: Theme.primary
            }
            Item {
                anchors.left: label.right
                anchors.leftMargin: 10
                anchors.right: readout.left
                anchors.rightMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                height: 22
                EQSlider {
                    id: slider
                    objectName: "slider"
                    visible: parameter.kind === "slider"
                    anchors.fill: parent
                    from: parameter.minimum
                    to: parameter.maximum
                    stepSize: parameter.step
                    snap: parameter.step > 0
                    value: parameter.value
                    valueText: parameter.valueText
                    Accessible.name: parameter.name
                    onMoved: v => window.editor.setValue(parameter.index, v)
                }
                EQSwitch {
                    objectName: "toggle"
                    visible: parameter.kind === "toggle"
                    anchors.verticalCenter: parent.verticalCenter
                    text: parameter.name
                    checked: parameter.value > parameter.minimum
                    onToggled: window.editor.setValue(parameter.index, checked ? parameter.maximum : parameter.minimum)
                }
                EQSegmented {
                    objectName: "choice"
                    visible: parameter.kind === "choice"
                    anchors.verticalCenter: parent.verticalCenter
                    items: parameter.choices
                    selection: parameter.choiceIndex
                    onChosen: value => window.editor.choose(parameter.index, value)
                }
                Rectangle {
                    objectName: "meter"
                    visible: parameter.kind === "meter"
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width
                    height: 4
                    radius: 2
                    color: Theme.subtleFill
                    Accessible.role: Accessible.ProgressBar
                    Accessible.name: parameter.name
                    Rectangle {
                        height: parent.height
                        radius: 2
                        color: Theme.teal
                        width: parent.width * Math.max(0, Math.min(1, (parameter.value - parameter.minimum)
                                                                      / Math.max(1e-9, parameter.maximum - parameter.minimum)))
                    }
                }
            }
            // A switch and a picker show their value themselves.
            Text {
                id: readout
                objectName: "valueText"
                visible: parameter.kind === "slider" || parameter.kind === "meter"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                width: 80
                horizontalAlignment: Text.AlignRight
                text: parameter.valueText
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.family: Theme.fontFamily
                font.pixelSize: 12
                color: Theme.secondary
            }
        }
    }
}
