/*
 * Turns the state of the onboarding model into what a screen can show, and turns button presses
 * back into calls on the model. The getters compute their result from the model's current step at
 * the moment of the call and keep no copy, so the model's change signal, passed on unchanged, is
 * the cue to read them again. Two questions shape most answers: which failure a recovery step
 * carries, and whether setup goes the driverless way or installs a driver. The small predicates on
 * the failure are shared between labels, progress and actions, so that a button does what its text
 * says.
 */
#include "onboarding/OnboardingViewModel.h"

#include "platform/workspace/PlatformWords.h"

#include <algorithm>
#include <cmath>

namespace tavrin {

using Step = OnboardingStep::Kind;
using Why = FailureKind::Kind;

namespace {
// Failures of the installation are retried by installing again; the others by checking
// the audio again.
bool retriesInstall(const std::optional<FailureKind>& failure) {
    // An absent failure counts as "check the audio again", so callers need not test for one first.
    // The set has no kind in common with offersReinstall() below: the main and the second button
    // of a recovery screen therefore never lead to the same action.
    return failure &&
           (failure->kind == Why::installFailed || failure->kind == Why::helperUnreachable ||
            failure->kind == Why::driverNotLoaded);
}
} // namespace

// The model is held by reference and not owned: it must outlive this object, since the getters
// reach into it on each call.
OnboardingViewModel::OnboardingViewModel(OnboardingModel& model, QObject* parent)
    : QObject(parent)
    , model_(model) {
    // Signal to signal: one model change announces a change of everything here, without saying
    // which value moved.
    connect(&model_, &OnboardingModel::changed, this, &OnboardingViewModel::changed);
}

QString OnboardingViewModel::step() const {
    // A recovery step's text carries its failure in parentheses, which is cut off here so that all
    // recoveries give one step name. A text without a parenthesis makes find() return npos, and
    // substr() then keeps it whole.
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
        // Asked anew at each call, so the wording can change once the user has answered the
        // system's prompt. The function must hold a callable: it is called without a test, and an
        // empty std::function throws.
        return model_.systemAsksForSystemAudio() ? tr("System Audio Access") : tr("Audio Capture");
    case Step::verifying:
        return tr("Checking Your Audio");
    case Step::success:
        return tr("You're All Set");
    case Step::menuBarHint:
        if (!model_.hasTray())
            return tr("Finish Setup Any Time");
        return tr("Tavrin Lives in the %1").arg(platform::workspace::PlatformWords::trayTitle());
    case Step::recovery:
        return model_.step().failure ? model_.step().failure->title() : QString();
    }
    return {};
}

namespace {

// The order matters: stagePosition() derives its number from the index in this list, and its
// fallback counts on ascending enum values. The driverless list leaves out install, so its values
// have a gap: 0, 2, 3.
std::vector<OnboardingStage> listedStages(bool driverless) {
    if (driverless)
        return {OnboardingStage::welcome, OnboardingStage::verify, OnboardingStage::done};
    return {OnboardingStage::welcome, OnboardingStage::install, OnboardingStage::verify,
            OnboardingStage::done};
}

} // namespace

int OnboardingViewModel::stageCount() const {
    return int(listedStages(driverless()).size());
}

// One-based position among the listed stages. Verify is 3 on the driver way but 2 on the
// driverless one, which is why the enum value can't serve as the position.
int OnboardingViewModel::stagePosition() const {
    const int current = stage();
    const std::vector<OnboardingStage> stages = listedStages(driverless());
    const auto found = std::find(stages.begin(), stages.end(), OnboardingStage(current));
    // The fallback also takes the menu-bar hint, whose stage is -1: nothing is at or below it, so
    // the position is 0. Install on the driverless way (value 1) has only welcome below it and
    // gives 1.
    if (found != stages.end())
        return int(found - stages.begin()) + 1;
    // A stage the list lacks (install on the driverless way) counts the ones before it.
    return int(std::count_if(stages.begin(), stages.end(),
                             [&](OnboardingStage s) { return int(s) <= current; }));
}

