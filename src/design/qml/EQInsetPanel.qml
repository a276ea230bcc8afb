import QtQuick
import Tavrin.Design

// The recessed look of banners and inner panels: faint fill, hairline, no shadow.
Rectangle {
    property real cornerRadius: 12
    radius: cornerRadius
    color: Theme.faintFill
    border.width: 1 / Screen.devicePixelRatio
    border.color: Theme.hairline
}
