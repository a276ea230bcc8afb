import QtQuick
import QtQuick.Controls as C
import QtQuick.Window
import Tavrin.Design
import Tavrin.Onboarding

// The stand-alone driver installation window: one page per phase of its model, laid
// out like an onboarding screen without progress dots. Every button calls one model
// operation; the model decides every sentence that depends on state.
Window {
    id: window
    required property DriverInstallModel model
    signal quitRequested()
    Shortcut { sequence: "Ctrl+Q"; onActivated: window.quitRequested() }
    width: 520
    height: 460
    minimumWidth: 520
    maximumWidth: 520
    minimumHeight: 460
    maximumHeight: 460
    flags: Qt.Dialog | Qt.WindowTitleHint | Qt.WindowCloseButtonHint
    title: model.title
    color: Theme.windowBackground

    component StepRow: Row {
        id: row
        property int number: 1
        property string symbol: ""
        property string text: ""
        width: parent ? parent.width : 0
        spacing: 10
        Rectangle {
            width: 22; height: 22; radius: 11
            color: Theme.subtleFill
            Text {
                anchors.centerIn: parent
                text: row.number
                color: Theme.secondary
                font.family: Theme.fontFamily
                font.pointSize: Theme.points(11)
                font.weight: Font.DemiBold
            }
        }
        EQSymbol { name: row.symbol; pointSize: 16; color: Theme.accent; anchors.verticalCenter: parent.verticalCenter }
        Text {
            width: row.width - 64
            anchors.verticalCenter: parent.verticalCenter
            wrapMode: Text.WordWrap
            text: row.text
            color: Theme.primary
            font.family: Theme.fontFamily
            font.pointSize: Theme.points(12)
        }
    }

    component Footnote: Text {
        width: parent ? parent.width : 0
        wrapMode: Text.WordWrap
        color: Theme.secondary
        font.family: Theme.fontFamily
        font.pointSize: Theme.points(11)
    }

    readonly property var pages: ({
        "ready": { symbol: "square.and.arrow.down", tint: Theme.accent,
                   title: model.title, subtitle: model.explanation },
        "working": { symbol: "gearshape", tint: Theme.accent,
                     title: qsTr("Installing"), subtitle: model.statusDetail },
        "approvalNeeded": { symbol: "checkmark.shield", tint: Theme.orange,
                            title: qsTr("Approve Tavrin's Helper"),
                            subtitle: qsTr("Your system needs your permission before Tavrin's installer can run.") },
        "installed": { symbol: "checkmark.seal.fill", tint: Theme.green,
                       title: qsTr("Driver Installed"), subtitle: model.successMessage },
        "failed": { symbol: "exclamationmark.triangle.fill", tint: Theme.orange,
                    title: qsTr("The Driver Didn't Install"), subtitle: model.failureMessage }
    })
    readonly property var page: pages[model.phase]

    Item {
        id: sheet
        objectName: "driverInstallSheet"
        anchors.fill: parent
        focus: true
        // Return presses the page's default button.
        function pressDefault() {
            if (defaultButton.visible && defaultButton.enabled)
                defaultButton.clicked()
        }
        // Return is the default button's here: a switch or check box inside passes it on.
        readonly property bool answersReturn: true
        Keys.onReturnPressed: sheet.pressDefault()
        Keys.onEnterPressed: sheet.pressDefault()

        Column {
            id: head
            anchors.top: parent.top
            anchors.topMargin: 36
            anchors.horizontalCenter: parent.horizontalCenter
            width: parent.width - 80
            spacing: 12
            EQSymbol {
                objectName: "pageSymbol"
                anchors.horizontalCenter: parent.horizontalCenter
                name: window.page.symbol
                pointSize: 40
                color: window.page.tint
            }
            Text {
                objectName: "pageTitle"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: window.page.title
                color: Theme.primary
                font.family: Theme.fontFamily
                font.pointSize: Theme.points(20)
                font.weight: Font.DemiBold
            }
            Text {
                objectName: "pageSubtitle"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                visible: text.length > 0
                text: window.page.subtitle
                color: Theme.secondary
                font.family: Theme.fontFamily
                font.pointSize: Theme.points(13)
            }
        }

        Column {
            id: content
            objectName: "pageContent"
            anchors.top: head.bottom
            anchors.topMargin: 20
            anchors.horizontalCenter: parent.horizontalCenter
            width: parent.width - 80
            spacing: 12

            Column {
                objectName: "readySteps"
                visible: window.model.phase === "ready"
                width: parent.width
                spacing: 12
                StepRow { number: 1; symbol: "lock.shield"; text: qsTr("Enter your administrator password so Tavrin can install the driver.") }
                StepRow { number: 2; symbol: "checkmark.shield"; text: qsTr("If the system asks, allow Tavrin's helper in its authentication prompt.") }
                StepRow { number: 3; symbol: "speaker.wave.2.fill"; text: qsTr("Your audio goes quiet for a moment while the audio server reloads.") }
                Footnote {
                    objectName: "afterwardsNote"
                    visible: text.length > 0
                    topPadding: 4
                    text: window.model.afterwardsNote
                }
            }

            EQBusyIndicator {
                objectName: "progress"
                visible: window.model.phase === "working"
                running: visible
                anchors.horizontalCenter: parent.horizontalCenter
                topPadding: 8
                Accessible.name: window.model.statusDetail
            }

            Column {
                objectName: "approvalSteps"
                visible: window.model.phase === "approvalNeeded"
                width: parent.width
                spacing: 12
                StepRow { number: 1; symbol: "lock.shield"; text: qsTr("Answer the system's authentication prompt for Tavrin's helper.") }
                StepRow { number: 2; symbol: "person.badge.shield.checkmark"; text: qsTr("Enter your administrator password to allow it to run.") }
                Footnote { topPadding: 4; text: qsTr("Setup continues by itself as soon as you do.") }
                Text {
                    objectName: "grantStatus"
                    topPadding: 4
                    visible: window.model.waitingForGrant || window.model.grantSeen
                    text: window.model.grantSeen ? qsTr("Approved — continuing…") : qsTr("Waiting for your approval…")
                    color: window.model.grantSeen ? Theme.green : Theme.secondary
                    font.family: Theme.fontFamily
                    font.pointSize: Theme.points(12)
                }
            }

            Footnote {
                objectName: "unaffectedNote"
                visible: window.model.phase === "failed"
                horizontalAlignment: Text.AlignHCenter
                text: qsTr("Your audio is unaffected. Nothing was changed.")
            }
        }

        Item {
            id: footer
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: 24
            height: 30

            EQSmallButton {
                objectName: "cancelButton"
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                visible: window.model.phase === "ready" || window.model.phase === "approvalNeeded"
                         || window.model.phase === "failed"
                text: qsTr("Cancel")
                onClicked: window.model.dismiss()
            }
            Text {
                objectName: "pleaseWait"
                anchors.centerIn: parent
                visible: window.model.phase === "working"
                text: qsTr("Please wait…")
                color: Theme.secondary
                font.family: Theme.fontFamily
                font.pointSize: Theme.points(12)
            }
            EQSmallButton {
                id: defaultButton
                objectName: "defaultButton"
                anchors.verticalCenter: parent.verticalCenter
                anchors.right: window.model.phase === "installed" ? undefined : parent.right
                anchors.horizontalCenter: window.model.phase === "installed" ? parent.horizontalCenter : undefined
                visible: window.model.phase !== "working"
                enabled: !(window.model.phase === "approvalNeeded" && window.model.waitingForGrant)
                prominent: true
                text: {
                    switch (window.model.phase) {
                    case "ready": return window.model.buttonTitle
                    case "installed": return qsTr("Done")
                    }
                    return qsTr("Try Again")
                }
                onClicked: {
                    if (window.model.phase === "installed")
                        window.model.dismiss()
                    else
                        window.model.run()
                }
            }
        }
    }
}
