import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Tavrin.Design

// A row of text segments bound to a selection: `items` is a list of {value, label};
// choosing a segment emits `chosen(value)` and does not change `selection` by itself,
// so the owner decides (bind `selection` and set it in `onChosen`).
Rectangle {
    id: control
    property var items: []
    property var selection
    signal chosen(var value)
    implicitHeight: 24
    implicitWidth: 240
    radius: 6
    color: Theme.subtleFill
    border.width: 0.5
    border.color: Theme.softHairline
    Accessible.role: Accessible.PageTabList
    RowLayout {
        anchors.fill: parent
        anchors.margins: 2
        spacing: 2
        Repeater {
            model: control.items
            delegate: T.AbstractButton {
                id: segment
                required property var modelData
                readonly property bool selected: control.selection === modelData.value
                Layout.fillWidth: true
                Layout.fillHeight: true
                hoverEnabled: true
                focusPolicy: Qt.StrongFocus
                text: modelData.label
                Accessible.role: Accessible.PageTab
                Accessible.name: text
                Accessible.checked: selected
                onClicked: control.chosen(modelData.value)
                Keys.onLeftPressed: control.step(-1)
                Keys.onRightPressed: control.step(1)
                background: EQSurface {
                    visible: segment.selected
                    kind: EQSurface.Bevel
                    radius: 5
                }
                contentItem: Text {
                    text: segment.text
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    font.family: Theme.fontFamily
                    font.pixelSize: 12
                    font.weight: segment.selected ? Font.DemiBold : Font.Normal
                    color: segment.selected ? Theme.primary : Theme.secondary
                    opacity: segment.hovered && !segment.selected ? 0.8 : 1
                }
            }
        }
    }
    function step(direction) {
        for (let i = 0; i < items.length; ++i)
            if (items[i].value === selection) {
                const next = i + direction
                if (next >= 0 && next < items.length)
                    chosen(items[next].value)
                return
            }
    }
}
