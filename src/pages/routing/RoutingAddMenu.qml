import QtQuick
import QtQuick.Templates as T
import Tavrin.Design
import Tavrin.Pages.Routing

// An add menu of a column header. Its items are built from the catalogue each time it
// opens, so it offers what can be added at that moment; rows of a section follow the
// section's title as a menu shows one. The choice of "Select Application…" is followed
// by a divider; with nothing to offer the menu says so in one line.
EQMenu {
    id: menu
    property RoutingRows choices: null
    property string emptyText: ""
    signal chosen(string key)

    function build() {
        while (menu.count > 0)
            menu.removeItem(menu.itemAt(0))
        const rows = menu.choices ? menu.choices.count : 0
        for (let i = 0; i < rows; ++i) {
            const row = menu.choices.at(i)
            if (row.firstInSection && row.section.length > 0)
                menu.addItem(sectionTitle.createObject(null, { text: row.section }))
            menu.addItem(choiceItem.createObject(null, { key: row.key, text: row.title, systemImage: row.icon, imageSource: row.image ?? "" }))
            if (row.key === "select")
                menu.addItem(divider.createObject(null))
        }
        if (rows === 0 && menu.emptyText.length > 0)
            menu.addItem(sectionTitle.createObject(null, { objectName: "menuEmptyText", text: menu.emptyText }))
    }
    function openBelow(anchor: Item) {
        build()
        parent = anchor
        x = 0
        y = anchor.height + 4
        open()
    }

    // The items are made apart from the menu's own scope: they hand their choice here.
    QtObject {
        id: relay
        signal picked(string key)
        onPicked: key => menu.chosen(key)
    }
    Component {
        id: choiceItem
        EQMenuItem {
            property string key
            objectName: "menu:" + key
            onTriggered: relay.picked(key)
        }
    }
    Component {
        id: sectionTitle
        T.MenuItem {
            id: title
            enabled: false
            implicitWidth: leftPadding + titleMetrics.advanceWidth + rightPadding
            implicitHeight: 22
            leftPadding: 8
            rightPadding: 14
            topPadding: 4
            font.family: Theme.fontFamily
            font.pointSize: Theme.points(11)
            font.weight: Font.DemiBold
            TextMetrics { id: titleMetrics; font: title.font; text: title.text }
            contentItem: Text {
                text: title.text
                textFormat: Text.PlainText
                font: title.font
                color: Theme.secondary
                verticalAlignment: Text.AlignVCenter
            }
            background: Item {}
        }
    }
    Component {
        id: divider
        EQMenuSeparator {}
    }
}
