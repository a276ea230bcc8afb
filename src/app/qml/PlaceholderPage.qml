import QtQuick
import Tavrin.Design

// A section whose page is not built yet: its title and one sentence.
EQPane {
    id: placeholder
    property string title: ""
    property string sentence: ""
    EQPaneTitle {
        objectName: "placeholderTitle"
        title: placeholder.title
        subtitle: placeholder.sentence
    }
}
