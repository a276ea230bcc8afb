import QtQuick
import Tavrin.Design

// A page that opens Tavrin's file dialog, for the dialog's own tests.
Item {
    property alias dialog: dialog
    EQFileDialog {
        id: dialog
        title: "Open a File"
    }
}
