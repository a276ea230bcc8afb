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
    // Hover help for the whole control; none when empty.
    property string help: ""
    signal chosen(var value)
    implicitHeight: 24
    // Each segment is as wide as its label, as the platform's segmented picker sizes
    // them; a wider control shares the extra width out evenly.
    implicitWidth: row.implicitWidth + 4
    radius: 6
    color: Theme.subtleFill
    border.width: 1 / Screen.devicePixelRatio
    border.color: Theme.softHairline
    Accessible.role: Accessible.PageTabList
    HoverHandler { id: hover }
    ToolTipArea { text: control.help; hovered: hover.hovered }
    RowLayout {
        id: row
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
                Layout.minimumWidth: implicitWidth
                Layout.preferredWidth: implicitWidth
                implicitWidth: Math.ceil(boldWidth.advanceWidth) + 20
                // The selected label is semibold: size for that so choosing keeps widths.
                TextMetrics {
                    id: boldWidth
                    text: segment.text
                    font.family: Theme.fontFamily
                    font.pointSize: Theme.points(12)
                    font.weight: Font.DemiBold
                }
                objectName: "segment_" + modelData.label
                hoverEnabled: true
                focusPolicy: Qt.StrongFocus
                text: modelData.label
                Accessible.role: Accessible.PageTab
                Accessible.name: text
                Accessible.checked: selected
                onClicked: control.chosen(modelData.value)
                Keys.onReturnPressed: segment.clicked()
                Keys.onEnterPressed: segment.clicked()
                Keys.onLeftPressed: control.step(-1)
                Keys.onRightPressed: control.step(1)
                // The surface's shadow lies in a margin around the selected pill.
                background: EQSurface {
                    visible: segment.selected
                    kind: EQSurface.Bevel
                    radius: 5
                    x: -margin
                    y: -margin
                    width: segment.width + 2 * margin
                    height: segment.height + 2 * margin
                }
                contentItem: Text {
                    text: segment.text
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    font.family: Theme.fontFamily
                    font.pointSize: Theme.points(12)
                    font.weight: segment.selected ? Font.DemiBold : Font.Normal
                    color: segment.selected ? Theme.primary : Theme.secondary
                    opacity: segment.hovered && !segment.selected ? 0.8 : 1
                }
                EQFocusRing { shown: segment.visualFocus; cornerRadius: 5 }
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
