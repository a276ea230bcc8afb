import QtQuick
import QtQuick.Layouts
import Tavrin.Design
import Tavrin.Pages.Sources

// Sources: what feeds the effect chain (system audio, an input device or an audio file
// with its transport). Layout only; the view model decides every value, sentence and
// command. While shown, the page polls the capture front ten times a second.
Item {
    id: page
    required property AudioSourcesViewModel viewModel
    property bool dropTargeted: false

    Timer {
        interval: 100
        repeat: true
        running: page.visible
        onTriggered: page.viewModel.refresh()
    }
    Component.onCompleted: page.viewModel.refreshFileInfo()
    Connections {
        target: page.viewModel
        // Keyed by the path: the capture front ignores a path it already read.
        function onChanged() { page.viewModel.refreshFileInfo() }
    }

    EQPane {
        id: pane
        objectName: "sourcesPane"
        anchors.fill: parent

        EQPaneTitle {
            width: parent.width
            title: qsTr("Sources")
            subtitle: qsTr("Choose what plays through your effects: system audio, a microphone or instrument, or an audio file.")
        }
        EQEngineOffBanner {
            objectName: "engineOffBanner"
            width: parent.width
            engine: page.viewModel.engine
            message: qsTr("Sources play through Tavrin. Turn it on to hear them.")
        }
        Item { width: 1; height: 14 }
        EQSectionCard {
            id: sourceCard
            objectName: "sourceCard"
            width: parent.width
            radius: 12
            EQCardHeader {
                systemImage: page.viewModel.headerSymbol
                tint: Theme.blue
                title: qsTr("Input Source")
                subtitle: page.viewModel.statusMessage
                EQBadge {
                    objectName: "statusBadge"
                    visible: page.viewModel.sourceStatus !== AudioSourcesViewModel.None
                    text: page.viewModel.sourceStatus === AudioSourcesViewModel.Live ? qsTr("Live") : qsTr("Fallback")
                    tint: page.viewModel.sourceStatus === AudioSourcesViewModel.Live ? Theme.green : Theme.orange
                    help: page.viewModel.sourceStatus === AudioSourcesViewModel.Live
                          ? qsTr("The source is playing through your effects")
                          : qsTr("The source couldn’t start, so Tavrin is capturing system audio instead")
                    Accessible.name: page.viewModel.sourceStatus === AudioSourcesViewModel.Live
                                     ? qsTr("Source is live") : qsTr("Source fell back to system audio")
                }
            }
            Column {
                x: 16
                width: parent.width - 32
                topPadding: 12
                bottomPadding: 14
                spacing: 12
                EQSegmented {
                    objectName: "sourcePicker"
                    Accessible.name: qsTr("Audio source")
                    items: page.viewModel.kindItems
                    selection: page.viewModel.kind
                    onChosen: (value) => page.viewModel.selectKind(value)
                }
                Text {
                    objectName: "systemNote"
                    visible: page.viewModel.kind === 0
                    width: parent.width
                    text: qsTr("Everything your computer plays is captured and processed (the normal Tavrin mode).")
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    font.family: Theme.fontFamily
                    font.pointSize: Theme.points(11.5)
                    color: Theme.secondary
                }
                InputDeviceBody {
                    objectName: "inputBody"
                    visible: page.viewModel.kind === 1
                    width: parent.width
                    model: page.viewModel
                }
                AudioFileBody {
                    objectName: "fileBody"
                    visible: page.viewModel.kind === 2
                    width: parent.width
                    model: page.viewModel
                }
            }
        }
        Item { width: 1; height: 18 }
        RowLayout {
            width: parent.width
            spacing: 6
            EQSymbol {
                Layout.alignment: Qt.AlignTop
                name: page.viewModel.kind === 0 ? "checkmark.circle" : "info.circle"
                color: Theme.secondary
                pointSize: 12
            }
            Text {
                objectName: "notesLine"
                Layout.fillWidth: true
                text: page.viewModel.kind === 0
                      ? qsTr("Sources apply your whole effect chain (EQ, spatial, plugins and volume) to whatever you pick.")
                      : qsTr("While a source is active, other system audio is not processed. Switch back to System Audio to hear your computer as usual.")
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                font.family: Theme.fontFamily
                font.pixelSize: Theme.captionSize
                color: Theme.secondary
            }
        }
    }

    // The drop target and its border belong to the source card, so they follow it
    // wherever the layout, a banner or scrolling puts it; the border is never in the
    // way of a click.
    DropArea {
        objectName: "sourceDropArea"
        parent: sourceCard
        anchors.fill: parent
        keys: ["text/uri-list"]
        onEntered: (drag) => {
            page.dropTargeted = true
            drag.accepted = page.viewModel.acceptsDrop(drag.urls)
        }
        onExited: page.dropTargeted = false
        onDropped: (drop) => {
            page.dropTargeted = false
            if (page.viewModel.handleDrop(drop.urls))
                drop.acceptProposedAction()
        }
    }
    Rectangle {
        objectName: "dropHighlight"
        parent: sourceCard
        anchors.fill: parent
        visible: page.dropTargeted
        radius: 12
        color: "transparent"
        border.width: 2
        border.color: Theme.accent
        enabled: false
    }
}
