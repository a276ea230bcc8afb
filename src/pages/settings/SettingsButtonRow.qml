import QtQuick
import Tavrin.Design

// A setting row whose value is one button.
SettingRow {
    id: row
    property string buttonText: ""
    property string buttonName: ""
    property bool destructive: false
    property bool buttonEnabled: true
    signal clicked()
    EQSmallButton {
        objectName: row.buttonName
        text: row.buttonText
        destructive: row.destructive
        enabled: row.buttonEnabled
        onClicked: row.clicked()
    }
}
