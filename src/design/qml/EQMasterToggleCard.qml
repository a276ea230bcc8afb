import QtQuick
import Tavrin.Design

// A card that is only a header with an on/off switch.
EQSectionCard {
    id: card
    property string systemImage: ""
    property color tint: "transparent"
    property string title: ""
    property string subtitle: ""
    property bool isOn: false
    property string accessibilityLabelText: ""
    property string help: ""
    signal toggled(bool on)
    radius: 12
    EQCardHeader {
        systemImage: card.systemImage
        tint: card.tint
        title: card.title
        subtitle: card.subtitle
        EQSwitch {
            text: card.accessibilityLabelText.length > 0 ? card.accessibilityLabelText : card.title
            help: card.help
            checked: card.isOn
            onToggled: card.toggled(checked)
        }
    }
}
