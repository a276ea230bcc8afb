import QtQuick
import Tavrin.Design
import Tavrin.MenuBar

// One application of the panel's app mixer: icon (half strength while idle), name (bold
// once customised), the mute button, the send menu (which output the application plays
// on) and a compact volume bar.
Item {
    id: row
    required property MenuBarViewModel viewModel
    required property string key
    required property string title
    required property string tip
    required property string accessibleName
    required property string symbol
    required property string iconSource
    required property bool emphasised
    required property bool playing
    required property bool muted
    required property bool sent
    required property bool sendable
    required property string sendStatus
    required property real volume
    required property string volumeLabel
    objectName: "appRow_" + key
    width: parent ? parent.width : 288
    implicitHeight: 30
    HoverHandler { id: hover }
    MenuBarHoverFill { anchors.fill: parent; hovered: hover.hovered }
    ToolTipArea { text: row.tip; hovered: hover.hovered && !muteButton.hovered && !sendButton.hovered }
    Item {
        id: icon
        x: 8
        width: 18
        height: parent.height
        opacity: row.playing ? 1 : 0.5
        Accessible.ignored: true
        Image {
            objectName: "appIcon"
            anchors.centerIn: parent
            visible: row.iconSource.length > 0
            width: 16
            height: 16
            sourceSize.width: 32
            sourceSize.height: 32
            source: row.iconSource
            fillMode: Image.PreserveAspectFit
            asynchronous: true
        }
        EQSymbol {
            anchors.centerIn: parent
            visible: row.iconSource.length === 0
            name: row.symbol
            pointSize: 13
            width: 13
            height: 13
            color: Theme.secondary
        }
    }
    Text {
        anchors.verticalCenter: parent.verticalCenter
        x: icon.x + icon.width + 8
        width: muteButton.x - x - 4
        text: row.title
        textFormat: Text.PlainText
        elide: Text.ElideRight
        font.family: Theme.fontFamily
        font.pixelSize: 13
        font.weight: row.emphasised ? Font.DemiBold : Font.Normal
        color: Theme.primary
    }
    EQPressButton {
        id: muteButton
        objectName: "appMuteButton"
        anchors.verticalCenter: parent.verticalCenter
        x: sendButton.x - width - 8
        pressScale: 0.94
        help: row.accessibleName
        Accessible.role: Accessible.Button
        Accessible.name: row.accessibleName
        onClicked: row.viewModel.toggleAppMuted(row.key)
        contentItem: Item {
            implicitWidth: 16
            implicitHeight: 20
            EQSymbol { anchors.centerIn: parent; name: row.muted ? "speaker.slash.fill" : "speaker.wave.2.fill"; pointSize: 11; width: 11; height: 11; color: row.muted ? Theme.red : Theme.secondary }
        }
    }
    EQPressButton {
        id: sendButton
        objectName: "appSendButton"
        anchors.verticalCenter: parent.verticalCenter
        x: bar.x - width - 8
        visible: row.sendable
        pressScale: 0.94
        help: qsTr("Play %1 on another output").arg(row.title)
        Accessible.role: Accessible.ButtonMenu
        Accessible.name: qsTr("Play %1 on").arg(row.title)
        Accessible.description: row.sendStatus
        onClicked: {
            // The menu is read when it opens: it lists the outputs there are now.
            sendMenu.entries = row.viewModel.sendItems(row.key)
            sendMenu.open()
        }
        contentItem: Item {
            implicitWidth: 16
            implicitHeight: 20
            EQSymbol { anchors.centerIn: parent; name: "arrow.turn.up.right"; pointSize: 11; width: 11; height: 11; color: row.sent ? Theme.blue : Theme.secondary }
        }
        EQMenu {
            id: sendMenu
            objectName: "appSendMenu"
            property var entries: []
            y: sendButton.height + 2
            EQMenuItem {
                objectName: "mainMixItem"
                text: sendMenu.entries.length > 0 ? sendMenu.entries[0].title : ""
                systemImage: "circle"
                checkable: true
                checked: sendMenu.entries.length > 0 && sendMenu.entries[0].checked
                onTriggered: row.viewModel.chooseSend(row.key, "")
            }
            EQMenuSeparator {
                visible: sendMenu.entries.length > 1
                height: visible ? implicitHeight : 0
            }
            Repeater {
                model: sendMenu.entries.slice(2)
                delegate: EQMenuItem {
                    id: target
                    required property var modelData
                    objectName: "sendItem_" + target.modelData.key
                    text: target.modelData.title
                    systemImage: target.modelData.symbol
                    checkable: true
                    checked: target.modelData.checked
                    onTriggered: row.viewModel.chooseSend(row.key, target.modelData.key)
                }
            }
        }
    }
    EQLevelBar {
        id: bar
        value: row.volume
        objectName: "appVolumeBar"
        anchors.verticalCenter: parent.verticalCenter
        x: row.width - width - 8
        width: 84
        from: 0
        to: 1
        neutral: 1
        fillsFromNeutral: false
        snap: 0
        dimmed: row.muted
        keyStep: 0.02
        compact: true
        accessibilityLabelText: qsTr("%1 volume").arg(row.title)
        accessibilityValueText: row.volumeLabel
        onMoved: v => row.viewModel.setAppVolume(row.key, v)
    }
}
