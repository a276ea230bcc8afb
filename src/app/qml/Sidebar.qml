import QtQuick
import QtQuick.Controls as C
import Tavrin.Design
import Tavrin.App

// The sidebar: the visible modules in titled groups (a title comes back when the user's
// order separates its modules), the fixed sections without a header, and the brand
// footer. A row dragged inside its group moves the module.
Rectangle {
    id: sidebar
    required property MainViewModel shell
    property bool windowActive: true
    color: Theme.windowBackground

    EQScrollView {
        id: scroll
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: footerDivider.top
        clip: true
        contentWidth: availableWidth

        Column {
            width: scroll.availableWidth
            topPadding: 10
            bottomPadding: 10
            Repeater {
                model: sidebar.shell.groups
                delegate: Column {
                    id: group
                    required property var modelData
                    width: parent.width
                    Text {
                        visible: group.modelData.hasTitle
                        text: group.modelData.title
                        textFormat: Text.PlainText
                        leftPadding: 18
                        topPadding: 8
                        bottomPadding: 3
                        font.family: Theme.fontFamily
                        font.pixelSize: 11
                        font.weight: Font.DemiBold
                        color: Theme.increasedContrast ? Theme.primary : Theme.secondary
                    }
                    Repeater {
                        model: group.modelData.items
                        delegate: SidebarRow {
                            required property var modelData
                            required property int index
                            objectName: "sidebarRow_" + modelData.id
                            width: group.width
                            section: modelData
                            selected: sidebar.shell.selection === modelData.id
                            windowActive: sidebar.windowActive
                            draggable: true
                            onClicked: sidebar.shell.selection = modelData.id
                            onDropped: (rows) => sidebar.shell.moveRow(group.modelData.id, index, Math.max(0, index + rows + (rows > 0 ? 1 : 0)))
                        }
                    }
                }
            }
            Item { width: 1; height: 10 }
            Repeater {
                model: sidebar.shell.fixedRows
                delegate: SidebarRow {
                    required property var modelData
                    width: parent.width
                    section: modelData
                    selected: sidebar.shell.selection === modelData.id
                    windowActive: sidebar.windowActive
                    onClicked: sidebar.shell.selection = modelData.id
                }
            }
        }
    }

    // More rows below the fold (four sections at the default window size): the list's
    // foot fades out under a chevron, so it is plain that the sidebar scrolls. A click on
    // the hint scrolls to the end.
    Item {
        id: moreBelow
        objectName: "sidebarMoreBelow"
        readonly property Flickable list: scroll.contentItem as Flickable
        visible: list.contentHeight - (list.contentY + list.height) > 1
        anchors.left: scroll.left
        anchors.right: scroll.right
        anchors.bottom: scroll.bottom
        height: 34
        Rectangle {
            anchors.fill: parent
            gradient: Gradient {
                GradientStop { position: 0.0; color: Qt.rgba(Theme.windowBackground.r, Theme.windowBackground.g, Theme.windowBackground.b, 0) }
                GradientStop { position: 0.75; color: Theme.windowBackground }
            }
        }
        EQSymbol {
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 3
            name: "chevron.down"
            pointSize: 10
            color: Theme.secondary
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: moreBelow.list.contentY = moreBelow.list.contentHeight - moreBelow.list.height
        }
    }
    Rectangle {
        objectName: "sidebarMoreAbove"
        visible: moreBelow.list.contentY > 1
        anchors.left: scroll.left
        anchors.right: scroll.right
        anchors.top: scroll.top
        height: 16
        gradient: Gradient {
            GradientStop { position: 0.0; color: Theme.windowBackground }
            GradientStop { position: 1.0; color: Qt.rgba(Theme.windowBackground.r, Theme.windowBackground.g, Theme.windowBackground.b, 0) }
        }
    }

    Rectangle {
        id: footerDivider
        anchors.bottom: footer.top
        width: parent.width
        height: 1
        color: Theme.separator
    }
    SidebarBrandFooter {
        id: footer
        anchors.bottom: parent.bottom
        width: parent.width
        version: sidebar.shell.version
    }
}
