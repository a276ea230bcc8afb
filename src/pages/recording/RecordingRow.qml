import QtQuick
import QtQuick.Layouts
import Tavrin.Design

// A settings or recent-recordings row: icon tile, title over caption, trailing controls.
Item {
    id: row
    property string systemImage: ""
    property string title: ""
    property string caption: ""
    property bool captionWraps: false
    property bool titleIsOutside: false
    property real verticalInset: 12
    default property alias trailing: trailingSlot.data
    width: parent ? parent.width : implicitWidth
    implicitHeight: Math.max(28, texts.implicitHeight) + 2 * verticalInset
    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        anchors.topMargin: row.verticalInset
        anchors.bottomMargin: row.verticalInset
        spacing: 12
        EQIconTile {
            systemImage: row.systemImage
            tint: Theme.red
            size: 28
            glyph: 14
            cornerRadius: 8
            Accessible.ignored: true
        }
        Column {
            id: texts
            Layout.fillWidth: true
            Layout.minimumWidth: 60
            spacing: 2
            Text {
                objectName: "rowTitle"
                width: parent.width
                text: row.title
                textFormat: Text.PlainText
                elide: row.titleIsOutside ? Text.ElideMiddle : Text.ElideRight
                font.family: Theme.fontFamily
                font.pointSize: Theme.points(Theme.bodySize)
                font.weight: Font.Medium
                color: Theme.primary
                ToolTipArea { text: row.title; hovered: titleHover.hovered && parent.truncated }
                HoverHandler { id: titleHover }
            }
            Text {
                objectName: "rowCaption"
                width: parent.width
                text: row.caption
                textFormat: Text.PlainText
                wrapMode: row.captionWraps ? Text.WordWrap : Text.NoWrap
                elide: row.captionWraps ? Text.ElideNone : Text.ElideMiddle
                font.family: Theme.fontFamily
                font.pointSize: Theme.points(Theme.subheadlineSize)
                color: Theme.secondary
                ToolTipArea { text: row.caption; hovered: captionHover.hovered && parent.truncated }
                HoverHandler { id: captionHover }
            }
        }
        Row {
            id: trailingSlot
            spacing: 8
            Layout.alignment: Qt.AlignVCenter
        }
    }
}