// One bool per listed stage, true for those reached, the current one included. Verifying on the
// driverless way gives true, true, false; the menu-bar hint, at -1, lights none.
QVariantList OnboardingViewModel::stageDots() const {
    QVariantList dots;
    for (const OnboardingStage s : listedStages(driverless()))
        dots.append(int(s) <= stage());
    return dots;
}

int OnboardingViewModel::stage() const {
    switch (model_.step().kind) {
    case Step::welcome:
        return int(OnboardingStage::welcome);
    case Step::install:
    case Step::approvalHelp:
        return int(OnboardingStage::install);
    case Step::micPriming:
    case Step::systemAudioPriming:
    case Step::verifying:
        return int(OnboardingStage::verify);
    case Step::recovery:
        // A recovery falls back to the stage its retry will repeat, so the progress shown agrees
        // with what the button does. A recovery without a failure counts as verify.
        return int(retriesInstall(model_.step().failure) ? OnboardingStage::install
                                                         : OnboardingStage::verify);
    case Step::success:
        return int(OnboardingStage::done);
    case Step::menuBarHint:
        // Below every stage on purpose: the hint is outside the sequence, and stageDots() and
        // stagePosition() rely on the value being smaller than welcome's 0.
        return -1;
    }
    return 0;
}

QString OnboardingViewModel::driverlessPoint() const {
    if (model_.systemAsksForSystemAudio())
        return tr("No driver, no administrator password, no restart. Tavrin processes your "
                  "sound with its own permission to record what your computer plays.");
    return tr("No driver, no administrator password, no restart. Once you allow it, Tavrin "
              "captures what your applications play and processes it on its way to your "
              "speakers.");
}

// The same question picks the wording here, in title() and in allowSystemAudioText(). Keep the
// three together, or the screen would announce a system prompt in one place and deny it in
// another.
QString OnboardingViewModel::systemAudioBody() const {
    if (model_.systemAsksForSystemAudio())
        return tr("That access is what lets Tavrin process the sound your computer plays. "
                  "Nothing is recorded.");
    return tr("Tavrin will capture what your applications play, process it and send it on to "
              "your speakers. Your desktop asks nothing more: this is your go-ahead. Nothing "
              "is recorded.");
}

QString OnboardingViewModel::allowSystemAudioText() const {
    return model_.systemAsksForSystemAudio() ? tr("Allow System Audio Access")
                                             : tr("Allow and Start Processing");
}

