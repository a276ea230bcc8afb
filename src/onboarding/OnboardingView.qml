import QtQuick
import QtQuick.Controls as C
import QtQuick.Layouts
import QtQuick.Templates as T
import Tavrin.Design
import Tavrin.Onboarding

// The onboarding view shell: the progress dots, then the screen of the current step.
// Layout only; the view model decides every sentence that depends on state. Return
// presses the current screen's default button while it can be pressed.
Rectangle {
    id: shell
    objectName: "onboardingShell"
    required property OnboardingViewModel viewModel
    // Set by the screen that has one; null while the screen answers Return with nothing.
    property EQSmallButton defaultButton: null
    color: Theme.windowBackground
    focus: true

    function pressDefault() {
        const button = shell.defaultButton
        if (button && button.visible && button.enabled)
            button.clicked()
    }
    // Return is the default button's here: a switch or check box inside passes it on.
    readonly property bool answersReturn: true
    Keys.onReturnPressed: shell.pressDefault()
    Keys.onEnterPressed: shell.pressDefault()

    component Screen: Column {
        id: screen
        property string symbol: ""
        property string heading: ""
        property string body: ""
        property color symbolColor: Theme.accent
        width: parent ? parent.width : 460
        spacing: 14
        EQSymbol {
            anchors.horizontalCenter: parent.horizontalCenter
            name: screen.symbol
            pointSize: 52
            color: screen.symbolColor
        }
        Text {
            objectName: "screenTitle"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: screen.heading
            color: Theme.primary
            font.family: Theme.fontFamily
            font.pointSize: Theme.points(20)
            font.weight: Font.DemiBold
        }
        Text {
            width: parent.width
            visible: text.length > 0
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: screen.body
            color: Theme.secondary
            font.family: Theme.fontFamily
            font.pointSize: Theme.points(13)
        }
    }

    component Point: Row {
        id: point
        property string symbol: ""
        property string heading: ""
        property string body: ""
        width: parent ? parent.width : 0
        spacing: 12
        EQSymbol { name: point.symbol; pointSize: 18; color: Theme.accent }
        Column {
            width: point.width - 42
            spacing: 2
            Text {
                width: parent.width
                wrapMode: Text.WordWrap
                text: point.heading
                color: Theme.primary
                font.family: Theme.fontFamily
                font.pointSize: Theme.points(13)
                font.weight: Font.DemiBold
            }
            Text {
                width: parent.width
                wrapMode: Text.WordWrap
                text: point.body
                color: Theme.secondary
                font.family: Theme.fontFamily
                font.pointSize: Theme.points(12)
            }
        }
    }

    // A screen with a footer: the screen's column at the top, the footer at the bottom.
    component ScreenPage: Item {
        id: page
        property EQSmallButton defaultButton: null
        Component.onCompleted: shell.defaultButton = page.defaultButton
        onDefaultButtonChanged: shell.defaultButton = page.defaultButton
    }

    // The progress dots (where the step has a stage), a divider across the window, then
    // one row: the secondary buttons on the leading side, a flexible space, the primary
    // button on the trailing side.
    component Footer: Column {
        id: footerBar
        default property alias buttons: footerRow.data
        // The screen's column is narrower than the window; the footer spans the window.
        readonly property real overhang: parent ? Math.max(0, (shell.width - parent.width) / 2) : 0
        anchors.left: parent ? parent.left : undefined
        anchors.right: parent ? parent.right : undefined
        anchors.bottom: parent ? parent.bottom : undefined
        anchors.leftMargin: -overhang
        anchors.rightMargin: -overhang
        Item {
            width: footerBar.width
            height: dots.visible ? dots.height + 12 : 0
            Row {
                id: dots
                objectName: "progressDots"
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 8
                visible: shell.viewModel.stage >= 0
                Accessible.role: Accessible.Indicator
                Accessible.name: qsTr("Step %1 of %2").arg(shell.viewModel.stagePosition).arg(shell.viewModel.stageCount)
                Repeater {
                    model: shell.viewModel.stageDots
                    Rectangle {
                        required property bool modelData
                        width: 7; height: 7; radius: 3.5
                        color: modelData ? Theme.accent : Theme.hairline
                    }
                }
            }
        }
        EQDivider { width: footerBar.width }
        RowLayout {
            id: footerRow
            objectName: "footer"
            x: 24
            width: footerBar.width - 48
            height: implicitHeight + 32
            spacing: 12
        }
    }

    component Spacer: Item { Layout.fillWidth: true }

    // A button drawn as a link: accent-coloured symbol and title, no frame.
    component LinkButton: T.Button {
        id: link
        property string systemImage: ""
        padding: 2
        implicitWidth: implicitContentWidth + leftPadding + rightPadding
        implicitHeight: implicitContentHeight + topPadding + bottomPadding
        Accessible.name: text
        contentItem: Row {
            spacing: 5
            EQSymbol {
                name: link.systemImage
                pointSize: 13
                color: Theme.accent
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                text: link.text
                color: Theme.accent
                font.family: Theme.fontFamily
                font.pointSize: Theme.points(13)
                anchors.verticalCenter: parent.verticalCenter
            }
        }
        opacity: down ? 0.7 : 1
        Keys.onReturnPressed: link.clicked()
        Keys.onEnterPressed: link.clicked()
        EQFocusRing { shown: link.visualFocus; cornerRadius: 4 }
    }

    // A reassurance line of a priming screen: symbol column, title over detail.
    component Reassurance: Row {
        id: reassurance
        property string symbol: ""
        property string heading: ""
        property string body: ""
        property real columnWidth: 26
        property bool semiboldCallout: false
        width: parent ? parent.width : 0
        spacing: 12
        Accessible.role: Accessible.StaticText
        Accessible.name: reassurance.heading + ". " + reassurance.body
        Item {
            width: reassurance.columnWidth
            height: reassuranceSymbol.height
            EQSymbol {
                id: reassuranceSymbol
                anchors.horizontalCenter: parent.horizontalCenter
                name: reassurance.symbol
                pointSize: 20
                color: Theme.accent
            }
        }
        Column {
            width: reassurance.width - reassurance.columnWidth - reassurance.spacing
            spacing: 2
            Text {
                width: parent.width
                wrapMode: Text.WordWrap
                text: reassurance.heading
                color: Theme.primary
                font.family: Theme.fontFamily
                font.pointSize: Theme.points(reassurance.semiboldCallout ? 12 : 13)
                font.weight: Font.DemiBold
            }
            Text {
                width: parent.width
                wrapMode: Text.WordWrap
                text: reassurance.body
                color: Theme.secondary
                font.family: Theme.fontFamily
                font.pointSize: Theme.points(12)
            }
        }
    }

    // The waiting line while a grant is awaited, the green check once it arrived.
    component GrantStatusRow: Item {
        id: grantRow
        property string waitingText: ""
        property string grantedText: ""
        readonly property string shownText: shell.viewModel.grantSeen ? grantRow.grantedText
                                           : shell.viewModel.waitingForGrant ? grantRow.waitingText : ""
        width: parent ? parent.width : 0
        height: visible ? grantLine.implicitHeight : 0
        visible: shownText.length > 0
        Row {
            id: grantLine
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 8
            Accessible.role: Accessible.StaticText
            Accessible.name: grantRow.shownText
            EQSymbol {
                visible: shell.viewModel.grantSeen
                name: "checkmark.circle.fill"
                pointSize: 13
                color: Theme.green
                anchors.verticalCenter: parent.verticalCenter
            }
            EQBusyIndicator {
                visible: !shell.viewModel.grantSeen
                running: visible
                implicitWidth: 16
                implicitHeight: 16
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                objectName: "grantStatusText"
                text: grantRow.shownText
                color: shell.viewModel.grantSeen ? Theme.green : Theme.secondary
                font.family: Theme.fontFamily
                font.pointSize: Theme.points(12)
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }

    // A secondary line with its symbol.
    component Note: Row {
        id: note
        property string symbol: ""
        property string text: ""
        spacing: 6
        EQSymbol {
            name: note.symbol
            pointSize: 12
            color: Theme.secondary
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            text: note.text
            color: Theme.secondary
            font.family: Theme.fontFamily
            font.pointSize: Theme.points(11)
            anchors.verticalCenter: parent.verticalCenter
        }
    }

    Loader {
        id: screenLoader
        objectName: "screen"
        anchors.top: parent.top
        anchors.topMargin: 44
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(parent.width - 64, 460)
        sourceComponent: {
            switch (shell.viewModel.step) {
            case "welcome": return welcome
            case "install": return install
            case "approvalHelp": return approval
            case "micPriming": return micPriming
            case "systemAudioPriming": return systemAudioPriming
            case "verifying": return verifying
            case "success": return success
            case "menuBarHint": return menuBarHint
            case "recovery": return recovery
            }
            return welcome
        }
    }

    Component {
        id: welcome
        ScreenPage {
            objectName: "welcomeScreen"
            defaultButton: getStarted
            Screen {
                symbol: "waveform"
                heading: qsTr("Welcome to Tavrin")
                body: qsTr("Shape everything you hear on your computer (EQ, volume, and more) across any output device.")
                Point {
                    visible: !shell.viewModel.driverless
                    symbol: "puzzlepiece.extension"
                    heading: qsTr("A lightweight audio driver")
                    body: qsTr("Tavrin adds a small audio device so it can process your system sound. It runs entirely in user space, with no kernel module.")
                }
                Point {
                    objectName: "driverlessPoint"
                    visible: shell.viewModel.driverless
                    symbol: "bolt.fill"
                    heading: qsTr("Nothing to install")
                    body: shell.viewModel.driverlessPoint
                }
                Point {
                    symbol: "person.badge.shield.checkmark"
                    heading: qsTr("Private by design")
                    body: qsTr("Your audio is processed live, in memory, on this computer. It is never sent anywhere and is recorded only when you ask. Crash reports and reliability metrics are sent only if you turn them on.")
                }
                Point {
                    objectName: "reversiblePoint"
                    symbol: "arrow.counterclockwise"
                    heading: qsTr("Always reversible")
                    body: shell.viewModel.driverless
                          ? qsTr("Turn Tavrin off at any time and your sound goes right back to normal. Nothing is left behind on your computer.")
                          : qsTr("You can turn Tavrin off or remove the driver at any time, and your sound goes right back to normal.")
                }
                Text {
                    objectName: "setupTimeNote"
                    width: parent.width
                    topPadding: 2
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    text: shell.viewModel.driverless
                          ? qsTr("Setup takes a few seconds and one approval.")
                          : qsTr("Setup takes about a minute, with a few quick approvals.")
                    textFormat: Text.PlainText
                    color: Theme.secondary
                    font.family: Theme.fontFamily
                    font.pointSize: Theme.points(11)
                }
            }
            Footer {
                Spacer {}
                EQSmallButton {
                    large: true
                    id: getStarted
                    objectName: "getStarted"
                    prominent: true
                    text: qsTr("Get Started")
                    onClicked: shell.viewModel.getStarted()
                }
            }
        }
    }

    // A check box with its sentence; the state is the model's, written only on a click.
    component ChoiceRow: Row {
        id: choiceRow
        property string boxName: ""
        property string text: ""
        property bool checked: false
        signal toggled(bool on)
        width: parent ? parent.width : 0
        spacing: 8
        EQCheckBox {
            objectName: choiceRow.boxName
            anchors.verticalCenter: parent.verticalCenter
            text: choiceRow.text
            checked: choiceRow.checked
            onClicked: {
                choiceRow.toggled(checked)
                checked = Qt.binding(() => choiceRow.checked)
            }
        }
        Text {
            width: choiceRow.width - 24
            anchors.verticalCenter: parent.verticalCenter
            wrapMode: Text.WordWrap
            text: choiceRow.text
            textFormat: Text.PlainText
            color: Theme.primary
            font.family: Theme.fontFamily
            font.pointSize: Theme.points(12)
        }
    }

    component StepRow: Row {
        id: stepRow
        property int number: 1
        property string symbol: ""
        property string text: ""
        width: parent ? parent.width : 0
        spacing: 10
        Accessible.role: Accessible.StaticText
        Accessible.name: qsTr("Step %1: %2").arg(stepRow.number).arg(stepRow.text)
        Rectangle {
            width: 22; height: 22; radius: 11
            color: Theme.accent
            Text {
                anchors.centerIn: parent
                text: stepRow.number
                color: "white"
                font.family: Theme.fontFamily
                font.pointSize: Theme.points(12)
                font.weight: Font.Bold
            }
        }
        EQSymbol { name: stepRow.symbol; pointSize: 16; color: Theme.accent; anchors.verticalCenter: parent.verticalCenter }
        Text {
            width: stepRow.width - 64
            anchors.verticalCenter: parent.verticalCenter
            wrapMode: Text.WordWrap
            text: stepRow.text
            color: Theme.primary
            font.family: Theme.fontFamily
            font.pointSize: Theme.points(12)
        }
    }

    // Three faces: busy wins over the installer's status; an installed driver offers the
    // audio check; anything else offers the install.
    Component {
        id: install
        ScreenPage {
            id: installScreen
            objectName: "installScreen"
            readonly property string face: shell.viewModel.busy ? "busy"
                                         : shell.viewModel.driverInstalled ? "installed" : "install"
            defaultButton: installScreen.face === "installed" ? verifyAudio
                         : installScreen.face === "install" ? installDriver : null
            Screen {
                symbolColor: face === "installed" ? Theme.green : Theme.accent
                symbol: face === "busy" ? "gearshape" : face === "installed" ? "checkmark.seal" : "square.and.arrow.down"
                heading: face === "busy" ? qsTr("Setting Up Tavrin")
                       : face === "installed" ? qsTr("Driver Already Installed") : qsTr("Install the Audio Driver")
                body: face === "busy" ? shell.viewModel.statusDetail
                    : face === "installed" ? qsTr("The Tavrin audio device is ready. Let's make sure your audio is flowing through it.")
                    : qsTr("Tavrin needs to add its audio device. The system will ask for a few quick approvals.")
                EQBusyIndicator {
                    objectName: "installProgress"
                    visible: installScreen.face === "busy"
                    running: visible
                    anchors.horizontalCenter: parent.horizontalCenter
                    topPadding: 8
                    Accessible.name: shell.viewModel.statusDetail
                }
                Column {
                    objectName: "installSteps"
                    visible: installScreen.face === "install"
                    width: parent.width
                    spacing: 12
                    StepRow { number: 1; symbol: "lock.shield"; text: qsTr("Enter your administrator password so Tavrin can install the driver.") }
                    StepRow { number: 2; symbol: "checkmark.shield"; text: qsTr("If the system asks, allow Tavrin's helper in its authentication prompt.") }
                    StepRow { number: 3; symbol: "mic"; text: qsTr("If the system asks about the microphone, that's how Tavrin listens to its own audio device. Nothing is recorded.") }
                    StepRow { number: 4; symbol: "speaker.wave.2.fill"; text: qsTr("Tavrin plays a short test tone and confirms your audio is flowing.") }
                    Text {
                        width: parent.width
                        topPadding: 4
                        wrapMode: Text.WordWrap
                        text: qsTr("This is the only time you'll need to do this. Nothing leaves your computer.")
                        color: Theme.secondary
                        font.family: Theme.fontFamily
                        font.pointSize: Theme.points(11)
                    }
                }
                Text {
                    objectName: "pleaseWait"
                    anchors.horizontalCenter: parent.horizontalCenter
                    visible: installScreen.face === "busy"
                    text: qsTr("Please wait…")
                    color: Theme.secondary
                    font.family: Theme.fontFamily
                    font.pointSize: Theme.points(12)
                }
            }
            Footer {
                EQSmallButton {
                    large: true
                    objectName: "installNotNow"
                    visible: installScreen.face === "install"
                    text: qsTr("Not Now")
                    onClicked: shell.viewModel.notNow()
                }
                EQSmallButton {
                    large: true
                    objectName: "reinstallDriver"
                    visible: installScreen.face === "installed"
                    text: qsTr("Reinstall")
                    onClicked: shell.viewModel.startSetup()
                }
                Spacer {}
                EQSmallButton {
                    large: true
                    id: installDriver
                    objectName: "installDriver"
                    visible: installScreen.face === "install"
                    prominent: true
                    text: qsTr("Install Driver")
                    onClicked: shell.viewModel.startSetup()
                }
                EQSmallButton {
                    large: true
                    id: verifyAudio
                    objectName: "verifyAudio"
                    visible: installScreen.face === "installed"
                    prominent: true
                    text: qsTr("Verify Audio")
                    onClicked: shell.viewModel.verifyAudio()
                }
            }
        }
    }

    // The helper's service waits for the user's approval in the system's authentication
    // prompt; the model watches for it and carries on by itself.
    Component {
        id: approval
        ScreenPage {
            objectName: "approvalScreen"
            defaultButton: approvalContinue
            Screen {
                symbol: "checkmark.shield"
                symbolColor: Theme.orange
                heading: qsTr("One Approval Needed")
                body: qsTr("Your system needs you to allow Tavrin's helper before it can finish installing.")
                Column {
                    width: parent.width
                    spacing: 14
                    StepRow { number: 1; symbol: "lock.shield"; text: qsTr("Answer the system's authentication prompt for Tavrin's helper.") }
                    StepRow { number: 2; symbol: "person.badge.shield.checkmark"; text: qsTr("Enter your administrator password to allow it.") }
                    StepRow { number: 3; symbol: "arrow.counterclockwise"; text: qsTr("Setup continues by itself the moment it's allowed.") }
                    Text {
                        width: parent.width
                        topPadding: 2
                        wrapMode: Text.WordWrap
                        text: qsTr("Tavrin only uses this to install and load its audio driver.")
                        color: Theme.secondary
                        font.family: Theme.fontFamily
                        font.pointSize: Theme.points(11)
                    }
                    Row {
                        objectName: "grantStatus"
                        topPadding: 4
                        spacing: 6
                        visible: shell.viewModel.waitingForGrant || shell.viewModel.grantSeen
                        EQSymbol {
                            visible: shell.viewModel.grantSeen
                            name: "checkmark.circle.fill"
                            pointSize: 13
                            color: Theme.green
                        }
                        EQBusyIndicator {
                            visible: shell.viewModel.waitingForGrant
                            running: visible
                            implicitWidth: 16
                            implicitHeight: 16
                        }
                        Text {
                            objectName: "grantStatusText"
                            text: shell.viewModel.grantSeen ? qsTr("Approved. Continuing…")
                                                            : qsTr("Waiting for your approval…")
                            color: Theme.secondary
                            font.family: Theme.fontFamily
                            font.pointSize: Theme.points(12)
                        }
                    }
                }
            }
            Footer {
                Spacer {}
                EQSmallButton {
                    large: true
                    id: approvalContinue
                    objectName: "approvalContinue"
                    prominent: true
                    enabled: !shell.viewModel.busy && !shell.viewModel.waitingForGrant
                    text: qsTr("Continue")
                    onClicked: shell.viewModel.startSetup()
                }
            }
        }
    }

    Component {
        id: micPriming
        ScreenPage {
            objectName: "micPrimingScreen"
            defaultButton: allowMicrophone
            Screen {
                symbol: "waveform.and.mic"
                heading: qsTr("The System Will Ask About the Microphone")
                body: qsTr("Tavrin works by listening to its own virtual audio device. The system calls that microphone access, so it asks you first.")
                Column {
                    width: parent.width
                    topPadding: 4
                    spacing: 14
                    Reassurance {
                        columnWidth: 28
                        spacing: 14
                        semiboldCallout: true
                        symbol: "mic.slash"
                        heading: qsTr("Not your real microphone")
                        body: qsTr("Tavrin only listens to the device carrying your system sound. Your physical microphone is never used.")
                    }
                    Reassurance {
                        columnWidth: 28
                        spacing: 14
                        semiboldCallout: true
                        symbol: "waveform"
                        heading: qsTr("Nothing is recorded")
                        body: qsTr("Audio is processed live, in memory, and never saved or sent anywhere.")
                    }
                    Reassurance {
                        columnWidth: 28
                        spacing: 14
                        semiboldCallout: true
                        symbol: "checkmark.circle"
                        heading: qsTr("Click Allow to finish setup")
                        body: qsTr("Without this permission, the system only hands Tavrin silence and it can't process your sound.")
                    }
                }
            }
            Footer {
                EQSmallButton {
                    large: true
                    objectName: "micNotNow"
                    borderless: true
                    text: qsTr("Not Now")
                    onClicked: shell.viewModel.notNow()
                }
                Spacer {}
                EQSmallButton {
                    large: true
                    id: allowMicrophone
                    objectName: "allowMicrophone"
                    prominent: true
                    enabled: !shell.viewModel.busy
                    text: qsTr("Allow Microphone Access")
                    onClicked: shell.viewModel.requestMicrophoneAccess()
                }
            }
        }
    }

    Component {
        id: systemAudioPriming
        ScreenPage {
            objectName: "systemAudioPrimingScreen"
            defaultButton: allowSystemAudio
            Screen {
                symbol: "waveform.badge.magnifyingglass"
                heading: qsTr("Let Tavrin Hear What This Computer Plays")
                objectName: "systemAudioBody"
                body: shell.viewModel.systemAudioBody
                Column {
                    width: parent.width
                    topPadding: 4
                    spacing: 14
                    Reassurance {
                        symbol: "mic.slash"
                        heading: qsTr("Your microphone is not involved")
                        body: qsTr("Tavrin never asks for microphone access. This is only about the sound your apps play.")
                    }
                    Reassurance {
                        symbol: "waveform"
                        heading: qsTr("Nothing is saved or sent")
                        body: qsTr("Audio passes through Tavrin live, in memory, straight back out to your speakers.")
                    }
                    Reassurance {
                        symbol: "bolt.slash"
                        heading: qsTr("Nothing to install")
                        body: qsTr("This is the only thing setup needs: no administrator password, no restart.")
                    }
                }
            }
            Footer {
                EQSmallButton {
                    large: true
                    objectName: "systemAudioNotNow"
                    borderless: true
                    text: qsTr("Not Now")
                    onClicked: shell.viewModel.notNow()
                }
                Spacer {}
                EQSmallButton {
                    large: true
                    id: allowSystemAudio
                    objectName: "allowSystemAudio"
                    prominent: true
                    enabled: !shell.viewModel.busy
                    text: shell.viewModel.allowSystemAudioText
                    onClicked: shell.viewModel.continueWithSystemAudio()
                }
            }
        }
    }

    Component {
        id: verifying
        ScreenPage {
            objectName: "verifyingScreen"
            Screen {
                symbol: "waveform.badge.magnifyingglass"
                heading: qsTr("Checking Your Audio")
                body: shell.viewModel.statusDetail.length > 0 ? shell.viewModel.statusDetail
                                                             : qsTr("Making sure sound flows through Tavrin…")
                EQBusyIndicator {
                    objectName: "verifyingProgress"
                    anchors.horizontalCenter: parent.horizontalCenter
                    running: true
                    implicitWidth: 32
                    implicitHeight: 32
                    Accessible.name: qsTr("Checking your audio")
                }
                Row {
                    anchors.horizontalCenter: parent.horizontalCenter
                    spacing: 6
                    EQSymbol { anchors.verticalCenter: parent.verticalCenter; name: "speaker.wave.2.fill"; pointSize: 13; color: Theme.secondary }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTr("You'll hear a short test tone. That's Tavrin working.")
                        textFormat: Text.PlainText
                        color: Theme.secondary
                        font.family: Theme.fontFamily
                        font.pointSize: Theme.points(12)
                    }
                }
            }
            Footer {
                Spacer {}
                Text {
                    objectName: "verifyingNote"
                    text: qsTr("This takes just a few seconds.")
                    textFormat: Text.PlainText
                    color: Theme.secondary
                    font.family: Theme.fontFamily
                    font.pointSize: Theme.points(12)
                }
                Spacer {}
            }
        }
    }

    Component {
        id: success
        ScreenPage {
            objectName: "successScreen"
            defaultButton: findHeadphones
            Screen {
                symbol: "checkmark.circle.fill"
                symbolColor: Theme.green
                heading: qsTr("You're All Set")
                body: qsTr("Tavrin is processing your audio. Here's a head start on making it sound great.")
                Column {
                    width: parent.width
                    topPadding: 4
                    spacing: 14
                    Note {
                        objectName: "confirmation"
                        anchors.horizontalCenter: parent.horizontalCenter
                        visible: shell.viewModel.hasMetrics
                        symbol: "waveform"
                        text: shell.viewModel.confirmation
                        Accessible.role: Accessible.StaticText
                        Accessible.name: qsTr("Audio confirmed flowing. %1").arg(shell.viewModel.confirmation)
                    }
                    Column {
                        objectName: "diagnosticsChoice"
                        width: parent.width
                        spacing: 6
                        Text {
                            width: parent.width
                            wrapMode: Text.WordWrap
                            text: qsTr("Tavrin sends nothing about you or your computer unless you choose it here or later in Settings.")
                            textFormat: Text.PlainText
                            color: Theme.secondary
                            font.family: Theme.fontFamily
                            font.pointSize: Theme.points(11)
                        }
                        ChoiceRow {
                            boxName: "crashReportsChoice"
                            text: qsTr("Send crash reports automatically")
                            checked: shell.viewModel.sendsCrashReports
                            onToggled: on => shell.viewModel.sendsCrashReports = on
                        }
                        ChoiceRow {
                            boxName: "diagnosticsSharingChoice"
                            text: qsTr("Share anonymous reliability metrics")
                            checked: shell.viewModel.sharesDiagnostics
                            onToggled: on => shell.viewModel.sharesDiagnostics = on
                        }
                    }
                    Item {
                        width: parent.width
                        height: findHeadphones.height + 4
                        EQSmallButton {
                            large: true
                            id: findHeadphones
                            objectName: "findHeadphones"
                            y: 4
                            anchors.horizontalCenter: parent.horizontalCenter
                            width: Math.min(parent.width, 320)
                            prominent: true
                            systemImage: "headphones"
                            text: qsTr("Find My Headphones")
                            onClicked: shell.viewModel.findHeadphones()
                        }
                    }
                }
            }
            Footer {
                Spacer {}
                EQSmallButton {
                    large: true
                    objectName: "done"
                    text: qsTr("Done")
                    onClicked: shell.viewModel.done()
                }
            }
        }
    }

    // The tray end of a desktop panel (a few status icons and the clock), with Tavrin's
    // icon drawn as when its panel is open.
    component MenuBarStrip: Rectangle {
        implicitWidth: stripRow.implicitWidth + 24
        implicitHeight: 32
        radius: 9
        color: Qt.rgba(Theme.subtleFill.r, Theme.subtleFill.g, Theme.subtleFill.b, Theme.subtleFill.a * 0.5)
        border.width: 0.5
        border.color: Theme.hairline
        Accessible.ignored: true
        Row {
            id: stripRow
            anchors.centerIn: parent
            spacing: 13
            EQSymbol { anchors.verticalCenter: parent.verticalCenter; name: "speaker.wave.2"; pointSize: 13; color: Theme.secondary }
            EQSymbol { anchors.verticalCenter: parent.verticalCenter; name: "bell.badge"; pointSize: 13; color: Theme.secondary }
            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: 15 + 12
                height: 15 + 8
                radius: 5
                color: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.16)
                border.width: 1
                border.color: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.55)
                EQSymbol { anchors.centerIn: parent; name: "waveform"; pointSize: 15; color: Theme.primary }
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "14:30"
                color: Theme.secondary
                font.family: Theme.fontFamily
                font.pointSize: Theme.points(12)
                font.weight: Font.Medium
            }
        }
    }

    Component {
        id: menuBarHint
        ScreenPage {
            objectName: "menuBarHintScreen"
            defaultButton: hintClose
            Screen {
                symbol: "menubar.arrow.up.rectangle"
                heading: shell.viewModel.title
                body: shell.viewModel.menuBarHintBody
                Column {
                    width: parent.width
                    topPadding: 4
                    spacing: 14
                    MenuBarStrip { visible: shell.viewModel.hasTray; anchors.horizontalCenter: parent.horizontalCenter }
                    StepRow { number: 1; symbol: shell.viewModel.hasTray ? "cursorarrow.click" : "app.dashed"; text: shell.viewModel.menuBarHintSteps[0] }
                    StepRow { number: 2; symbol: shell.viewModel.hasTray ? "externaldrive" : "arrow.clockwise"; text: shell.viewModel.menuBarHintSteps[1] }
                    Item {
                        // Nothing to point at without a tray.
                        visible: shell.viewModel.hasTray
                        width: parent.width
                        height: showMeWhere.height + 2
                        LinkButton {
                            id: showMeWhere
                            objectName: "showMeWhere"
                            y: 2
                            anchors.horizontalCenter: parent.horizontalCenter
                            systemImage: "sparkles"
                            text: qsTr("Show Me Where It Is")
                            onClicked: shell.viewModel.showMeWhereItIs()
                        }
                    }
                }
            }
            Footer {
                EQSmallButton {
                    large: true
                    objectName: "continueSetup"
                    text: qsTr("Continue Setup")
                    onClicked: shell.viewModel.continueSetup()
                }
                Spacer {}
                EQSmallButton {
                    large: true
                    id: hintClose
                    objectName: "hintClose"
                    prominent: true
                    text: qsTr("Close")
                    onClicked: shell.viewModel.finish()
                }
            }
        }
    }

    Component {
        id: recovery
        ScreenPage {
            objectName: "recoveryScreen"
            defaultButton: retry
            Screen {
                symbol: shell.viewModel.recoverySymbol
                symbolColor: Theme.orange
                heading: shell.viewModel.title
                body: shell.viewModel.failureMessage
                Column {
                    width: parent.width
                    spacing: 12
                    Repeater {
                        model: shell.viewModel.recoverySteps
                        StepRow {
                            required property var modelData
                            required property int index
                            objectName: "recoveryStep" + (index + 1)
                            number: index + 1
                            symbol: modelData.symbol
                            text: modelData.text
                        }
                    }
                    Item {
                        width: parent.width
                        height: grantStatus.visible ? grantStatus.height + 2 : 0
                        visible: shell.viewModel.grantWaitingText.length > 0
                        GrantStatusRow {
                            id: grantStatus
                            objectName: "grantStatus"
                            y: 2
                            waitingText: shell.viewModel.grantWaitingText
                            grantedText: qsTr("Granted. Continuing…")
                        }
                    }
                    Note {
                        topPadding: 4
                        symbol: "speaker.wave.2.fill"
                        text: qsTr("Your sound is still working normally on your speakers or headphones.")
                    }
                }
            }
            Footer {
                EQSmallButton {
                    large: true
                    objectName: "recoverySecondary"
                    visible: shell.viewModel.secondaryTitle.length > 0
                    text: shell.viewModel.secondaryTitle
                    onClicked: shell.viewModel.secondary()
                }
                EQSmallButton {
                    large: true
                    objectName: "recoveryClose"
                    text: qsTr("Close")
                    onClicked: shell.viewModel.notNow()
                }
                Spacer {}
                EQSmallButton {
                    large: true
                    id: retry
                    objectName: "retry"
                    prominent: true
                    enabled: !shell.viewModel.waitingForGrant
                    text: shell.viewModel.retryLabel
                    onClicked: shell.viewModel.retry()
                }
            }
        }
    }
}
