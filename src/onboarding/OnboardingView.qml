import QtQuick
import QtQuick.Controls as C
import Tavrin.Design
import Tavrin.Onboarding

// The onboarding view shell: the progress dots, then the screen of the current step.
// Layout only; the view model decides every sentence that depends on state.
Rectangle {
    id: shell
    required property OnboardingViewModel viewModel
    color: Theme.windowBackground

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
            pointSize: 40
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

    component Buttons: Row {
        anchors.horizontalCenter: parent ? parent.horizontalCenter : undefined
        spacing: 10
    }

    Row {
        id: dots
        objectName: "progressDots"
        anchors.top: parent.top
        anchors.topMargin: 22
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 8
        Accessible.name: qsTr("Step %1 of %2").arg(shell.viewModel.stage + 1).arg(shell.viewModel.stageCount)
        Repeater {
            model: shell.viewModel.stageCount
            Rectangle {
                required property int index
                width: 8; height: 8; radius: 4
                color: index <= shell.viewModel.stage ? Theme.accent : Theme.hairline
            }
        }
    }

    Loader {
        id: screenLoader
        objectName: "screen"
        anchors.top: dots.bottom
        anchors.topMargin: 28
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
        Screen {
            objectName: "welcomeScreen"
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
                visible: shell.viewModel.driverless
                symbol: "bolt.fill"
                heading: qsTr("Nothing to install")
                body: qsTr("No driver, no administrator password, no restart. Tavrin processes your sound using the system's own audio recording permission.")
            }
            Point {
                symbol: "person.badge.shield.checkmark"
                heading: qsTr("Private by design")
                body: qsTr("Your audio is processed live, in memory, on this computer. Nothing is ever recorded or sent anywhere.")
            }
            Point {
                symbol: "arrow.counterclockwise"
                heading: qsTr("Always reversible")
                body: qsTr("You can turn Tavrin off or remove the driver at any time, and your sound goes right back to normal.")
            }
            Buttons {
                EQSmallButton {
                    objectName: "getStarted"
                    prominent: true
                    text: qsTr("Get Started")
                    onClicked: shell.viewModel.getStarted()
                }
            }
        }
    }

    component StepRow: Row {
        id: stepRow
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
                text: stepRow.number
                color: Theme.secondary
                font.family: Theme.fontFamily
                font.pointSize: Theme.points(11)
                font.weight: Font.DemiBold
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
        Screen {
            id: installScreen
            objectName: "installScreen"
            readonly property string face: shell.viewModel.busy ? "busy"
                                         : shell.viewModel.driverInstalled ? "installed" : "install"
            symbolColor: face === "installed" ? Theme.green : Theme.accent
            symbol: face === "busy" ? "gearshape" : face === "installed" ? "checkmark.seal" : "square.and.arrow.down"
            heading: face === "busy" ? qsTr("Setting Up Tavrin")
                   : face === "installed" ? qsTr("Driver Already Installed") : qsTr("Install the Audio Driver")
            body: face === "busy" ? shell.viewModel.statusDetail
                : face === "installed" ? qsTr("The Tavrin audio device is ready. Let's make sure your audio is flowing through it.")
                : qsTr("Tavrin needs to add its audio device. The system will ask for a few quick approvals.")
            C.BusyIndicator {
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
            Buttons {
                visible: installScreen.face === "install"
                EQSmallButton {
                    objectName: "installNotNow"
                    text: qsTr("Not Now")
                    onClicked: shell.viewModel.notNow()
                }
                EQSmallButton {
                    objectName: "installDriver"
                    prominent: true
                    text: qsTr("Install Driver")
                    onClicked: shell.viewModel.startSetup()
                }
            }
            Buttons {
                visible: installScreen.face === "installed"
                EQSmallButton {
                    objectName: "reinstallDriver"
                    text: qsTr("Reinstall")
                    onClicked: shell.viewModel.startSetup()
                }
                EQSmallButton {
                    objectName: "verifyAudio"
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
        Screen {
            objectName: "approvalScreen"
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
                    C.BusyIndicator {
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
            Buttons {
                EQSmallButton {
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
        Screen {
            objectName: "micPrimingScreen"
            symbol: "mic"
            heading: qsTr("The System Will Ask About the Microphone")
            body: qsTr("Tavrin works by listening to its own virtual audio device. The system calls that microphone access, so it asks you first.")
            Point {
                symbol: "mic"
                heading: qsTr("Not your real microphone")
                body: qsTr("Tavrin only listens to the device carrying your system sound. Your physical microphone is never used.")
            }
            Point {
                symbol: "waveform"
                heading: qsTr("Nothing is recorded")
                body: qsTr("Audio is processed live, in memory, and never saved or sent anywhere.")
            }
            Buttons {
                EQSmallButton { text: qsTr("Not Now"); onClicked: shell.viewModel.notNow() }
                EQSmallButton {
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
        Screen {
            objectName: "systemAudioPrimingScreen"
            symbol: "waveform.badge.magnifyingglass"
            heading: qsTr("The System Will Ask to Record This Computer's Audio")
            body: qsTr("That permission is what lets Tavrin process the sound your computer plays. Nothing is recorded.")
            Point {
                symbol: "mic"
                heading: qsTr("Your microphone is not involved")
                body: qsTr("Tavrin never asks for microphone access. This is only about the sound your apps play.")
            }
            Point {
                symbol: "waveform"
                heading: qsTr("Nothing is saved or sent")
                body: qsTr("Audio passes through Tavrin live, in memory, straight back out to your speakers.")
            }
            Buttons {
                EQSmallButton { text: qsTr("Not Now"); onClicked: shell.viewModel.notNow() }
                EQSmallButton {
                    objectName: "allowSystemAudio"
                    prominent: true
                    enabled: !shell.viewModel.busy
                    text: qsTr("Allow System Audio Access")
                    onClicked: shell.viewModel.continueWithSystemAudio()
                }
            }
        }
    }

    Component {
        id: verifying
        Screen {
            objectName: "verifyingScreen"
            symbol: "waveform.badge.magnifyingglass"
            heading: qsTr("Checking Your Audio")
            body: shell.viewModel.statusDetail.length > 0 ? shell.viewModel.statusDetail
                                                         : qsTr("Making sure sound flows through Tavrin…")
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: qsTr("You'll hear a short test tone. That's Tavrin working.") + " " + qsTr("This takes just a few seconds.")
                color: Theme.tertiary
                font.family: Theme.fontFamily
                font.pointSize: Theme.points(12)
            }
        }
    }

    Component {
        id: success
        Screen {
            objectName: "successScreen"
            symbol: "checkmark.circle.fill"
            heading: qsTr("You're All Set")
            body: qsTr("Tavrin is processing your audio. Here's a head start on making it sound great.")
            Text {
                objectName: "confirmation"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: shell.viewModel.confirmation
                color: Theme.tertiary
                font.family: Theme.fontFamily
                font.pointSize: Theme.points(12)
            }
            Buttons {
                EQSmallButton {
                    systemImage: "headphones"
                    text: qsTr("Find My Headphones")
                    onClicked: shell.viewModel.findHeadphones()
                }
                EQSmallButton {
                    objectName: "done"
                    prominent: true
                    text: qsTr("Done")
                    onClicked: shell.viewModel.finish()
                }
            }
        }
    }

    Component {
        id: menuBarHint
        Screen {
            objectName: "menuBarHintScreen"
            symbol: "tray"
            heading: qsTr("Tavrin Lives in Your Menu Bar")
            body: qsTr("Find Tavrin's icon in the system tray at any time to finish setup, change your sound or open the main window.")
            Buttons {
                EQSmallButton { text: qsTr("Finish Setup"); onClicked: shell.viewModel.getStarted() }
                EQSmallButton {
                    objectName: "gotIt"
                    prominent: true
                    text: qsTr("Got It")
                    onClicked: shell.viewModel.finish()
                }
            }
        }
    }

    Component {
        id: recovery
        Screen {
            objectName: "recoveryScreen"
            symbol: "exclamationmark.triangle.fill"
            heading: shell.viewModel.title
            body: shell.viewModel.failureMessage
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                visible: shell.viewModel.waitingForGrant || shell.viewModel.grantSeen
                text: shell.viewModel.grantSeen ? qsTr("Granted. Continuing setup…")
                                                : qsTr("Waiting for your approval…")
                color: Theme.secondary
                font.family: Theme.fontFamily
                font.pointSize: Theme.points(12)
            }
            Buttons {
                EQSmallButton { text: qsTr("Not Now"); onClicked: shell.viewModel.notNow() }
                EQSmallButton {
                    objectName: "retry"
                    prominent: true
                    enabled: !shell.viewModel.busy
                    text: shell.viewModel.retryLabel
                    onClicked: shell.viewModel.retry()
                }
            }
        }
    }
}
