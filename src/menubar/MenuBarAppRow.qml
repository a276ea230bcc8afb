import QtQuick
import Tavrin.Design
import Tavrin.MenuBar

// One application of the panel's app mixer: icon (half strength while idle), name (bold
// once customised), the mute button, the sent mark and a compact volume bar.
Item {
    id: row
    required property MenuBarViewModel viewModel
    required property string key
    required property string title
    required property string tip
    required property string accessibleName
    required property string symbol
    required property bool emphasised
    required property bool playing
    required property bool muted
    required property bool sent
    required property bool sendable
    required property real volume
    required property string volumeLabel
    objectName: "appRow_" + key
    width: parent ? parent.width : 288
    implicitHeight: 30
    HoverHandler { id: hover }
    MenuBarHoverFill { anchors.fill: parent; hovered: hover.hovered }
    ToolTipArea { text: row.tip; hovered: hover.hovered && !muteButton.hovered }
    Item {
        id: icon
        x: 8
        width: 18
        height: parent.height
        opacity: row.playing ? 1 : 0.5
        Accessible.ignored: true
        EQSymbol { anchors.centerIn: parent; name: row.symbol; pointSize: 13; width: 13; height: 13; color: Theme.secondary }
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
        x: sentMark.x - width - 8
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
    Item {
        id: sentMark
        x: bar.x - width - 8
        width: 16
        height: parent.height
        visible: row.sendable
        Accessible.ignored: true
        EQSymbol { anchors.centerIn: parent; name: "arrow.turn.up.right"; pointSize: 11; width: 11; height: 11; color: row.sent ? Theme.blue : Theme.secondary }
    }
    EQLevelBar {
        id: bar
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
        accessibilityLabelText: row.title + qsTr(" volume")
        accessibilityValueText: row.volumeLabel
        onMoved: row.viewModel.setAppVolume(row.key, bar.value)
    }
    Binding { target: bar; property: "value"; value: row.volume; restoreMode: Binding.RestoreNone }
}
