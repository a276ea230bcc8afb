import QtQuick
import Tavrin.Design
import Tavrin.App

// The detail column: the selected section's page, built anew on each selection, on the
// text background. Pages that are not part of this build say so.
Rectangle {
    id: scaffold
    required property MainViewModel shell
    required property CustomizationStore customizationStore
    color: Theme.textBackground

    Loader {
        id: page
        objectName: "page"
        anchors.fill: parent
        sourceComponent: scaffold.shell.selection === "customization" ? customizationPage : placeholderPage
    }
    Component {
        id: customizationPage
        CustomizationView { store: scaffold.customizationStore }
    }
    Component {
        id: placeholderPage
        PlaceholderPage {
            title: scaffold.shell.pageTitle
            sentence: scaffold.shell.pageComesLater
        }
    }
}
