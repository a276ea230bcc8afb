import QtQuick
import Tavrin.Design

Rectangle {
    implicitHeight: 0.5
    height: 0.5
    color: Theme.separator
}
