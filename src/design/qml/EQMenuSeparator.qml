import QtQuick
import QtQuick.Controls as C
import Tavrin.Design

// A divider between groups of menu items: one snapped hairline with room above and below.
C.MenuSeparator {
    objectName: "menuDivider"
    topPadding: 4
    bottomPadding: 4
    leftPadding: 10
    rightPadding: 10
    contentItem: EQDivider { color: Theme.hairline }
}
