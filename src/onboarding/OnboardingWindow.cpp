/*
 * Builds the onboarding window from its QML with a fresh session of verifier, model and view
 * model, and takes both down together. Each opening goes through make(), which hands the session
 * to the window: the window's destroyed signal deletes it. The model's finish callback leads to
 * close() on a later turn of the event loop. window_ tells whether a session can be used, so the
 * accessors test it first.
 */
#include "onboarding/OnboardingWindow.h"

#include "appstate/AppState.h"
#include "onboarding/OnboardingViewModel.h"
#include "platform/log/Log.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTimer>

void qml_register_types_Tavrin_Onboarding();

namespace tavrin {

struct OnboardingWindow::Session {
    // Members go in reverse order: the view model first, the verifier last.
    std::unique_ptr<AudioFlowVerifier> verifier;
    // Its host is given the verifier, so the verifier is made first.
    std::unique_ptr<OnboardingModel> model;
    std::unique_ptr<OnboardingViewModel> viewModel;
};

OnboardingWindow::OnboardingWindow(AppState& state, QQmlEngine& engine, ShowMain showMain,
                                   QObject* parent)
    : QObject(parent)
    , state_(state)
    , engine_(engine)
    , showMain_(std::move(showMain)) {
    static const bool registered = [] {
        qml_register_types_Tavrin_Onboarding();
        return true;
    }();
    (void)registered;
}

OnboardingWindow::~OnboardingWindow() {
    if (window_)
        delete window_.data();
}

// Tests window_, not session_: the QPointer clears itself when the window is destroyed elsewhere,
// while session_ would keep its old address.
OnboardingModel* OnboardingWindow::model() const {
    return window_ ? session_->model.get() : nullptr;
}

OnboardingViewModel* OnboardingWindow::viewModel() const {
    return window_ ? session_->viewModel.get() : nullptr;
}

void OnboardingWindow::open() {
    if (window_) {
        window_->show();
        window_->raise();
        window_->requestActivate();
        return;
    }
    make(false);
}

void OnboardingWindow::openForDriverInstall() {
    if (window_ && session_) {
        // Set before the step changes, so the install step is entered with the driver way already
        // in force.
        session_->model->usesDriverlessCapture = [] {
            return false;
        };
        session_->model->setStep(OnboardingStep::Kind::install);
        open();
        return;
    }
    if (make(true))
        session_->model->setStep(OnboardingStep::Kind::install);
}

// Returns false when the QML gives no window; session_ and window_ are then left as they were.
bool OnboardingWindow::make(bool driverWay) {
    auto session = std::make_unique<Session>();
    session->verifier = std::make_unique<AudioFlowVerifier>();
    session->model = std::make_unique<OnboardingModel>(
        OnboardingHost::forApplication(state_, state_.driverInstaller(), *session->verifier));
    OnboardingModel& model = *session->model;
    model.autoAdvancesOnGrant = true;
    // Reads the member at each call, so a later setHasTray also reaches a model already made.
    model.hasTray = [this] {
        return hasTray_;
    };
    if (driverWay)
        model.usesDriverlessCapture = [] {
            return false;
        };
    // The model calls these from inside its own operations: the window goes away on the
    // next turn of the loop, never under the model's feet.
    model.onFinish = [this] {
        QTimer::singleShot(0, this, [this] { close(); });
    };
    model.onShowMain = [this](std::optional<QString> section) {
        if (showMain_)
            showMain_(std::move(section));
    };
    session->viewModel = std::make_unique<OnboardingViewModel>(model);
    state_.recordOnboardingMilestone(QStringLiteral("start"));

    QQmlComponent component(&engine_,
                            QUrl(QStringLiteral("qrc:/Tavrin/Onboarding/OnboardingWindow.qml")));
    QObject* object = component.createWithInitialProperties(
        {{QStringLiteral("viewModel"), QVariant::fromValue(session->viewModel.get())}});
    auto* window = qobject_cast<QQuickWindow*>(object);
    if (!window) {
        platform::log::makeLogger("onboarding")
            .error("The onboarding window could not be made: {}",
                   component.errorString().toStdString());
        delete object;
        return false;
    }
    // From here the destroyed handler is the session's only owner.
    session_ = session.release();
    // The lambda holds its own copy of the pointer, so a closed window still waiting for deletion
    // deletes its own session, not that of a window opened since.
    connect(window, &QObject::destroyed, [session = session_] { delete session; });
    connect(window, SIGNAL(quitRequested()), this, SIGNAL(quitRequested()));
    window_ = window;
    window_->show();
    window_->requestActivate();
    return true;
}

void OnboardingWindow::close() {
    if (window_) {
        window_->setProperty("closingAllowed", true);
        window_->close();
        // The session is deleted with the window.
        window_->deleteLater();
        // Cleared at once, so open() makes a new window even while the old one awaits deletion.
        window_ = nullptr;
    }
    session_ = nullptr;
    Q_EMIT closed();
}

} // namespace tavrin

#include "moc_OnboardingWindow.cpp"
