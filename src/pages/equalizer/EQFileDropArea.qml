import QtQuick
import Tavrin.Pages.Equalizer

// Filter-text files dropped anywhere on an equalizer page: the first one that reads as
// text opens the import sheet with it; a drop that yields no text is refused and opens
// nothing. Nothing is highlighted while a drag hovers.
DropArea {
    id: area
    required property EQImporter importer
    anchors.fill: parent
    keys: ["text/uri-list"]
    onDropped: (drop) => {
        if (area.importer.dropFiles(drop.urls))
            drop.acceptProposedAction()
        else
            drop.accepted = false
    }
}