QString OnboardingViewModel::failureMessage() const {
    // A reference into the model's current step, not a copy: it holds only as long as the step
    // stays as it is, which is enough for a getter that changes nothing.
    const auto& failure = model_.step().failure;
    if (!failure)
        return {};
    // A failure that carries the reason shows it as it came.
    if (!failure->message.empty())
        return QString::fromStdString(failure->message);
    // Reached only when the failure came without a message of its own. The switch has no default,
    // so a compiler that checks enum switches can point out a kind added later.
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

// Gives a symbol's name only; no picture is loaded here. Empty when the step carries no failure.
QString OnboardingViewModel::recoverySymbol() const {
    const auto& failure = model_.step().failure;
    if (!failure)
        return {};
    switch (failure->kind) {
    case Why::installFailed:
        return QStringLiteral("exclamationmark.triangle");
    case Why::engineError:
        return QStringLiteral("bolt.horizontal.circle");
    case Why::captureError:
        return QStringLiteral("waveform.slash");
    case Why::helperUnreachable:
        return QStringLiteral("person.badge.shield.checkmark");
    case Why::driverNotLoaded:
        return QStringLiteral("clock.arrow.circlepath");
    case Why::noAudioCaptured:
        return QStringLiteral("speaker.slash");
    case Why::microphonePermissionDenied:
        return QStringLiteral("mic.slash");
    case Why::systemAudioPermissionDenied:
        return QStringLiteral("waveform.badge.exclamationmark");
    }
    return {};
}

// Each entry is a map with the keys "symbol" and "text", in the order the user should follow. The
// texts quote button labels: kinds for which retriesInstall() holds must say "Try Again" and the
// others "Retry Audio Check", as retryLabel() does.
QVariantList OnboardingViewModel::recoverySteps() const {
    const auto& failure = model_.step().failure;
    if (!failure)
        return {};
    const auto step = [](const char* symbol, const QString& text) {
        return QVariantMap{{QStringLiteral("symbol"), QString::fromLatin1(symbol)},
                           {QStringLiteral("text"), text}};
    };
    // The helper is approved in the administrator prompt, and privacy permissions have no
    // settings page this program can open: those steps name what the user does instead.
    switch (failure->kind) {
    case Why::installFailed:
        return {step("touchid", tr("Make sure you enter your administrator password when asked.")),
                step("arrow.clockwise", tr("Click Try Again to retry the installation."))};
    case Why::engineError: {
        using Failure = AudioEngine::Failure;
        // The engine's own reason only changes the first piece of advice. Any reason outside the
        // two groups below, the default none included, gets the general hint about the sound
        // service and the output device.
        const Failure cause = failure->engineFailure;
        const bool outputMissing = cause == Failure::noPhysicalOutput ||
                                   cause == Failure::noOutputToReroute ||
                                   cause == Failure::outputUnidentified;
        const bool deviceMissing = cause == Failure::driverMissing;
        QVariantMap first;
        if (outputMissing)
            first = step("hifispeaker", tr("Connect or switch on speakers or headphones, and "
                                           "check that your desktop's sound settings list them."));
        else if (deviceMissing)
            first = step("waveform", tr("Tavrin's audio device did not appear. Check that your "
                                        "desktop's sound service (PipeWire) is running."));
        else
            first = step("hifispeaker", tr("Check that your desktop's sound service is running "
                                           "and that an output device is connected."));
        return {first, step("arrow.clockwise", tr("Click Retry Audio Check to try again."))};
    }
    case Why::captureError:
        return {step("arrow.clockwise", tr("Click Retry Audio Check to try again.")),
                step("square.and.arrow.down", tr("If it keeps failing, reinstall the driver."))};
    case Why::helperUnreachable:
        return {step("lock.shield",
                     tr("Answer the system's authentication prompt for Tavrin's helper.")),
                step("switch.2", tr("Enter your administrator password to allow it.")),
                step("arrow.uturn.left", tr("Setup continues by itself the moment it's on."))};
    case Why::driverNotLoaded:
        return {step("arrow.clockwise", tr("Click Try Again to reload the audio system.")),
                step("restart",
                     tr("If it still doesn't appear, restarting your computer will load it."))};
    case Why::noAudioCaptured:
        return {
            step("speaker.wave.2", tr("Make sure your computer isn't muted and the volume is up.")),
            step("arrow.clockwise", tr("Click Retry Audio Check to run the test tone again.")),
            step("square.and.arrow.down", tr("Still silent? Reinstall the driver, then retry."))};
    case Why::microphonePermissionDenied:
        return {
            step("lock.open", tr("Open the place where your system manages privacy permissions.")),
            step("switch.2", tr("Turn on Microphone access for Tavrin. If Tavrin is not listed, "
                                "quit and reopen Tavrin, then try again.")),
            step("arrow.uturn.left", tr("Setup continues by itself once access is on."))};
    case Why::systemAudioPermissionDenied:
        return {
            step("lock.open", tr("Open the place where your system manages privacy permissions.")),
            step("switch.2", tr("Allow Tavrin to record the audio your computer plays.")),
            step("arrow.clockwise", tr("Come back and click Retry Audio Check."))};
    }
    return {};
}

namespace {
// The audio-check failures a new driver may cure.
bool offersReinstall(const std::optional<FailureKind>& failure) {
    return failure && (failure->kind == Why::engineError || failure->kind == Why::captureError ||
                       failure->kind == Why::noAudioCaptured);
}
} // namespace

QString OnboardingViewModel::secondaryTitle() const {
    // No system settings to open here (the approval and the privacy buttons): only the
    // driver's reinstall, and only on the driver way.
    if (offersReinstall(model_.step().failure) && !model_.usesDriverlessCapture())
        return tr("Reinstall Driver");
    return {};
}

void OnboardingViewModel::secondary() {
    // The label doubles as the permission to act: with no second button to show, a stray call does
    // nothing. This keeps the driverless way from starting a reinstall here.
    if (!secondaryTitle().isEmpty())
        model_.startSetup();
}

// Only the two grants the model watches for have a waiting text. A denied system-audio permission
// has none, and its last recovery step accordingly asks the user to come back and click.
QString OnboardingViewModel::grantWaitingText() const {
    const auto& step = model_.step();
    if (step.isRecovery(Why::helperUnreachable))
        return tr("Waiting for your approval…");
    if (step.isRecovery(Why::microphonePermissionDenied))
        return tr("Waiting for Microphone access…");
    return {};
}

QString OnboardingViewModel::retryLabel() const {
    return retriesInstall(model_.step().failure) ? tr("Try Again") : tr("Retry Audio Check");
}

void OnboardingViewModel::retry() {
    // Must test the same predicate as retryLabel(). The failure is read before either call, as
    // both may move the model to another step.
    if (retriesInstall(model_.step().failure))
        model_.startSetup();
    else
        model_.verify();
}

QString OnboardingViewModel::confirmation() const {
    const auto& metrics = model_.lastMetrics();
    // Peak amplitude to decibels, with 1.0 as full scale: 0.1 gives -20, and 0.5 gives about -6.
    // No metrics or a peak of 0 becomes NAN, since the logarithm of 0 is minus infinity; the
    // finite test below then picks the sentence without a level.
    const double level = metrics && metrics->peak > 0 ? 20 * std::log10(metrics->peak) : NAN;
    if (std::isfinite(level))
        return tr("Audio confirmed flowing through Tavrin (test tone at %1 dBFS).")
            .arg(QString::asprintf("%.0f", level));
    return tr("Audio confirmed flowing through Tavrin.");
}

void OnboardingViewModel::getStarted() {
    // Both branches are plain kinds, converted to a step without a failure by the step's implicit
    // constructor.
    model_.setStep(model_.usesDriverlessCapture() ? Step::systemAudioPriming : Step::install);
}

// Onboarding is finished first and the main window asked for afterwards, opened at the named
// section. The model is still used after finish(), so whatever finish() triggers must not destroy
// the model or this object right away.
void OnboardingViewModel::findHeadphones() {
    model_.finish();
    if (model_.onShowMain)
        model_.onShowMain(QStringLiteral("headphones"));
}

void OnboardingViewModel::done() {
    model_.finish();
    // The same order as in findHeadphones(), but with no section named. The callback is optional;
    // when unset, onboarding just finishes.
    if (model_.onShowMain)
        model_.onShowMain(std::nullopt);
}

QString OnboardingViewModel::menuBarHintBody() const {
    if (!model_.hasTray())
        return tr("This desktop shows no %1, so Tavrin has no icon to come back to. Your sound "
                  "is untouched until you finish setup.")
            .arg(platform::workspace::PlatformWords::tray());
    return tr("Look for the Tavrin icon in the %1 of your desktop's panel. Your sound is "
              "untouched until you finish setup.")
        .arg(platform::workspace::PlatformWords::tray());
}

// Follows the same tray test as title() and menuBarHintBody(): without an icon to click, the steps
// lead through the main window and the next start instead.
QStringList OnboardingViewModel::menuBarHintSteps() const {
    if (!model_.hasTray())
        return {tr("Close this window and Tavrin's main window opens."),
                tr("After you quit, start Tavrin again: setup opens until it's finished.")};
    return {tr("Click that icon to open Tavrin."),
            tr("Choose “Set Up Tavrin” whenever you're ready to finish.")};
}

} // namespace tavrin

#include "moc_OnboardingViewModel.cpp"
