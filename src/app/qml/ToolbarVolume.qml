import QtQuick
import QtQuick.Controls as C
import Tavrin.Design
import Tavrin.App

// The master volume of the active output: mute, a slider to 200 %, the percentage and
// the limiter cue while boosting past 100 %.
Row {
    id: control
    required property ToolbarVolumeModel model
    spacing: 8
    leftPadding: 4
    rightPadding: 4

    EQIconButton {
        objectName: "muteButton"
        systemImage: control.model.speakerSymbol
        help: control.model.muteHelp
        enabled: control.model.canChange
        anchors.verticalCenter: parent.verticalCenter
        onClicked: control.model.toggleMute()
    }
    EQSlider {
        id: slider
        objectName: "volumeSlider"
        width: 130
        from: 0
        to: 2
        stepSize: 0
        enabled: control.model.canChange
        value: control.model.volume
        anchors.verticalCenter: parent.verticalCenter
        Accessible.name: qsTr("Master volume")
        valueText: control.model.sliderAccessibleValue
        onMoved: v => control.model.volume = v
    }
    EQMono {
        objectName: "volumePercent"
        text: control.model.volumePercent + "%"
        size: 12
        fixedWidth: 38
        align: Text.AlignRight
        color: control.model.boosting ? Theme.warning : Theme.secondary
        Accessible.ignored: true
        anchors.verticalCenter: parent.verticalCenter
    }
    // The cue's room is kept while it is hidden: the row is anchored at its right edge,
    // and a cue that took room only when it appeared would push the slider sideways.
    Item {
        objectName: "limiterCueSlot"
        width: 14
        height: 14
        anchors.verticalCenter: parent.verticalCenter
        EQSymbol {
            objectName: "limiterCue"
            visible: control.model.boosting
            name: "bolt.fill"
            pointSize: 11
            anchors.fill: parent
            color: Theme.warning
            Accessible.name: qsTr("Limiter engaged")
            HoverHandler { id: cueHover }
            ToolTipArea { text: qsTr("Boosting past 100%. The limiter is protecting against clipping."); hovered: cueHover.hovered }
        }
    }
}
