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
    if (window_ && model_) {
        model_->usesDriverlessCapture = [] {
            return false;
        };
        model_->setStep(OnboardingStep::Kind::install);
        open();
        return;
    }
    if (make(true))
        model_->setStep(OnboardingStep::Kind::install);
}

bool OnboardingWindow::make(bool driverWay) {
    verifier_ = std::make_unique<AudioFlowVerifier>();
    model_ = std::make_unique<OnboardingModel>(
        OnboardingHost::forApplication(state_, state_.driverInstaller(), *verifier_));
    model_->autoAdvancesOnGrant = true;
    if (driverWay)
        model_->usesDriverlessCapture = [] {
            return false;
        };
    // The model calls these from inside its own operations: the window goes away on the
    // next turn of the loop, never under the model's feet.
    model_->onFinish = [this] {
        QTimer::singleShot(0, this, [this] { close(); });
    };
    model_->onShowMain = [this](std::optional<QString> section) {
        if (showMain_)
            showMain_(std::move(section));
    };
    viewModel_ = std::make_unique<OnboardingViewModel>(*model_);
    state_.recordOnboardingMilestone(QStringLiteral("start"));

    QQmlComponent component(&engine_,
                            QUrl(QStringLiteral("qrc:/Tavrin/Onboarding/OnboardingWindow.qml")));
    QObject* object = component.createWithInitialProperties(
        {{QStringLiteral("viewModel"), QVariant::fromValue(viewModel_.get())}});
    window_ = qobject_cast<QQuickWindow*>(object);
    if (!window_) {
        platform::log::makeLogger("onboarding")
            .error("The onboarding window could not be made: {}",
                   component.errorString().toStdString());
        delete object;
        viewModel_.reset();
        model_.reset();
        verifier_.reset();
        return false;
    }
    window_->show();
    window_->requestActivate();
    return true;
}

void OnboardingWindow::close() {
    if (window_) {
        window_->setProperty("closingAllowed", true);
        window_->close();
        window_->deleteLater();
        window_ = nullptr;
    }
    viewModel_.reset();
    model_.reset();
    verifier_.reset();
    Q_EMIT closed();
}

} // namespace tavrin
