import QtQuick
import Tavrin.Design

// A hairline one device pixel thick: a thinner rectangle falls between pixel centres
// and is dropped or flickers on the GPU renderer.
Rectangle {
    objectName: "divider"
    implicitHeight: 1 / Math.max(1, Screen.devicePixelRatio)
    height: implicitHeight
    color: Theme.separator
}
