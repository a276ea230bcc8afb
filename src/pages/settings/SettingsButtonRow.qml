import QtQuick
import Tavrin.Design

// A setting row whose value is one button.
SettingRow {
    id: row
    property string buttonText: ""
    property string buttonName: ""
    property bool destructive: false
    property bool buttonEnabled: true
    // A button whose target does not exist here is not shown at all.
    property bool buttonVisible: true
    signal clicked()
    EQSmallButton {
        objectName: row.buttonName
        visible: row.buttonVisible
        text: row.buttonText
        destructive: row.destructive
        enabled: row.buttonEnabled
        onClicked: row.clicked()
    }
}
