import QtQuick
import QtQuick.Templates as T
import Tavrin.Design

// The title above a group of an `EQMenu`'s items ("Filter Type"): small, secondary and
// not a choice, so it takes neither clicks nor keyboard focus.
T.MenuItem {
    id: title
    objectName: "menuTitle"
    enabled: false
    leftPadding: 10
    rightPadding: 14
    implicitWidth: leftPadding + Math.ceil(metrics.advanceWidth) + rightPadding
    implicitHeight: 22
    Accessible.role: Accessible.Heading
    font.family: Theme.fontFamily
    font.pointSize: Theme.points(11)
    font.weight: Font.DemiBold
    TextMetrics {
        id: metrics
        font: title.font
        text: title.text
    }
    contentItem: Text {
        text: title.text
        textFormat: Text.PlainText
        font: title.font
        color: Theme.secondary
        verticalAlignment: Text.AlignVCenter
    }
    background: Item {}
}
