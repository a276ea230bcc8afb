import QtQuick
import QtQuick.Controls as C
import QtQuick.Layouts
import Tavrin.Design
import Tavrin.Pages.Superpresets

// The sheet that creates or edits a rule: condition kind and subject, preset, name and
// switch. Works on the editor model's draft; Cancel (Escape) keeps the rules as they
// are, the save button (Return) adds or saves.
EQPopup {
    id: sheet
    required property RuleEditorModel editor
    parent: C.Overlay.overlay
    anchors.centerIn: parent
    modal: true
    focus: true
    width: 460
    readonly property real minimumHeight: 420
    padding: 0
    closePolicy: C.Popup.CloseOnEscape
    // Opens with a draft and closes without one; closing by Escape drops the draft.
    onClosed: editor.cancel()
    // The sheet's own column takes the keys at once, so Return saves before any field
    // has been clicked; a field that has focus passes on the Return it does not use.
    onOpened: sheet.contentItem.forceActiveFocus()
    Connections {
        target: sheet.editor
        function onChanged() {
            if (sheet.editor.isOpen && !sheet.opened)
                sheet.open()
            else if (!sheet.editor.isOpen && sheet.opened)
                sheet.close()
        }
    }
    background: EQSurface { kind: EQSurface.Card; radius: 12 }

    component SectionTitle: Text {
        textFormat: Text.PlainText
        font.family: Theme.fontFamily
        font.pointSize: Theme.points(12)
        font.weight: Font.DemiBold
        color: Theme.secondary
    }
    component FieldLabel: Text {
        Layout.preferredWidth: 110
        textFormat: Text.PlainText
        font.family: Theme.fontFamily
        font.pointSize: Theme.points(13)
        color: Theme.primary
    }

    component Group: EQInsetPanel {
        default property alias content: inner.data
        cornerRadius: 8
        height: inner.implicitHeight + 20
        Column {
            id: inner
            x: 12
            y: 10
            width: parent.width - 24
        }
    }

    contentItem: Column {
        objectName: "ruleEditorContent"
        spacing: 0
        focus: true
        // Return is the default button's here: a switch or check box inside passes it on.
        readonly property bool answersReturn: true
        Keys.onReturnPressed: if (sheet.editor.canSave) sheet.editor.save()
        Keys.onEnterPressed: if (sheet.editor.canSave) sheet.editor.save()
        Text {
            x: 16
            topPadding: 16
            bottomPadding: 8
            text: sheet.editor.title
            textFormat: Text.PlainText
            font.family: Theme.fontFamily
            font.pointSize: Theme.points(Theme.headlineSize)
            font.weight: Font.DemiBold
            color: Theme.primary
            Accessible.role: Accessible.Heading
        }
        Column {
            x: 16
            width: sheet.width - 32
            spacing: 8
            bottomPadding: 14
            SectionTitle { text: qsTr("When this is true") }
            Group {
                width: parent.width
                ColumnLayout {
                    width: parent.width
                    spacing: 10
                    RowLayout {
                        FieldLabel { text: qsTr("Condition") }
                        EQSegmented {
                            objectName: "editorKind"
                            items: [{ value: 0, label: sheet.editor.kindTitles[0] },
                                    { value: 1, label: sheet.editor.kindTitles[1] }]
                            selection: sheet.editor.kindIndex
                            Accessible.name: qsTr("Condition")
                            onChosen: (value) => sheet.editor.setKindIndex(value)
                        }
                        Item { Layout.fillWidth: true }
                    }
                    RowLayout {
                        FieldLabel { text: sheet.editor.subjectLabel }
                        EQPopupPicker {
                            objectName: "editorSubject"
                            Layout.maximumWidth: 280
                            label: sheet.editor.subjectLabel
                            choices: sheet.editor.subjectOptions
                            currentIndex: sheet.editor.subjectIndex
                            onChosen: (index) => sheet.editor.setSubjectIndex(index)
                        }
                        Item { Layout.fillWidth: true }
                    }
                }
            }
            SectionTitle { text: qsTr("Switch to this preset") }
            Group {
                width: parent.width
                RowLayout {
                    width: parent.width
                    FieldLabel { text: qsTr("Preset") }
                    EQPopupPicker {
                        objectName: "editorPreset"
                        Layout.maximumWidth: 280
                        label: qsTr("Preset")
                        choices: sheet.editor.presetOptions
                        currentIndex: sheet.editor.presetIndex
                        onChosen: (index) => sheet.editor.setPresetIndex(index)
                    }
                    Item { Layout.fillWidth: true }
                }
            }
            Item { width: 1; height: 4 }
            Group {
                width: parent.width
                ColumnLayout {
                    width: parent.width
                    spacing: 10
                    RowLayout {
                        FieldLabel { text: qsTr("Name (optional)") }
                        EQTextField {
                            objectName: "editorName"
                            Layout.fillWidth: true
                            text: sheet.editor.name
                            placeholderText: sheet.editor.namePlaceholder
                            Accessible.name: qsTr("Name (optional)")
                            onTextEdited: sheet.editor.setName(text)
                        }
                    }
                    RowLayout {
                        FieldLabel { text: qsTr("Enabled") }
                        Item { Layout.fillWidth: true }
                        EQSwitch {
                            objectName: "editorEnabled"
                            text: qsTr("Enabled")
                            checked: sheet.editor.isEnabled
                            onToggled: sheet.editor.setEnabled(checked)
                        }
                    }
                }
            }
        }
        // A short form keeps the sheet at its least height, with the buttons at the foot.
        // (The content is deferred: its parts carry no ids, so they are summed here.)
        Item {
            objectName: "ruleEditorFiller"
            width: 1
            height: {
                if (!parent)
                    return 0
                let taken = 0
                const parts = parent.children
                for (let i = 0; i < parts.length; ++i)
                    if (parts[i].objectName !== "ruleEditorFiller")
                        taken += parts[i].height
                return Math.max(0, sheet.minimumHeight - taken)
            }
        }
        EQDivider { width: sheet.width }
        RowLayout {
            x: 16
            width: sheet.width - 32
            height: 54
            EQSmallButton {
                objectName: "editorCancel"
                text: qsTr("Cancel")
                onClicked: sheet.editor.cancel()
            }
            Item { Layout.fillWidth: true }
            EQSmallButton {
                objectName: "editorSave"
                prominent: true
                text: sheet.editor.saveTitle
                enabled: sheet.editor.canSave
                onClicked: sheet.editor.save()
            }
        }
    }
}
