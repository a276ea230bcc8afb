/*
 * Moves the user through setup as a chain of asynchronous steps, reaching the application only
 * through the functions in host_. With the driver, startSetup() installs it, verify() checks the
 * microphone and the device, and a listening test decides the outcome; without it,
 * runDriverlessSetup() asks the engine's status instead. Failures go through fail(), which shows a
 * recovery step. Every setStep() also re-arms the grant monitor, which can resume setup by itself
 * once a missing approval arrives. isBusy_ keeps two operations from overlapping, so it must be
 * cleared before one operation starts the next.
 */
#include "onboarding/OnboardingModel.h"

#include "appstate/AppState.h"
#include "platform/log/Log.h"

#include <QCoreApplication>
#include <QPointer>
#include <cmath>

namespace tavrin {

using platform::dispatch::mainQueue;
using platform::dispatch::Seconds;
using platform::permissions::PermissionKind;
using platform::permissions::PermissionState;
using Step = OnboardingStep::Kind;
using Why = FailureKind::Kind;
using Outcome = AudioFlowVerifier::Outcome;

namespace {

const platform::log::Logger& log() {
    static const auto logger = platform::log::makeLogger("onboarding");
    return logger;
}

// These stay in English here because the English text is the translation key; localized() turns
// them into the user's language when they are used.
constexpr const char* kInstalling = "Installing the Tavrin audio driver…";
constexpr const char* kWaitingForDriver = "Waiting for the audio server to load the driver…";
constexpr const char* kStillWorking =
    "Still working. The system is taking longer than usual to start Tavrin's installer…";
constexpr const char* kNotInstalled = "The driver could not be installed.";
constexpr const char* kSwitching = "Switching your audio to Tavrin…";
constexpr const char* kPlayingTone = "Playing a test tone and listening…";
constexpr const char* kTurningOn = "Turning on processing…";
constexpr const char* kDidNotStart = "Processing did not start in time.";

} // namespace

// Looks the text up in the "Onboarding" context; Qt returns the English text itself when no
// translation is found.
QString OnboardingModel::localized(const char* english) {
    return QCoreApplication::translate("Onboarding", english);
}

// The title is picked by the enumerator's integer value, with no range check. This table and the
// two below must keep the order of the enumerators, and a new kind needs an entry in all three.
QString FailureKind::title() const {
    static constexpr const char* titles[] = {
        "Install Didn't Finish",    "Couldn't Start Processing", "Couldn't Check Audio",
        "Approval Needed",          "Driver Didn't Load",        "No Sound Detected",
        "Microphone Access Needed", "System Audio Access Needed"};
    return OnboardingModel::localized(titles[int(kind)]);
}

// fail() puts "fail-" before this word, so noAudioCaptured is recorded as "fail-silent".
const char* FailureKind::milestoneWord() const {
    static constexpr const char* words[] = {"install", "engine", "capture", "helper",
                                            "driver",  "silent", "mic",     "tap"};
    return words[int(kind)];
}

// Three kinds carry a message worth logging, giving for instance installFailed("disk full"); the
// others give the bare name.
std::string FailureKind::text() const {
    static constexpr const char* names[] = {"installFailed",
                                            "engineError",
                                            "captureError",
                                            "helperUnreachable",
                                            "driverNotLoaded",
                                            "noAudioCaptured",
                                            "microphonePermissionDenied",
                                            "systemAudioPermissionDenied"};
    std::string text = names[int(kind)];
    if (kind == Why::installFailed || kind == Why::engineError || kind == Why::captureError)
        text += "(\"" + message + "\")";
    return text;
}

// A recovery step includes its failure, as in recovery(noAudioCaptured); a recovery without one
// gives just the name.
std::string OnboardingStep::text() const {
    static constexpr const char* names[] = {
        "welcome",   "install", "approvalHelp", "micPriming", "systemAudioPriming",
        "verifying", "success", "menuBarHint",  "recovery"};
    std::string text = names[int(kind)];
    if (kind == Kind::recovery && failure) {
        // Appended piece by piece: GCC 12 misreads "(" + temporary as an oversized copy.
        text += '(';
        text += failure->text();
        text += ')';
    }
    return text;
}

// The functions hold references to state, installer and verifier, so all three must outlive the
// returned host and every model made from it.
OnboardingHost OnboardingHost::forApplication(AppState& state, DriverInstaller& installer,
                                              AudioFlowVerifier& verifier) {
    OnboardingHost host;
    host.installerStatus = [&installer] {
        return installer.status();
    };
    host.install = [&installer](std::function<void()> done) {
        installer.install(std::move(done));
    };
    host.refreshInstallerStatus = [&installer] {
        installer.refreshStatus();
    };
    // Adding one gives the token a new value on each request, so a repeated pulse is still seen as
    // a change.
    host.pulseMenuBarIcon = [&state] {
        state.setMenuBarIconPulseToken(state.menuBarIconPulseToken() + 1);
    };
    host.lastFailureWasHelperUnreachable = [&installer] {
        return installer.lastFailureWasHelperUnreachable();
    };
    host.lastRegistrationWasDenied = [&installer] {
        return installer.lastRegistrationWasDenied();
    };
    host.daemonEnabled = [&installer] {
        return installer.daemonStatus() == ServiceManager::Status::enabled;
    };
    host.productDevicePresent = [] {
        return AudioEngine::productDeviceAvailable();
    };
    host.engineStatus = [&state] {
        return state.engine().status();
    };
    host.setProcessingEnabled = [&state](bool on) {
        state.setEnabled(on);
    };
    // The engine view is made at the time of the call, not when the host is built.
    host.verify = [&state, &verifier](double seconds, std::function<void(Outcome)> done) {
        verifier.verify(AudioFlowVerifier::EngineView::of(state.engine()), seconds,
                        std::move(done));
    };
    host.recordMilestone = [&state](const QString& word) {
        state.recordOnboardingMilestone(word);
    };
    host.completeOnboarding = [&state](bool viaRecovery) {
        state.completeOnboarding(viaRecovery);
    };
    host.hasCompletedOnboarding = [&state] {
        return state.hasCompletedOnboarding();
    };
    host.micAuthorizationStatus = [] {
        return platform::permissions::state(PermissionKind::microphone);
    };
    host.sendsCrashReports = [&state] {
        return state.preferences().sendsCrashReports();
    };
    host.setSendsCrashReports = [&state](bool on) {
        state.preferences().setCrashReportsEnabled(on);
    };
    host.sharesDiagnostics = [&state] {
        return state.preferences().sharesDiagnostics();
    };
    host.setSharesDiagnostics = [&state](bool on) {
        state.preferences().setDiagnosticsSharing(on);
    };
    // Only authorized counts as granted; any other state, including one still undetermined,
    // reports false.
    host.requestSystemAudioAccess = [](std::function<void(bool)> done) {
        platform::permissions::request(
            PermissionKind::systemAudioRecording,
            [done](PermissionState s) { done(s == PermissionState::authorized); });
    };
    host.requestMicAccess = [](std::function<void(bool)> done) {
        platform::permissions::request(PermissionKind::microphone, [done](PermissionState s) {
            done(s == PermissionState::authorized);
        });
    };
    return host;
}

OnboardingModel::OnboardingModel(OnboardingHost host, QObject* parent)
    : QObject(parent)
    , host_(std::move(host)) {
    host_.refreshInstallerStatus();
}

OnboardingModel::~OnboardingModel() {
    // The monitor holds the model only through its context; cancelling is tidier.
    if (grantMonitor_)
        **grantMonitor_ = true;
    if (slowStartCancelled_)
        *slowStartCancelled_ = true;
}

// The model is passed as context, so work still waiting when it is destroyed is dropped. That is
// what lets the delayed lambdas capture a plain this.
void OnboardingModel::after(double seconds, std::function<void()> fn) {
    mainQueue().postAfter(Seconds(seconds), std::move(fn), this);
}

void OnboardingModel::setBusy(bool value) {
    if (isBusy_ == value)
        return;
    isBusy_ = value;
    Q_EMIT changed();
}

// Compares the translated text, so setting the same message twice emits nothing.
void OnboardingModel::setStatusDetail(const char* english) {
    const QString text = localized(english);
    if (statusDetail_ == text)
        return;
    statusDetail_ = text;
    Q_EMIT changed();
}

void OnboardingModel::setGrantProgress(GrantProgress value) {
    if (grantProgress_ == value)
        return;
    grantProgress_ = value;
    Q_EMIT changed();
}

// The monitor is restarted even when the step is unchanged: failing again for the same reason
// needs a new watch with a new starting point.
void OnboardingModel::setStep(OnboardingStep step) {
    if (!(step_ == step)) {
        step_ = std::move(step);
        Q_EMIT changed();
    }
    refreshGrantMonitor();
}

// --- Setup ---------------------------------------------------------------------------

void OnboardingModel::startSetup() {
    if (isBusy_)
        return;
    // Capture without the driver has nothing to install, so setup goes straight to verify().
    if (usesDriverlessCapture()) {
        verify();
        return;
    }
    installDriver([this](bool ok) {
        if (!ok)
            return;
        host_.recordMilestone("driver-ok");
        verify();
    });
}

// Ends in done(true) once the driver is usable, or done(false) after the step has already been
// changed to explain why not. Busy is cleared before done(true), because startSetup() then calls
// verify(), which returns at once while the model is busy.
void OnboardingModel::installDriver(std::function<void(bool)> done) {
    using Kind = DriverInstaller::Status::Kind;
    setBusy(true);
    setStatusDetail(kInstalling);
    setStep({Step::install});
    const auto status = host_.installerStatus();
    if (status.kind == Kind::installed) {
        setBusy(false);
        done(true);
        return;
    }
    // Shared by the direct path and by the fallback after a reload that never finished.
    auto runInstall = [this, done] {
        // The slow-start note replaces only the text that stood here when the install began. A
        // text set later, such as the one for waiting on the audio server, is newer and must not
        // be overwritten.
        const QString noted = statusDetail_;
        auto cancelled = std::make_shared<bool>(false);
        // The flag is shared by the timer, the install callback and the destructor; whichever ends
        // the attempt sets it, and the timer then does nothing.
        slowStartCancelled_ = cancelled;
        after(kSlowStartSeconds, [this, cancelled, noted] {
            if (!*cancelled && isBusy_ && statusDetail_ == noted)
                setStatusDetail(kStillWorking);
        });
        host_.install([this, cancelled, done] {
            *cancelled = true;
            afterInstall(done);
        });
    };
    // An earlier install still waits for the audio server, so the device gets a chance to appear
    // first; the installer runs only if the wait times out.
    if (status.kind == Kind::reloadPending) {
        setStatusDetail(kWaitingForDriver);
        waitForDriverDevice(deviceWaitTimeout, [this, done, runInstall](bool appeared) {
            if (!appeared) {
                runInstall();
                return;
            }
            // The device has appeared since the status was read, so the installer looks again
            // before the driver counts as ready.
            host_.refreshInstallerStatus();
            setBusy(false);
            done(true);
        });
        return;
    }
    runInstall();
}

// The install callback carries no result, so the outcome is read from the installer's status. Each
// branch clears busy and calls done once; reloadPending does so only after the wait for the
// device.
void OnboardingModel::afterInstall(std::function<void(bool)> done) {
    using Kind = DriverInstaller::Status::Kind;
    const auto status = host_.installerStatus();
    switch (status.kind) {
    case Kind::installed:
        setBusy(false);
        done(true);
        return;
    case Kind::reloadPending:
        setStatusDetail(kWaitingForDriver);
        waitForDriverDevice(deviceWaitTimeout, [this, done](bool appeared) {
            if (appeared)
                host_.refreshInstallerStatus();
            else
                fail({Why::driverNotLoaded, {}});
            setBusy(false);
            done(appeared);
        });
        return;
    // Not treated as a failure: fail() is not called, so hadRecovery_ stays as it was. The
    // approvalHelp step is watched by the grant monitor, which starts setup again.
    case Kind::needsApproval:
        setBusy(false);
        setStep({Step::approvalHelp});
        done(false);
        return;
    case Kind::notInstalled:
        fail({Why::installFailed, localized(kNotInstalled).toStdString()});
        break;
    case Kind::failed:
        // The distinction decides what happens next: the recovery for helperUnreachable is watched
        // by the grant monitor, the one for installFailed waits for the user.
        if (host_.lastFailureWasHelperUnreachable())
            fail({Why::helperUnreachable, {}});
        else
            fail({Why::installFailed, status.message});
        break;
    }
    setBusy(false);
    done(false);
}

// Turns the timeout into a fixed deadline, so slow polls do not stretch the wait. A negative
// timeout counts as 0: the deadline is then now, and pollDevice() looks once and reports.
void OnboardingModel::waitForDriverDevice(double timeout, std::function<void(bool)> done) {
    pollDevice(mainQueue().now() + std::max(0.0, timeout), std::move(done));
}

// Reports true as soon as the device is seen; at the deadline a last look decides, so a device
// that arrived between two polls still counts. done can run inside the first call, before
// waitForDriverDevice() has returned.
void OnboardingModel::pollDevice(double deadline, std::function<void(bool)> done) {
    if (mainQueue().now() >= deadline) {
        done(host_.productDevicePresent());
        return;
    }
    if (host_.productDevicePresent()) {
        done(true);
        return;
    }
    after(kDevicePollSeconds, [this, deadline, done] { pollDevice(deadline, done); });
}

// Also entered directly, after a microphone grant, so it cannot assume that an install has just
// run and checks for the device itself. The driverless branch comes before the microphone check,
// which that path does not need.
void OnboardingModel::verify() {
    if (isBusy_)
        return;
    if (usesDriverlessCapture()) {
        runDriverlessSetup();
        return;
    }
    // On false the step has already been changed to the priming page or a recovery, so there is
    // nothing left to do here.
    if (!ensureMicrophoneReady())
        return;
    setBusy(true);
    setStep({Step::verifying});
    if (!host_.productDevicePresent()) {
        setStatusDetail(kWaitingForDriver);
        waitForDriverDevice(deviceWaitTimeout, [this](bool appeared) {
            if (!appeared) {
                fail({Why::driverNotLoaded, {}});
                setBusy(false);
                return;
            }
            verifyWithDevice();
        });
        return;
    }
    verifyWithDevice();
}

void OnboardingModel::verifyWithDevice() {
    // Recorded here too because verify() can be reached without startSetup().
    host_.recordMilestone("driver-ok");
    setStatusDetail(kSwitching);
    host_.setProcessingEnabled(true);
    // Switching on returns no result, so the engine gets kSettleSeconds before its status is read.
    after(kSettleSeconds, [this] { verifyWithEngine(); });
}

void OnboardingModel::verifyWithEngine() {
    const auto status = host_.engineStatus();
    // Only a definite failure stops here; an engine that is neither failed nor running still goes
    // on to the listening test, which reports its own outcome.
    if (status.isFailed()) {
        host_.setProcessingEnabled(false);
        fail(engineFailure(status));
        setBusy(false);
        return;
    }
    setStatusDetail(kPlayingTone);
    // The verifier's callback does not run with this model as context, so a guarded pointer is
    // needed in case the model is gone when the test ends.
    QPointer<OnboardingModel> self(this);
    host_.verify(kListenSeconds, [self](Outcome outcome) {
        if (self)
            self->actOnOutcome(outcome);
    });
}

// Every outcome but success switches processing off again before showing its recovery, so a failed
// test does not leave it on. Busy is cleared last, for all of them.
void OnboardingModel::actOnOutcome(const Outcome& outcome) {
    switch (outcome.kind) {
    case Outcome::Kind::success: {
        lastMetrics_ = outcome.metrics;
        Q_EMIT changed();
        // Tells the application whether any attempt failed on the way. Completion is stored before
        // the success step is shown.
        host_.completeOnboarding(hadRecovery_);
        setStep({Step::success});
        // The peak is a linear amplitude: 0.5 is logged as -6.0 dBFS, from 20 * log10(0.5). A peak
        // of 0, or missing metrics, is logged as -inf because log10(0) has no finite value.
        const double peak = outcome.metrics ? outcome.metrics->peak : 0;
        log().info("Onboarding verified: peak {} dBFS over {} frames",
                   peak > 0 ? fmt::format("{:.1f}", 20 * std::log10(peak)) : std::string("-inf"),
                   outcome.metrics ? outcome.metrics->capturedFrames : 0);
        break;
    }
    case Outcome::Kind::engineNotRouting:
        host_.setProcessingEnabled(false);
        fail({Why::engineError, outcome.message});
        break;
    case Outcome::Kind::captureUnavailable:
    case Outcome::Kind::toneUnavailable:
        host_.setProcessingEnabled(false);
        fail({Why::captureError, outcome.message});
        break;
    // A silent test did run, so its metrics replace the previous ones; the other failures leave
    // lastMetrics_ untouched.
    case Outcome::Kind::silent:
        lastMetrics_ = outcome.metrics;
        Q_EMIT changed();
        host_.setProcessingEnabled(false);
        fail({Why::noAudioCaptured, {}});
        break;
    case Outcome::Kind::deviceMissing:
        host_.setProcessingEnabled(false);
        fail({Why::driverNotLoaded, {}});
        break;
    }
    setBusy(false);
}

// True only when access is authorized. Otherwise the step has been changed before returning: to
// priming if the user was never asked, or to a recovery that the grant monitor watches.
bool OnboardingModel::ensureMicrophoneReady() {
    switch (host_.micAuthorizationStatus()) {
    case PermissionState::authorized:
        host_.recordMilestone("mic-ok");
        return true;
    // The system's prompt is not raised here; the priming page comes first and
    // requestMicrophoneAccess() asks.
    case PermissionState::notDetermined:
        setStep({Step::micPriming});
        return false;
    case PermissionState::denied:
    case PermissionState::restricted:
        log().error("Microphone access is denied/restricted; loopback capture will be silent.");
        break;
    default:
        log().notice("Microphone access is in an unknown state; treating capture as unavailable.");
        break;
    }
    fail({Why::microphonePermissionDenied, {}});
    return false;
}

void OnboardingModel::requestMicrophoneAccess() {
    if (isBusy_)
        return;
    setBusy(true);
    QPointer<OnboardingModel> self(this);
    host_.requestMicAccess([self](bool granted) {
        if (!self)
            return;
        // Must come before verify(), which ignores calls made while busy.
        self->setBusy(false);
        if (granted) {
            self->verify();
        } else {
            log().error("Microphone access was not granted; loopback capture will be silent.");
            self->fail({Why::microphonePermissionDenied, {}});
        }
    });
}

void OnboardingModel::continueWithSystemAudio() {
    if (isBusy_)
        return;
    // Set before runDriverlessSetup() is reached, which would otherwise send the user back to the
    // priming page.
    if (!didPrimeSystemAudio_) {
        didPrimeSystemAudio_ = true;
        Q_EMIT changed();
    }
    // A host may leave this function empty; setup then goes on without asking first.
    if (!host_.requestSystemAudioAccess) {
        runDriverlessSetup();
        return;
    }
    // The screen promised the system's prompt: it comes now, before processing starts.
    setBusy(true);
    QPointer<OnboardingModel> self(this);
    host_.requestSystemAudioAccess([self](bool granted) {
        if (!self)
            return;
        self->setBusy(false);
        if (granted) {
            self->runDriverlessSetup();
            return;
        }
        log().notice("System audio recording was not allowed; per-app capture stays off.");
        self->fail({Why::systemAudioPermissionDenied, {}});
    });
}

// The first call only shows the priming page and leaves busy off. continueWithSystemAudio() sets
// the flag, and the next call gets past this check.
void OnboardingModel::runDriverlessSetup() {
    if (!didPrimeSystemAudio_) {
        setStep({Step::systemAudioPriming});
        return;
    }
    setBusy(true);
    setStatusDetail(kTurningOn);
    host_.setProcessingEnabled(true);
    after(kSettleSeconds, [this] {
        const auto status = host_.engineStatus();
        // There is no listening test on this path, so the status after the settling time decides:
        // running is success, failed gives the engine's reason, and anything else counts as not
        // started in time.
        if (status.isFailed()) {
            host_.setProcessingEnabled(false);
            log().error("Driverless setup could not start the engine: {}", status.message());
            fail(engineFailure(status));
        } else if (status.isRunning()) {
            // Both steps are set in the same turn, so verifying is announced through changed() but
            // gives way to success at once.
            setStep({Step::verifying});
            host_.recordMilestone("tap-ok");
            host_.completeOnboarding(hadRecovery_);
            setStep({Step::success});
            log().info("Onboarding verified (driverless): system-tap capture live.");
        } else {
            host_.setProcessingEnabled(false);
            fail({Why::engineError, localized(kDidNotStart).toStdString()});
        }
        setBusy(false);
    });
}

FailureKind OnboardingModel::engineFailure(const AudioEngine::Status& status) {
    using Failure = AudioEngine::Failure;
    // Only a refused permission is cured in the permission settings; every other
    // reason is shown as the engine gave it, with what to do about it.
    if (status.failure == Failure::permissionNeeded ||
        status.failure == Failure::audiophilePermissionNeeded)
        return {Why::systemAudioPermissionDenied, {}};
    return {Why::engineError, status.message(), status.failure};
}

// Logs, records the milestone and shows the recovery. It neither clears busy nor switches
// processing off; callers do that where it applies. hadRecovery_ stays set through a later
// success, which is how completeOnboarding() learns of it.
void OnboardingModel::fail(FailureKind why) {
    log().error("Onboarding failure: {}", why.text());
    if (!hadRecovery_) {
        hadRecovery_ = true;
        Q_EMIT changed();
    }
    // The word is read before why is moved into the step on the next line.
    host_.recordMilestone(QStringLiteral("fail-") + QLatin1String(why.milestoneWord()));
    setStep(OnboardingStep::recovery(std::move(why)));
}

// No new step is set here, so the monitor has to be stopped by hand; otherwise a grant arriving
// later could restart setup after onFinish.
void OnboardingModel::finish() {
    if (grantMonitor_) {
        **grantMonitor_ = true;
        grantMonitor_.reset();
    }
    if (onFinish)
        onFinish();
}

// Someone who has completed onboarding before simply leaves; anyone else is shown the menu bar
// hint, and finish() is not called yet.
void OnboardingModel::deferSetup() {
    if (host_.hasCompletedOnboarding()) {
        finish();
        return;
    }
    host_.recordMilestone("later");
    setStep({Step::menuBarHint});
}

// Only shows the first page of the matching path, with a fresh installer status; nothing is
// installed or switched on until the user goes on.
void OnboardingModel::continueSetup() {
    if (host_.refreshInstallerStatus)
        host_.refreshInstallerStatus();
    setStep(usesDriverlessCapture() ? Step::systemAudioPriming : Step::install);
}

void OnboardingModel::setSendsCrashReports(bool on) {
    if (host_.setSendsCrashReports)
        host_.setSendsCrashReports(on);
    Q_EMIT changed();
}

void OnboardingModel::setSharesDiagnostics(bool on) {
    if (host_.setSharesDiagnostics)
        host_.setSharesDiagnostics(on);
    Q_EMIT changed();
}

void OnboardingModel::pulseMenuBarIcon() {
    if (host_.pulseMenuBarIcon)
        host_.pulseMenuBarIcon();
}

// --- Grant monitor -------------------------------------------------------------------

void OnboardingModel::refreshGrantMonitor() {
    // Setting the flag is what stops the old watch, since its queued poll holds a copy of the
    // pointer; reset() alone would leave it running.
    if (grantMonitor_) {
        **grantMonitor_ = true;
        grantMonitor_.reset();
    }
    setGrantProgress(GrantProgress::idle);
    if (!autoAdvancesOnGrant)
        return;
    // Each watched step pairs a question, asked again and again, with the method to run once the
    // answer is yes. Steps without a pair leave the progress idle.
    std::function<bool()> probe;
    void (OnboardingModel::*action)() = nullptr;
    // A denied registration ends the wait as well as an enabled helper does, because either one
    // gives startSetup() something new to act on.
    if (step_.kind == Step::approvalHelp || step_.isRecovery(Why::helperUnreachable)) {
        probe = [this] {
            return host_.daemonEnabled() || host_.lastRegistrationWasDenied();
        };
        action = &OnboardingModel::startSetup;
    } else if (step_.isRecovery(Why::microphonePermissionDenied)) {
        probe = [this] {
            return host_.micAuthorizationStatus() == PermissionState::authorized;
        };
        action = &OnboardingModel::verify;
    } else {
        return;
    }
    // Only a change from no to yes may advance by itself. If helperUnreachable came up while the
    // helper was already enabled, acting on that would retry, fail and retry again without end.
    const bool alreadyThere = probe();
    if (!alreadyThere)
        setGrantProgress(GrantProgress::waiting);
    auto cancelled = std::make_shared<bool>(false);
    grantMonitor_ = cancelled;
    // A grant that was there before the step was shown is left to the screen's button.
    if (alreadyThere)
        return;
    monitorGrant(std::move(probe), action, cancelled, true);
}

// The first call only schedules, because refreshGrantMonitor() has just asked the probe. Later
// calls stop if cancelled, act on a grant, or schedule the next poll.
void OnboardingModel::monitorGrant(std::function<bool()> probe, void (OnboardingModel::*action)(),
                                   std::shared_ptr<bool> cancelled, bool first) {
    if (!first) {
        if (*cancelled)
            return;
        // While an operation runs the probe is not asked, but polling goes on, so a grant made in
        // that time is noticed at the first poll after it ends.
        if (!isBusy_ && probe()) {
            log().info("Grant detected while waiting on {} — auto-advancing", step_.text());
            setGrantProgress(GrantProgress::granted);
            // Posted rather than called, so this poll has returned before the action changes the
            // step and replaces the monitor. No further poll is scheduled after a grant.
            mainQueue().post([this, action] { (this->*action)(); }, this);
            return;
        }
    }
    after(kGrantPollSeconds,
          [this, probe, action, cancelled] { monitorGrant(probe, action, cancelled, false); });
}

} // namespace tavrin

#include "moc_OnboardingModel.cpp"
