import QtQuick
import Tavrin.Design

// One sidebar row: the section's symbol and title over the selection fill. A vertical
// drag carries the row under the pointer and reports how many rows it travelled; one let
// go where it started slides back (at once under Reduce Motion).
Item {
    id: row
    property var section: ({})
    property bool selected: false
    property bool windowActive: true
    property bool draggable: false
    signal clicked()
    signal dropped(int rows)
    height: 28
    // A press that moves less than this is a click.
    readonly property real dragThreshold: 4
    property bool dragging: false
    property real dragShift: 0
    z: dragging ? 2 : 0
    transform: Translate { y: row.dragShift }
    Behavior on dragShift {
        enabled: !row.dragging && !Theme.reduceMotion
        NumberAnimation { duration: 160; easing.type: Easing.OutCubic }
    }
    Accessible.role: Accessible.ListItem
    Accessible.name: section.title || ""
    Accessible.selected: selected
    Accessible.onPressAction: row.clicked()
    // Tab reaches every row; Space or Return opens its section, Up and Down go to the
    // row above and below.
    activeFocusOnTab: true
    Keys.onSpacePressed: row.clicked()
    Keys.onReturnPressed: row.clicked()
    Keys.onEnterPressed: row.clicked()
    Keys.onUpPressed: row.focusNeighbour(false)
    Keys.onDownPressed: row.focusNeighbour(true)
    function focusNeighbour(down) {
        // Only to another row: past the first or last one the keys stay.
        const next = nextItemInFocusChain(down) as SidebarRow
        if (next)
            next.forceActiveFocus(down ? Qt.TabFocusReason : Qt.BacktabFocusReason)
    }

    // Lifted while dragged: an opaque card over the rows it passes.
    Rectangle {
        visible: row.dragging
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        radius: 6
        color: Theme.windowBackground
        border.color: Theme.separator
    }
    Rectangle {
        objectName: "sidebarRowHover"
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        radius: 6
        visible: hover.hovered && !row.selected && !row.dragging
        color: Theme.faintFill
    }
    SidebarSelectionFill {
        anchors.fill: parent
        selected: row.selected
        windowActive: row.windowActive
    }
    EQFocusRing {
        anchors.leftMargin: 10 - 4.5
        anchors.rightMargin: 10 - 4.5
        anchors.topMargin: 0
        anchors.bottomMargin: 0
        shown: row.activeFocus
        cornerRadius: 6
    }
    HoverHandler { id: hover }
    Row {
        anchors.verticalCenter: parent.verticalCenter
        x: 20
        spacing: 8
        EQSymbol {
            name: row.section.systemImage || ""
            pointSize: 14
            width: 18
            height: 18
            color: row.selected && Theme.hasSelectionFill && row.windowActive ? "white" : Theme.accent
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            text: row.section.title || ""
            textFormat: Text.PlainText
            font.family: Theme.fontFamily
            font.pixelSize: 13
            color: row.selected && Theme.hasSelectionFill && row.windowActive ? "white" : Theme.primary
            anchors.verticalCenter: parent.verticalCenter
        }
    }
    MouseArea {
        anchors.fill: parent
        property real pressY: 0
        // The sidebar scrolls; a row's drag must not turn into a scroll half-way.
        preventStealing: row.draggable
        onPressed: (mouse) => pressY = mouse.y
        // The area moves with the row, so the pointer's travel is its place in the area
        // plus the shift already applied.
        onPositionChanged: (mouse) => {
            if (!row.draggable)
                return
            const travel = mouse.y + row.dragShift - pressY
            if (!row.dragging && Math.abs(travel) >= row.dragThreshold)
                row.dragging = true
            if (row.dragging)
                row.dragShift = travel
        }
        onReleased: (mouse) => {
            const wasDragging = row.dragging
            const travelled = Math.round((mouse.y + row.dragShift - pressY) / row.height)
            row.dragging = false
            row.dragShift = 0
            if (row.draggable && travelled !== 0)
                row.dropped(travelled)
            else if (!wasDragging)
                row.clicked()
        }
        onCanceled: {
            row.dragging = false
            row.dragShift = 0
        }
    }
}
