import QtQuick
import Tavrin.Design

// The theme colour a view model names ("blue", "teal", ...).
QtObject {
    function of(name: string): color {
        switch (name) {
        case "blue": return Theme.blue
        case "teal": return Theme.teal
        case "purple": return Theme.purple
        case "green": return Theme.green
        case "orange": return Theme.orange
        default: return Theme.secondary
        }
    }
}
