import QtQuick
import Tavrin.Design
import Tavrin.App

// The detail column: the selected section's page, built anew on each selection, on the
// text background. A section's page comes from the page registry (through `pages`);
// sections without one say that their page comes later.
Rectangle {
    id: scaffold
    required property MainViewModel shell
    required property CustomizationStore customizationStore
    required property PageHost pages
    color: Theme.textBackground

    Loader {
        id: page
        objectName: "page"
        anchors.fill: parent
        function rebuild() {
            if (scaffold.pages.pageName.length > 0) {
                page.setSource(scaffold.pages.page, { viewModel: scaffold.pages.viewModel })
                return
            }
            page.source = ""
            page.sourceComponent = scaffold.shell.selection === "customization" ? customizationPage : placeholderPage
        }
        Component.onCompleted: rebuild()
        Connections {
            target: scaffold.pages
            function onPageChanged() { page.rebuild() }
        }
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
