import QtQuick
import Tavrin.Design

// A setting row with a switch; the switch shows `checked` and reports a flip through
// `toggled`, leaving the value to the model.
SettingRow {
    id: row
    property bool checked: false
    property string switchName: ""
    property string help: ""
    signal toggled(bool on)
    EQSwitch {
        objectName: row.switchName
        text: row.title
        help: row.help
        checked: row.checked
        onToggled: {
            const wanted = checked
            // Back to the model's value: it decides what the switch shows.
            checked = Qt.binding(function() { return row.checked })
            row.toggled(wanted)
        }
    }
}
