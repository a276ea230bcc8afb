import QtQuick
import QtQuick.Layouts
import Tavrin.Design
import Tavrin.Pages.Output

// One device's volume (to a 200 % boost) with its mute button and value field, the
// boost caption, the balance with its Center button, and the notes on where it applies.
Column {
    id: control
    required property VolumeBalanceViewModel model
    property real gutterWidth: 34
    spacing: 14
    RowLayout {
        width: parent.width
        spacing: 12
        Item {
            implicitWidth: control.gutterWidth
            implicitHeight: 20
            Layout.alignment: Qt.AlignTop
            EQSymbol {
                anchors.verticalCenter: parent.verticalCenter
                name: control.model.speakerSymbol
                pointSize: 17
                color: control.model.isMuted ? Theme.red : Theme.secondary
            }
            MouseArea {
                id: muteArea
                objectName: "muteButton"
                anchors.fill: parent
                hoverEnabled: true
                activeFocusOnTab: true
                Accessible.role: Accessible.Button
                Accessible.name: control.model.muteLabel
                Accessible.onPressAction: control.model.toggleMute()
                Keys.onSpacePressed: control.model.toggleMute()
                onClicked: control.model.toggleMute()
                EQFocusRing { shown: muteArea.activeFocus; cornerRadius: 4 }
                ToolTipArea { text: control.model.muteLabel; hovered: muteArea.containsMouse }
            }
        }
        EQLevelBar {
            id: volumeBar
            value: control.model.volume
            objectName: "volumeBar"
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            from: 0
            to: 2
            neutral: 1.0
            fillsFromNeutral: false
            boostFrom: 1.0
            snap: 0
            dimmed: control.model.isMuted
            keyStep: 0.02
            scaleLeading: qsTr("0%")
            scaleAtNeutral: qsTr("100%")
            scaleTrailing: qsTr("Boost 200%")
            scaleTrailingTint: Theme.orange
            accessibilityLabelText: control.model.volumeLabel
            accessibilityValueText: control.model.volumeAccessibilityValue
            onMoved: v => control.model.volume = v
        }
        EQValueField {
            objectName: "volumeField"
            Layout.alignment: Qt.AlignTop
            Layout.preferredHeight: 20
            text: control.model.volumeFieldText
            value: control.model.volume
            from: 0
            to: 2
            label: control.model.volumeLabel
            displayScale: 100
            fieldWidth: control.gutterWidth
            size: 12
            color: control.model.isBoosting ? Theme.warning : Theme.secondary
            onCommit: value => control.model.volume = value
        }
    }
    Row {
        x: control.gutterWidth + 12
        height: 14
        spacing: 4
        opacity: control.model.isBoosting ? 1 : 0
        Accessible.ignored: !control.model.isBoosting
        Behavior on opacity { enabled: !Theme.reduceMotion; NumberAnimation { duration: 250 } }
        EQSymbol { name: "waveform.badge.exclamationmark"; pointSize: 11; color: Theme.warning; anchors.verticalCenter: parent.verticalCenter }
        Text {
            objectName: "boostCaption"
            text: control.model.boostCaption
            textFormat: Text.PlainText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.captionSize
            color: Theme.warning
        }
    }
    Column {
        width: parent.width
        spacing: 5
        RowLayout {
            width: parent.width
            spacing: 12
            component Side: Text {
                Layout.preferredWidth: control.gutterWidth
                Layout.preferredHeight: 20
                textFormat: Text.PlainText
                font.family: Theme.fontFamily
                font.pixelSize: Theme.subheadlineSize
                font.weight: Font.DemiBold
                color: Theme.secondary
                verticalAlignment: Text.AlignVCenter
            }
            Side { text: "L" }
            EQLevelBar {
                id: balanceBar
                value: control.model.balance
                objectName: "balanceBar"
                Layout.fillWidth: true
                from: -1
                to: 1
                neutral: 0
                fillsFromNeutral: true
                snap: control.model.balanceSnap
                keyStep: 0.05
                accessibilityLabelText: control.model.balanceAccessibilityLabel
                accessibilityValueText: control.model.balanceLabel
                onMoved: v => control.model.balance = v
            }
            Side { text: "R"; horizontalAlignment: Text.AlignRight }
        }
        RowLayout {
            x: control.gutterWidth + 12
            width: parent.width - 2 * (control.gutterWidth + 12)
            Text {
                objectName: "balanceLabel"
                text: control.model.balanceLabel
                textFormat: Text.PlainText
                font.family: Theme.fontFamily
                font.pixelSize: Theme.captionSize
                color: Theme.secondary
            }
            Item { Layout.fillWidth: true }
            EQSmallButton {
                objectName: "centerButton"
                text: qsTr("Center")
                enabled: !control.model.isCentered
                onClicked: control.model.center()
            }
        }
    }
    Column {
        width: parent.width
        spacing: 4
        topPadding: 2
        component Note: Row {
            id: note
            property string symbol
            property string text
            spacing: 5
            EQSymbol { name: note.symbol; pointSize: 11; color: Theme.secondary }
            Text {
                width: control.width - 20
                text: note.text
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                font.family: Theme.fontFamily
                font.pointSize: Theme.points(11)
                color: Theme.secondary
            }
        }
        Note { symbol: control.model.levelNoteSymbol; text: control.model.levelNote }
        Note {
            visible: control.model.softwareVolumeNote.length > 0
            symbol: "info.circle"
            text: control.model.softwareVolumeNote
        }
    }
}
