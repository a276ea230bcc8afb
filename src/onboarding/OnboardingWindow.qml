import QtQuick
import QtQuick.Window
import Tavrin.Design
import Tavrin.Onboarding

// The onboarding window: one fixed-size window around the view shell. Closing it asks
// the model, which shows the menu-bar hint first while setup is not done, and closes
// from the hint.
Window {
    id: window
    required property OnboardingViewModel viewModel
    property bool closingAllowed: false
    // Quit, from the first window a new user meets as from every other one.
    signal quitRequested()
    Shortcut { sequence: "Ctrl+Q"; onActivated: window.quitRequested() }
    width: 560
    height: 620
    minimumWidth: 560
    minimumHeight: 620
    title: viewModel.title
    color: Theme.windowBackground

    // The window goes away only through the model's finish, so that its owner lets go
    // of it and its models together.
    onClosing: close => {
        if (window.closingAllowed)
            return
        close.accepted = false
        if (window.viewModel.step === "menuBarHint")
            window.viewModel.finish()
        else
            window.viewModel.notNow()
    }

    OnboardingView {
        anchors.fill: parent
        viewModel: window.viewModel
    }
}
