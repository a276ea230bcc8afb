import QtQuick
import QtQuick.Controls as C
import Tavrin.Design
import Tavrin.App

// The detail column's toolbar: the output device, the engine-problem button while the
// engine has failed, the master volume while there is an active output, the power switch.
Rectangle {
    id: bar
    required property ToolbarModel toolbar
    required property ToolbarVolumeModel volume
    implicitHeight: 44
    color: Theme.windowBackground

    EQSmallButton {
        id: deviceButton
        objectName: "outputDeviceButton"
        x: 12
        anchors.verticalCenter: parent.verticalCenter
        systemImage: bar.toolbar.deviceSymbol
        text: bar.toolbar.deviceTitle
        help: qsTr("Choose the output device")
        Accessible.name: qsTr("Output device")
        Accessible.description: bar.toolbar.deviceAccessibleValue
        onClicked: deviceMenu.open()
        EQMenu {
            id: deviceMenu
            objectName: "outputDeviceMenu"
            y: deviceButton.height
            title: qsTr("Output Device")
            Instantiator {
                model: bar.toolbar.devices
                delegate: EQMenuItem {
                    required property var modelData
                    text: modelData.name
                    checkable: true
                    checked: modelData.uid === bar.toolbar.activeOutputUID
                    onTriggered: bar.toolbar.chooseDevice(modelData.uid)
                }
                onObjectAdded: (index, object) => deviceMenu.insertItem(index, object)
                onObjectRemoved: (index, object) => deviceMenu.removeItem(object)
            }
        }
    }

    EQSmallButton {
        objectName: "engineProblemButton"
        visible: bar.toolbar.engineFailed
        anchors.left: deviceButton.right
        anchors.leftMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        systemImage: "exclamationmark.triangle.fill"
        text: qsTr("Audio problem")
        tint: Theme.orange
        help: bar.toolbar.problemHelp
        Accessible.name: bar.toolbar.problemAccessibleName
        Accessible.description: qsTr("Opens the guided fix for this problem")
        onClicked: bar.toolbar.fixProblem()
    }

    Row {
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 10
        ToolbarVolume {
            objectName: "toolbarVolume"
            visible: bar.toolbar.hasActiveOutput
            model: bar.volume
            anchors.verticalCenter: parent.verticalCenter
        }
        EQSmallButton {
            id: powerToggle
            objectName: "powerToggle"
            // Lit only while the engine carries audio; switched on but held back, it
            // stays unlit with an orange dot until the engine follows.
            prominent: bar.toolbar.powerLit
            systemImage: "power"
            text: "Tavrin"
            help: bar.toolbar.powerHelp
            Accessible.name: bar.toolbar.powerAccessibleName
            Accessible.checkable: true
            Accessible.checked: bar.toolbar.powerLit
            anchors.verticalCenter: parent.verticalCenter
            onClicked: bar.toolbar.pressPower()
            Rectangle {
                objectName: "powerPendingDot"
                visible: bar.toolbar.isEnabled && !bar.toolbar.powerLit
                width: 7
                height: 7
                radius: 3.5
                color: bar.toolbar.powerState === "failed" ? Theme.red : Theme.orange
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.rightMargin: -2
                anchors.topMargin: -2
            }
        }
    }
}
