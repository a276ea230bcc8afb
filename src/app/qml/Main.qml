import QtQuick
import QtQuick.Controls as C
import QtQuick.Layouts
import Tavrin.Design
import Tavrin.App

// The main window: the grouped sidebar, the detail column with its toolbar, the driver
// health banner and the selected page, and the command palette over everything while
// it is presented. Layout only: every rule lives in the view models.
C.ApplicationWindow {
    id: window
    objectName: "main"
    title: "Tavrin"
    width: 880
    height: 560
    minimumWidth: 880
    minimumHeight: 560
    color: Theme.windowBackground

    required property QtObject appState
    required property MainViewModel shell
    required property ToolbarModel toolbar
    required property ToolbarVolumeModel volume
    required property DriverHealthBannerModel banner
    required property StorageNoticeBannerModel storageBanner
    required property AudioServerBannerModel audioServerBanner
    required property CustomizationStore customizationStore
    required property PageHost pages
    required property QtObject windows
    // The palette's model (a new one for each presentation) and whether it shows.
    property CommandPaletteModel commandPalette: null
    property bool commandPaletteShown: false
    // The tray panel, asked for from the menu where no tray icon offers it.
    signal trayPanelRequested()
    // File ▸ Quit Tavrin: the application ends (the window alone cannot).
    signal quitRequested()

    // The menus draw in the theme; each item's key sits in a column at the right edge.
    menuBar: EQMenuBar {
        objectName: "menuBar"
        EQMenu {
            objectName: "fileMenu"
            title: qsTr("File")
            EQMenuItem { text: qsTr("Import EQ Filters…"); shortcut: "Ctrl+I"; onTriggered: window.shell.importEQFilters() }
            EQMenuSeparator {}
            EQMenuItem { text: qsTr("Close Window"); shortcut: "Ctrl+W"; onTriggered: window.close() }
            EQMenuItem { text: qsTr("Quit Tavrin"); shortcut: "Ctrl+Q"; onTriggered: window.quitRequested() }
        }
        EQMenu {
            objectName: "editMenu"
            title: qsTr("Edit")
            EQMenuItem {
                text: window.shell.undoTitle
                shortcut: "Ctrl+Z"
                enabled: window.shell.canUndo
                onTriggered: window.shell.undo()
            }
            EQMenuItem {
                text: window.shell.redoTitle
                shortcut: "Ctrl+Shift+Z"
                enabled: window.shell.canRedo
                onTriggered: window.shell.redo()
            }
        }
        EQMenu {
            id: viewMenu
            objectName: "viewMenu"
            title: qsTr("View")
            Instantiator {
                model: window.shell.menuSections
                delegate: EQMenuItem {
                    required property var modelData
                    text: modelData.title
                    shortcut: modelData.shortcut
                    onTriggered: window.shell.openSection(modelData.id)
                }
                onObjectAdded: (index, object) => viewMenu.insertItem(index, object)
                onObjectRemoved: (index, object) => viewMenu.removeItem(object)
            }
            EQMenuSeparator {}
            EQMenuItem { text: qsTr("Command Palette…"); shortcut: "Ctrl+K"; onTriggered: window.shell.showCommandPalette() }
            EQMenuItem { objectName: "trayPanelItem"; text: qsTr("Tray Panel…"); onTriggered: window.trayPanelRequested() }
        }
        EQMenu {
            objectName: "controlsMenu"
            title: qsTr("Controls")
            EQMenuItem {
                id: enableItem
                text: qsTr("Enable Tavrin")
                shortcut: "Ctrl+Shift+E"
                checkable: true
                checked: window.shell.isEnabled
                onTriggered: {
                    window.shell.isEnabled = checked
                    // The click toggled the mark; the state, which may refuse, owns it.
                    enableItem.checked = Qt.binding(() => window.shell.isEnabled)
                }
            }
            EQMenuItem {
                id: compareItem
                text: qsTr("Compare with Original")
                shortcut: "Ctrl+Shift+B"
                checkable: true
                enabled: window.shell.isEnabled
                checked: window.shell.isComparing
                onTriggered: {
                    window.shell.isComparing = checked
                    compareItem.checked = Qt.binding(() => window.shell.isComparing)
                }
            }
            EQMenuSeparator {}
            EQMenuItem { text: qsTr("Reset Equalizer to Flat"); onTriggered: window.shell.resetEqualizer() }
        }
    }

    // Application-wide keys; Ctrl stands for the Command key.
    Shortcut { sequence: "Ctrl+Shift+E"; context: Qt.ApplicationShortcut; onActivated: window.shell.isEnabled = !window.shell.isEnabled }
    Shortcut { sequence: "Ctrl+Shift+B"; context: Qt.ApplicationShortcut; enabled: window.shell.isEnabled; onActivated: window.shell.isComparing = !window.shell.isComparing }
    Shortcut { sequence: "Ctrl+I"; context: Qt.ApplicationShortcut; onActivated: window.shell.importEQFilters() }
    Shortcut { sequence: "Ctrl+W"; onActivated: window.close() }
    // Each of Tavrin's windows holds its own Quit: one for the whole application would be
    // ambiguous beside theirs (and neither would act), and gone before this window exists.
    Shortcut { sequence: "Ctrl+Q"; onActivated: window.quitRequested() }
    Shortcut { sequence: "Ctrl+K"; context: Qt.ApplicationShortcut; onActivated: window.shell.showCommandPalette() }
    Shortcut { sequences: [StandardKey.Undo]; enabled: window.shell.canUndo; onActivated: window.shell.undo() }
    Shortcut { sequences: [StandardKey.Redo]; enabled: window.shell.canRedo; onActivated: window.shell.redo() }
    // Each section's key, in an item of the window: Qt 6.8 matches a shortcut through the
    // window it is in, which an object an Instantiator makes does not have.
    Repeater {
        model: window.shell.menuSections
        delegate: Item {
            id: sectionKey
            required property var modelData
            Shortcut {
                // Only the first nine sections have a key.
                enabled: sectionKey.modelData.shortcut.length > 0
                sequence: sectionKey.modelData.shortcut
                context: Qt.ApplicationShortcut
                onActivated: window.shell.openSection(sectionKey.modelData.id)
            }
        }
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        Sidebar {
            objectName: "sidebar"
            Layout.fillHeight: true
            Layout.preferredWidth: 232
            Layout.minimumWidth: 212
            Layout.maximumWidth: 300
            shell: window.shell
            windowActive: window.active
        }
        Rectangle { Layout.fillHeight: true; implicitWidth: 1; color: Theme.separator }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            ThemeWindowTint { anchors.fill: parent }
            ColumnLayout {
                anchors.fill: parent
                spacing: 0
                MainToolbar {
                    objectName: "toolbar"
                    Layout.fillWidth: true
                    toolbar: window.toolbar
                    volume: window.volume
                }
                Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }
                DriverHealthBanner {
                    objectName: "driverHealthBanner"
                    Layout.fillWidth: true
                    banner: window.banner
                }
                StorageNoticeBanner {
                    objectName: "storageNoticeBanner"
                    Layout.fillWidth: true
                    banner: window.storageBanner
                }
                AudioServerBanner {
                    objectName: "audioServerBanner"
                    Layout.fillWidth: true
                    banner: window.audioServerBanner
                }
                DetailScaffold {
                    objectName: "detail"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    shell: window.shell
                    customizationStore: window.customizationStore
                    pages: window.pages
                }
            }
        }
    }

    Loader {
        objectName: "paletteLoader"
        anchors.fill: parent
        active: window.commandPaletteShown && window.commandPalette !== null
        sourceComponent: CommandPaletteOverlay { paletteModel: window.commandPalette }
    }
}
