import QtQuick
import QtQuick.Window
import Tavrin.Design
import Tavrin.Onboarding

// The onboarding window: one fixed-size window around the view shell. Closing it asks
// the model, which shows the menu-bar hint first while setup is not done.
Window {
    id: window
    required property OnboardingViewModel viewModel
    property bool closingAllowed: false
    width: 560
    height: 620
    minimumWidth: 560
    minimumHeight: 620
    title: viewModel.title
    color: Theme.windowBackground

    onClosing: close => {
        if (!window.closingAllowed && window.viewModel.step !== "menuBarHint") {
            close.accepted = false
            window.viewModel.notNow()
        }
    }

    OnboardingView {
        anchors.fill: parent
        viewModel: window.viewModel
    }
}
