import QtQuick
import QtQuick.Layouts
import Tavrin.Design
import Tavrin.Pages.Routing

// The correction curve of one monitor output: compact band rows, reset, add band and
// the preamp. Every edit is written at once through the editor's model.
Column {
    id: editor
    required property MonitorEQEditorModel viewModel
    width: 460
    padding: 14
    spacing: 10

    RowLayout {
        width: editor.width - 28
        spacing: 6
        EQSymbol { name: "slider.horizontal.3"; pointSize: 12; color: Theme.teal }
        Text {
            objectName: "monitorTitle"
            Layout.fillWidth: true
            text: editor.viewModel.title
            textFormat: Text.PlainText
            elide: Text.ElideMiddle
            font.family: Theme.fontFamily
            font.pixelSize: 12
            font.weight: Font.DemiBold
            color: Theme.primary
        }
        EQSmallButton {
            objectName: "resetButton"
            Layout.leftMargin: 12
            visible: editor.viewModel.showsReset
            text: qsTr("Reset")
            onClicked: editor.viewModel.reset()
        }
    }
    Text {
        width: Math.min(340, editor.width - 28)
        text: qsTr("This correction applies only to what this output hears. Other monitors and the published device are untouched.")
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        font.family: Theme.fontFamily
        font.pointSize: Theme.points(11)
        color: Theme.secondary
    }
    EQDivider { width: editor.width - 28; opacity: 0.4 }
    Column {
        objectName: "bandRows"
        visible: editor.viewModel.hasBands
        width: editor.width - 28
        spacing: 6
        Repeater {
            model: editor.viewModel.bands
            delegate: RowLayout {
                id: band
                required property int index
                required property string bandID
                required property bool isEnabled
                required property int typeIndex
                required property string frequencyText
                required property string gainText
                required property string qText
                required property bool gainEditable
                required property string enableHelp
                objectName: "bandRow" + index
                spacing: 7
                EQCheckBox {
                    objectName: "bandEnabled"
                    text: qsTr("Band enabled")
                    help: band.enableHelp
                    checked: band.isEnabled
                    onToggled: editor.viewModel.setBandEnabled(band.bandID, checked)
                }
                EQPopUpButton {
                    objectName: "bandType"
                    Layout.preferredWidth: 104
                    label: qsTr("Filter type")
                    titles: editor.viewModel.filterTypes
                    currentIndex: band.typeIndex
                    onActivated: index => editor.viewModel.setBandType(band.bandID, index)
                }
                MonitorEQNumberField {
                    objectName: "frequencyField"
                    fieldWidth: 62
                    unit: qsTr("Hz")
                    value: band.frequencyText
                    onCommitted: text => editor.viewModel.commitFrequency(band.bandID, text)
                }
                MonitorEQNumberField {
                    objectName: "gainField"
                    fieldWidth: 54
                    unit: qsTr("dB")
                    value: band.gainText
                    enabled: band.gainEditable
                    opacity: band.gainEditable ? 1 : 0.4
                    onCommitted: text => editor.viewModel.commitGain(band.bandID, text)
                }
                MonitorEQNumberField {
                    objectName: "qField"
                    fieldWidth: 46
                    unit: qsTr("Q")
                    value: band.qText
                    onCommitted: text => editor.viewModel.commitQ(band.bandID, text)
                }
                EQIconButton {
                    objectName: "removeBand"
                    systemImage: "xmark"
                    help: qsTr("Remove band")
                    onClicked: editor.viewModel.removeBand(band.bandID)
                }
            }
        }
    }
    Text {
        objectName: "noBands"
        visible: !editor.viewModel.hasBands
        topPadding: 6
        bottomPadding: 6
        text: qsTr("No bands yet. Add one to shape this output.")
        textFormat: Text.PlainText
        font.family: Theme.fontFamily
        font.pixelSize: 11
        color: Theme.secondary
    }
    EQDivider { width: editor.width - 28; opacity: 0.4 }
    RowLayout {
        width: editor.width - 28
        spacing: 10
        EQSmallButton {
            objectName: "addBandButton"
            text: qsTr("Add Band")
            systemImage: "plus"
            enabled: editor.viewModel.canAddBand
            onClicked: editor.viewModel.addBand()
        }
        Item { Layout.fillWidth: true; Layout.minimumWidth: 8 }
        Text {
            text: qsTr("Preamp")
            textFormat: Text.PlainText
            font.family: Theme.fontFamily
            font.pixelSize: 11
            color: Theme.secondary
        }
        EQHorizontalSlider {
            objectName: "preampSlider"
            Layout.preferredWidth: 96
            Layout.preferredHeight: 20
            from: -24
            to: 24
            keyStep: 0.5
            value: editor.viewModel.preampDB
            accessibleName: qsTr("Monitor EQ preamp")
            accessibleValue: editor.viewModel.preampText
            activeFocusOnTab: true
            onMoved: v => editor.viewModel.setPreamp(v)
        }
        EQValueField {
            objectName: "preampField"
            text: editor.viewModel.preampText
            value: editor.viewModel.preampDB
            from: -24
            to: 24
            label: qsTr("Monitor EQ preamp")
            displayScale: 1
            fieldWidth: 52
            size: 11
            defaultValue: 0
            onCommit: value => editor.viewModel.setPreamp(value)
        }
    }
}
