import QtQuick

// A page without faults.
Item {
    property QtObject viewModel: null
    Rectangle { objectName: "box"; width: 10; height: 10 }
}
