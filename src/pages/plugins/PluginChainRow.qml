import QtQuick
import QtQuick.Layouts
import Tavrin.Design
import Tavrin.Pages.Plugins

// One hosted plug-in: drag handle, tile, name and status, and its controls. The row
// is dragged by pressing anywhere outside its controls; Alt+Up and Alt+Down move the
// focused row one place.
FocusScope {
    id: row
    required property PluginChainViewModel viewModel
    required property ListView chainList
    required property int index
    required property string name
    required property string initial
    required property string subtitle
    required property bool isTrouble
    required property string troubleTitle
    required property string troubleText
    required property string retryHelp
    required property string retryAccessibleName
    required property bool isBypassed
    required property string bypassHelp
    required property string bypassAccessibleName
    required property bool showsLatency
    required property string latencyText
    required property string latencyHelp
    required property string latencyAccessibleName
    required property bool canOpenEditor
    required property string editorAccessibleName
    required property string removeAccessibleName
    required property bool isDragged
    required property bool isLast
    required property real mix
    required property string mixText
    required property string mixAccessibleName

    objectName: "pluginRow" + index
    implicitHeight: content.implicitHeight + 18
    opacity: isDragged ? 0.45 : 1
    activeFocusOnTab: true
    Accessible.role: Accessible.ListItem
    Accessible.name: name
    Accessible.description: isTrouble ? troubleTitle : subtitle

    // The list moves this same row: it keeps the focus.
    function moveBy(step) {
        row.viewModel.moveBy(row.index, step)
        row.forceActiveFocus()
    }
    Keys.onPressed: event => {
        if (!(event.modifiers & (Qt.AltModifier | Qt.ControlModifier)))
            return
        if (event.key === Qt.Key_Up) { row.moveBy(-1); event.accepted = true }
        else if (event.key === Qt.Key_Down) { row.moveBy(1); event.accepted = true }
    }

    Rectangle {
        anchors.fill: parent
        color: "transparent"
        border.width: row.activeFocus ? 2 : 0
        border.color: Theme.focusRing
        radius: 6
    }
    // The whole row takes the pointer: a press that moves far enough drags the unit, and
    // every row the pointer enters takes it.
    MouseArea {
        id: dragArea
        objectName: "dragArea"
        anchors.fill: parent
        property point start
        property bool dragging: false
        // Qt 6.8 describes the style hints as a plain object: read untyped.
        function dragDistance(hints) { return hints.startDragDistance }
        // The page's scroll view must not take a reordering drag for a scroll.
        preventStealing: true
        cursorShape: dragging ? Qt.ClosedHandCursor : Qt.ArrowCursor
        onPressed: mouse => { start = Qt.point(mouse.x, mouse.y); dragging = false; row.forceActiveFocus() }
        onPositionChanged: mouse => {
            if (!dragging) {
                if (Math.abs(mouse.y - start.y) < dragArea.dragDistance(Qt.styleHints))
                    return
                dragging = true
                row.viewModel.beginDrag(row.index)
            }
            const at = dragArea.mapToItem(row.chainList.contentItem, mouse.x, mouse.y)
            const target = row.chainList.indexAt(at.x, at.y)
            if (target >= 0 && target !== row.index)
                row.viewModel.dragEnter(target)
        }
        onReleased: { if (dragging) row.viewModel.endDrag(); dragging = false }
        onCanceled: { if (dragging) row.viewModel.endDrag(); dragging = false }
    }

    RowLayout {
        id: content
        x: 16
        width: parent.width - 32
        anchors.verticalCenter: parent.verticalCenter
        spacing: 12
        EQSymbol {
            Layout.preferredWidth: 16
            name: "line.3.horizontal"
            pointSize: 13
            color: Theme.tertiary
            Accessible.ignored: true
        }
        EQIconTile {
            visible: row.isTrouble
            systemImage: "exclamationmark.triangle.fill"
            tint: Theme.red
            size: 30
            glyph: 14
            cornerRadius: 8
        }
        Rectangle {
            visible: !row.isTrouble
            implicitWidth: 30
            implicitHeight: 30
            radius: 8
            color: Qt.rgba(Theme.teal.r, Theme.teal.g, Theme.teal.b, 0.15)
            Accessible.ignored: true
            Text {
                anchors.centerIn: parent
                text: row.initial
                textFormat: Text.PlainText
                font.family: Theme.fontFamily
                font.pixelSize: 14
                font.weight: Font.DemiBold
                color: Theme.teal
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.minimumWidth: 40
            spacing: 2
            RowLayout {
                Layout.fillWidth: true
                spacing: 6
                Text {
                    id: nameText
                    objectName: "unitName"
                    // As wide as the name while there is room, narrower (elided) when not.
                    Layout.preferredWidth: Math.ceil(nameMetrics.advanceWidth) + 1
                    Layout.minimumWidth: 24
                    text: row.name
                    textFormat: Text.PlainText
                    elide: Text.ElideMiddle
                    font.family: Theme.fontFamily
                    font.pixelSize: 13
                    font.weight: Font.Medium
                    font.strikeout: !row.isTrouble && row.isBypassed
                    color: !row.isTrouble && row.isBypassed ? Theme.secondary : Theme.primary
                    TextMetrics { id: nameMetrics; font: nameText.font; text: row.name }
                    HoverHandler { id: nameHover }
                    ToolTipArea { text: nameText.truncated ? row.name : ""; hovered: nameHover.hovered }
                }
                EQBadge {
                    objectName: "latencyBadge"
                    visible: row.showsLatency
                    text: row.latencyText
                    tint: Theme.orange
                    help: row.latencyHelp
                    Accessible.name: row.latencyAccessibleName
                }
                Item { Layout.fillWidth: true }
            }
            Row {
                visible: row.isTrouble
                spacing: 4
                EQSymbol {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "exclamationmark.triangle.fill"
                    pointSize: 11
                    color: Theme.red
                }
                Text {
                    objectName: "troubleTitle"
                    text: row.troubleTitle
                    textFormat: Text.PlainText
                    font.family: Theme.fontFamily
                    font.pixelSize: 11
                    font.weight: Font.Medium
                    color: Theme.red
                }
            }
            Text {
                objectName: "secondLine"
                Layout.fillWidth: true
                text: row.isTrouble ? row.troubleText : row.subtitle
                textFormat: Text.PlainText
                wrapMode: row.isTrouble ? Text.WordWrap : Text.NoWrap
                elide: row.isTrouble ? Text.ElideNone : Text.ElideRight
                font.family: Theme.fontFamily
                font.pixelSize: 11
                color: Theme.secondary
            }
        }
        Row {
            spacing: 6
            Layout.leftMargin: 8
            EQSmallButton {
                objectName: "retryButton"
                visible: row.isTrouble
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Try Again")
                systemImage: "arrow.clockwise"
                help: row.retryHelp
                Accessible.name: row.retryAccessibleName
                onClicked: row.viewModel.retry(row.index)
            }
            EQSmallButton {
                objectName: "editorButton"
                visible: !row.isTrouble
                anchors.verticalCenter: parent.verticalCenter
                enabled: row.canOpenEditor
                text: qsTr("Open")
                systemImage: "slider.horizontal.3"
                help: qsTr("Open the plugin’s controls")
                Accessible.name: row.editorAccessibleName
                onClicked: row.viewModel.openEditor(row.index)
            }
            // How much of the plug-in is heard: dry at the left, its output alone at the right.
            EQSlider {
                objectName: "mixSlider"
                visible: !row.isTrouble
                anchors.verticalCenter: parent.verticalCenter
                implicitWidth: 64
                from: 0
                to: 1
                stepSize: 0.05
                value: row.mix
                valueText: row.mixText
                help: qsTr("Mix: how much of the plugin is heard (%1)").arg(row.mixText)
                Accessible.name: row.mixAccessibleName
                onMoved: v => row.viewModel.setMix(row.index, v)
            }
            Text {
                visible: !row.isTrouble
                anchors.verticalCenter: parent.verticalCenter
                width: 32
                text: row.mixText
                horizontalAlignment: Text.AlignRight
                font.family: Theme.fontFamily
                font.pixelSize: 11
                color: Theme.secondary
            }
            EQSwitch {
                objectName: "bypassSwitch"
                visible: !row.isTrouble
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Active")
                checked: !row.isBypassed
                help: row.bypassHelp
                Accessible.name: row.bypassAccessibleName
                onToggled: row.viewModel.setActive(row.index, checked)
            }
            EQIconButton {
                objectName: "removeButton"
                anchors.verticalCenter: parent.verticalCenter
                systemImage: "trash"
                tint: Theme.red
                help: qsTr("Remove from the chain")
                Accessible.name: row.removeAccessibleName
                onClicked: row.viewModel.requestRemoval(row.index)
            }
        }
    }
    EQDivider {
        visible: !row.isLast
        x: 16
        width: parent.width - 32
        anchors.bottom: parent.bottom
    }
}
