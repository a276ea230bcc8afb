import QtQuick
import QtQuick.Templates as T
import Tavrin.Design

// A hairline between groups of an `EQMenu`'s items, snapped to whole device pixels.
T.MenuSeparator {
    id: divider
    objectName: "menuDivider"
    padding: 0
    topPadding: 4
    bottomPadding: 4
    implicitWidth: 120
    implicitHeight: topPadding + bottomPadding + contentItem.implicitHeight
    contentItem: Rectangle {
        implicitHeight: 1 / Screen.devicePixelRatio
        color: Theme.hairline
    }
}
