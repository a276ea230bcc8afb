import QtQuick

// The six columns of the per-channel band table, shared by its header and rows.
Row {
    id: row
    spacing: 10
    readonly property real numberWidth: 46
    readonly property real typeWidth: 104
    readonly property real gainWidth: 70
    readonly property real qWidth: 52
    readonly property real buttonsWidth: 84
    readonly property real frequencyWidth: Math.max(60, width - numberWidth - typeWidth - gainWidth - qWidth - buttonsWidth - 5 * spacing)
}
