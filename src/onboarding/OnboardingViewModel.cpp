#include "onboarding/OnboardingViewModel.h"

#include <cmath>

namespace tavrin {

using Step = OnboardingStep::Kind;
using Why = FailureKind::Kind;

OnboardingViewModel::OnboardingViewModel(OnboardingModel& model, QObject* parent)
    : QObject(parent)
    , model_(model) {
    connect(&model_, &OnboardingModel::changed, this, &OnboardingViewModel::changed);
}

QString OnboardingViewModel::step() const {
    const std::string text = model_.step().text();
    return QString::fromStdString(text.substr(0, text.find('(')));
}

QString OnboardingViewModel::title() const {
    switch (model_.step().kind) {
    case Step::welcome:
        return tr("Welcome to Tavrin");
    case Step::install:
        return tr("Install the Audio Driver");
    case Step::approvalHelp:
        return tr("One Approval Needed");
    case Step::micPriming:
        return tr("Microphone Access");
    case Step::systemAudioPriming:
        return tr("System Audio Access");
    case Step::verifying:
        return tr("Checking Your Audio");
    case Step::success:
        return tr("You're All Set");
    case Step::menuBarHint:
        return tr("Tavrin Lives in Your Menu Bar");
    case Step::recovery:
        return model_.step().failure ? model_.step().failure->title() : QString();
    }
    return {};
}

int OnboardingViewModel::stage() const {
    switch (model_.step().kind) {
    case Step::welcome:
        return int(OnboardingStage::welcome);
    case Step::install:
    case Step::approvalHelp:
    case Step::micPriming:
    case Step::systemAudioPriming:
        return int(OnboardingStage::install);
    case Step::verifying:
    case Step::recovery:
        return int(OnboardingStage::verify);
    case Step::success:
    case Step::menuBarHint:
        return int(OnboardingStage::done);
    }
    return 0;
}

QString OnboardingViewModel::failureMessage() const {
    const auto& failure = model_.step().failure;
    if (!failure)
        return {};
    switch (failure->kind) {
    case Why::installFailed:
        return tr("The audio driver couldn't be installed.");
    case Why::engineError:
        return tr("Tavrin couldn't start routing your audio.");
    case Why::captureError:
        return tr("Tavrin couldn't open the audio stream to verify it.");
    case Why::helperUnreachable:
        return tr("Tavrin couldn't reach its installer. This usually means its background "
                  "service still needs your approval.");
    case Why::driverNotLoaded:
        return tr("Tavrin installed the driver, but the audio server hasn't activated the "
                  "audio device yet.");
    case Why::noAudioCaptured:
        return tr("Tavrin is installed, but no audio came through during the test. Let's try "
                  "the check again.");
    case Why::microphonePermissionDenied:
        return tr("The system needs to allow Tavrin to listen to its own virtual audio device. "
                  "Tavrin does not record or save your audio.");
    case Why::systemAudioPermissionDenied:
        return tr("The system needs to allow Tavrin to process the audio your computer plays. "
                  "Nothing is recorded or saved; the sound goes straight through Tavrin to "
                  "your speakers.");
    }
    return {};
}

namespace {
// Failures of the installation are retried by installing again; the others by checking
// the audio again.
bool retriesInstall(const std::optional<FailureKind>& failure) {
    return failure &&
           (failure->kind == Why::installFailed || failure->kind == Why::helperUnreachable ||
            failure->kind == Why::driverNotLoaded);
}
} // namespace

QString OnboardingViewModel::retryLabel() const {
    return retriesInstall(model_.step().failure) ? tr("Try Again") : tr("Retry Audio Check");
}

void OnboardingViewModel::retry() {
    if (retriesInstall(model_.step().failure))
        model_.startSetup();
    else
        model_.verify();
}

QString OnboardingViewModel::confirmation() const {
    const auto& metrics = model_.lastMetrics();
    if (metrics && metrics->peak > 0)
        return tr("Audio confirmed flowing through Tavrin (test tone at %1 dBFS).")
            .arg(QString::number(20 * std::log10(metrics->peak), 'f', 0));
    return tr("Audio confirmed flowing through Tavrin.");
}

void OnboardingViewModel::getStarted() {
    model_.setStep(model_.usesDriverlessCapture() ? Step::systemAudioPriming : Step::install);
}

void OnboardingViewModel::findHeadphones() {
    if (model_.onShowMain)
        model_.onShowMain(QStringLiteral("headphones"));
    model_.finish();
}

} // namespace tavrin
