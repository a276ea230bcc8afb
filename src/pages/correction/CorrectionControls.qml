import QtQuick
import QtQuick.Layouts
import Tavrin.Design
import Tavrin.Pages.Correction

// The active profile's controls: gain (field and bar), Compare and Normalize.
Column {
    id: block
    required property SoundCorrectionViewModel model
    spacing: 8
    RowLayout {
        width: parent.width
        spacing: 8
        EQGroupLabel { text: qsTr("Gain"); Layout.fillWidth: true }
        EQSmallButton {
            objectName: "compareButton"
            visible: block.model.showsCompare
            text: qsTr("Compare")
            systemImage: "arrow.left.arrow.right"
            help: qsTr("Instantly swap back to the previously selected impulse response")
            onClicked: block.model.compare()
        }
        EQValueField {
            objectName: "gainField"
            text: block.model.gainText
            value: block.model.gainDB
            from: -24
            to: 24
            label: qsTr("Impulse response gain")
            displayScale: 1
            fieldWidth: 62
            size: 12
            defaultValue: 0
            onCommit: (value) => block.model.gainDB = value
        }
    }
    EQLevelBar {
        id: gainBar
        objectName: "gainBar"
        width: parent.width
        from: -24
        to: 24
        neutral: 0
        fillsFromNeutral: true
        snap: 0.5
        keyStep: 0.5
        value: block.model.gainDB
        accessibilityLabelText: qsTr("Impulse response gain")
        accessibilityValueText: block.model.gainAccessibleValue
        onMoved: v => block.model.gainDB = v
    }
    EQCheckBox {
        objectName: "normalizeToggle"
        text: qsTr("Normalize level")
        checked: block.model.normalize
        onToggled: block.model.normalize = checked
    }
    Text {
        width: parent.width
        text: qsTr("Normalize adds make-up gain so the correction's loudest frequency sits at unity. Quiet, conservatively-exported files play at a sensible level without clipping.")
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        font.family: Theme.fontFamily
        font.pixelSize: Theme.subheadlineSize
        color: Theme.secondary
    }
}
