import QtQuick
import QtQuick.Layouts
import Tavrin.Design
import Tavrin.Pages.Mixer

// One application of the app mixer: icon, name and state, mute, solo, volume, where it
// plays, and its own ten-band equalizer in a strip below. Every value comes from the
// row's model roles; every gesture goes to the view model by the entry's key.
Column {
    id: row
    required property AppMixerViewModel viewModel
    required property int index
    required property string key
    required property string name
    required property string iconSource
    required property bool isSystemBucket
    required property bool isActive
    required property real volume
    required property bool isMuted
    required property bool isSoloed
    required property bool isFlat
    required property bool isSent
    required property bool isExpanded
    required property string stateText
    required property string volumeLabel
    required property string volumeReadout
    required property string sendStatus
    required property string sendHelp
    required property string sentOutputUID
    required property var gains
    required property var gainTexts
    required property var gainLabels
    objectName: "appRow_" + key
    width: parent ? parent.width : implicitWidth
    spacing: 0

    EQDivider { width: parent.width; visible: row.index > 0 }
    RowLayout {
        objectName: "mainRow"
        x: 16
        width: parent.width - 32
        height: implicitHeight + 22
        spacing: 12
        Item {
            objectName: "appIcon"
            implicitWidth: 32
            implicitHeight: 32
            opacity: row.isActive ? 1 : 0.5
            Image {
                anchors.fill: parent
                visible: row.iconSource.length > 0
                source: row.iconSource
                fillMode: Image.PreserveAspectFit
                sourceSize.width: 64
                sourceSize.height: 64
                asynchronous: true
            }
            EQIconTile {
                visible: row.iconSource.length === 0
                systemImage: row.isSystemBucket ? "rectangle.3.group" : "app.dashed"
                tint: row.isSystemBucket ? Theme.purple : Theme.secondary
                size: 32
                glyph: 17
                cornerRadius: 9
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            // The fader gives way before a name of ordinary length is cut; the same sizes
            // in every row keep the faders in one column.
            Layout.minimumWidth: 150
            Layout.preferredWidth: 150
            spacing: 3
            RowLayout {
                Layout.fillWidth: true
                spacing: 6
                Text {
                    id: nameText
                    objectName: "appName"
                    Layout.fillWidth: true
                    // Layouts round to whole points: a fractional width would elide a
                    // name that fits.
                    Layout.maximumWidth: Math.ceil(implicitWidth) + 1
                    Layout.preferredWidth: Math.ceil(implicitWidth) + 1
                    text: row.name
                    textFormat: Text.PlainText
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.bodySize
                    font.weight: Font.Medium
                    color: Theme.primary
                    HoverHandler { id: nameHover }
                    ToolTipArea { text: nameText.truncated ? row.name : ""; hovered: nameHover.hovered }
                }
                Rectangle {
                    objectName: "activeDot"
                    visible: row.isActive
                    implicitWidth: 6
                    implicitHeight: 6
                    radius: 3
                    color: Theme.green
                    Accessible.ignored: true
                }
                EQBadge {
                    objectName: "eqBadge"
                    visible: !row.isFlat
                    text: qsTr("EQ")
                    tint: Theme.blue
                    Accessible.name: qsTr("%1 EQ is adjusted").arg(row.name)
                }
                Item {
                    visible: row.isSystemBucket
                    implicitWidth: 20
                    implicitHeight: 20
                    EQSymbol {
                        anchors.centerIn: parent
                        name: "questionmark.circle"
                        pointSize: 11
                        color: Theme.tertiary
                    }
                    HoverHandler { id: bucketHover }
                    ToolTipArea {
                        text: qsTr("Audio that Tavrin can't attribute to a specific app (e.g. protected streams) is mixed here.")
                        hovered: bucketHover.hovered
                    }
                }
                Item { Layout.fillWidth: true }
            }
            Text {
                objectName: "stateLine"
                Layout.fillWidth: true
                text: row.stateText
                textFormat: Text.PlainText
                elide: Text.ElideMiddle
                maximumLineCount: 1
                font.family: Theme.fontFamily
                font.pixelSize: 11
                color: Theme.secondary
            }
        }
        EQIconButton {
            objectName: "muteButton"
            Layout.leftMargin: 8
            systemImage: row.isMuted ? "speaker.slash.fill" : "speaker.wave.2.fill"
            active: row.isMuted
            tint: Theme.red
            help: row.isMuted ? qsTr("Unmute") : qsTr("Mute")
            Accessible.name: (row.isMuted ? qsTr("Unmute %1") : qsTr("Mute %1")).arg(row.name)
            onClicked: row.viewModel.toggleMute(row.key)
        }
        EQIconButton {
            objectName: "soloButton"
            systemImage: "headphones"
            active: row.isSoloed
            tint: Theme.yellow
            help: row.isSoloed ? qsTr("Stop soloing") : qsTr("Solo: hear only this app")
            Accessible.name: (row.isSoloed ? qsTr("Stop soloing %1") : qsTr("Solo %1")).arg(row.name)
            onClicked: row.viewModel.toggleSolo(row.key)
        }
        EQHorizontalSlider {
            objectName: "volumeSlider"
            Layout.fillWidth: true
            Layout.minimumWidth: 96
            Layout.maximumWidth: 150
            Layout.preferredWidth: 150
            Layout.preferredHeight: 20
            from: 0
            to: 1
            value: row.volume
            enabled: !row.isMuted
            accessibleName: qsTr("%1 volume").arg(row.name)
            accessibleValue: row.volumeLabel
            activeFocusOnTab: true
            onMoved: v => row.viewModel.setVolume(row.key, v)
        }
        EQMono {
            objectName: "volumeReadout"
            // A fixed slot: a shorter read-out must not move the fader under the pointer.
            Layout.preferredWidth: 48
            size: 12
            fixedWidth: 48
            align: Text.AlignRight
            text: row.volumeReadout
            color: row.isMuted ? Theme.secondary : Theme.primary
        }
        // The send menu's slot stays for the system entry too, so the columns line up.
        Item {
            implicitWidth: 22
            implicitHeight: 22
            EQPressButton {
                id: sendButton
                objectName: "sendButton"
                visible: !row.isSystemBucket
                anchors.centerIn: parent
                pressScale: 0.94
                help: row.sendHelp
                Accessible.role: Accessible.ButtonMenu
                Accessible.name: qsTr("Play %1 on").arg(row.name)
                Accessible.description: row.sendStatus.length > 0 ? row.sendStatus : qsTr("Main mix")
                onClicked: sendMenu.open()
                contentItem: Item {
                    implicitWidth: 22
                    implicitHeight: 22
                    EQSymbol {
                        anchors.centerIn: parent
                        name: "arrow.turn.up.right"
                        pointSize: 11
                        color: row.isSent ? Theme.blue : Theme.secondary
                    }
                }
                EQMenu {
                    id: sendMenu
                    objectName: "sendMenu"
                    y: sendButton.height + 2
                    EQMenuItem {
                        objectName: "mainMixItem"
                        text: qsTr("Main mix")
                        systemImage: "circle"
                        checkable: true
                        checked: !row.isSent
                        onTriggered: row.viewModel.chooseMainMix(row.key)
                    }
                    Repeater {
                        model: row.viewModel.sendTargets
                        delegate: EQMenuItem {
                            id: target
                            required property var modelData
                            objectName: "sendItem_" + target.modelData.id
                            text: target.modelData.name
                            systemImage: target.modelData.systemImage
                            checkable: true
                            checked: row.sentOutputUID === target.modelData.id
                            onTriggered: row.viewModel.sendTo(row.key, target.modelData.id)
                        }
                    }
                }
            }
        }
        EQPressButton {
            objectName: "eqButton"
            pressScale: 0.94
            help: qsTr("Equalizer")
            Accessible.role: Accessible.Button
            Accessible.name: qsTr("Equalizer for %1").arg(row.name)
            Accessible.description: row.isExpanded ? qsTr("Expanded") : qsTr("Collapsed")
            onClicked: row.viewModel.toggleEQ(row.key)
            contentItem: Item {
                implicitWidth: 22
                implicitHeight: 22
                EQSymbol {
                    anchors.centerIn: parent
                    name: "chevron.right"
                    pointSize: 11
                    color: Theme.secondary
                    rotation: row.isExpanded ? 90 : 0
                    Behavior on rotation { enabled: !Theme.reduceMotion; NumberAnimation { duration: 350; easing.type: Easing.OutCubic } }
                }
            }
        }
    }
    Item {
        objectName: "eqStrip"
        width: parent.width
        height: row.isExpanded ? strip.implicitHeight + 11 : 0
        clip: true
        visible: height > 0
        Behavior on height { enabled: !Theme.reduceMotion; NumberAnimation { duration: 350; easing.type: Easing.OutCubic } }
        RowLayout {
            id: strip
            x: 60
            width: parent.width - 76
            spacing: 10
            Repeater {
                model: row.viewModel.eqBands
                delegate: ColumnLayout {
                    id: band
                    required property var modelData
                    required property int index
                    readonly property real gain: row.gains[band.index] ?? 0
                    // Equal shares of the strip, whatever each read-out's width.
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.alignment: Qt.AlignBottom
                    spacing: 5
                    EQMono {
                        Layout.alignment: Qt.AlignHCenter
                        size: 10
                        text: row.gainTexts[band.index] ?? ""
                        color: band.gain !== 0 ? Theme.primary : Theme.secondary
                        Accessible.ignored: true
                    }
                    Item {
                        Layout.fillWidth: true
                        Layout.preferredHeight: 84
                        opacity: row.isMuted ? 0.5 : 1
                        Rectangle {
                            anchors.centerIn: parent
                            width: 18
                            height: 1 / Math.max(1, Screen.devicePixelRatio)
                            color: Theme.hairline
                        }
                        EQVerticalSlider {
                            objectName: "bandSlider" + band.index
                            anchors.horizontalCenter: parent.horizontalCenter
                            width: 18
                            height: parent.height
                            from: -24
                            to: 24
                            centerBiased: true
                            trackW: 5
                            knobD: 15
                            enabled: !row.isMuted
                            value: band.gain
                            activeFocusOnTab: true
                            accessibleName: row.name + " " + band.modelData.accessibilityName
                            accessibleValue: row.gainLabels[band.index] ?? ""
                            onMoved: v => row.viewModel.setEQGain(row.key, band.index, v)
                        }
                    }
                    Text {
                        Layout.alignment: Qt.AlignHCenter
                        text: band.modelData.shortLabel
                        textFormat: Text.PlainText
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.subheadlineSize
                        font.weight: Font.DemiBold
                        color: Theme.secondary
                        Accessible.ignored: true
                    }
                }
            }
            Item {
                Layout.alignment: Qt.AlignBottom
                Layout.preferredHeight: 84
                implicitWidth: flat.implicitWidth
                EQSmallButton {
                    id: flat
                    objectName: "flatButton"
                    anchors.centerIn: parent
                    text: qsTr("Flat")
                    enabled: !row.isFlat
                    help: qsTr("Reset this app's EQ to flat")
                    Accessible.name: qsTr("Reset %1 EQ to flat").arg(row.name)
                    onClicked: row.viewModel.flattenEQ(row.key)
                }
            }
        }
    }
}
