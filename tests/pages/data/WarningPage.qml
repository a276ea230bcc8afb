import QtQuick

// A page with a deliberate fault: its binding reads a name that does not exist.
Item {
    property QtObject viewModel: null
    width: noSuchThing.width
}
