/*
 * Drives an on-demand driver install and supplies its wording for each reason it can be asked for.
 * run() moves the phase to working, skips the install if nothing needs doing, and otherwise leaves
 * it to afterInstall() to turn the installer's status into installed, failed or approvalNeeded. In
 * approvalNeeded a poll watches for the helper to be enabled and then calls run() again. Waiting
 * is done with delayed callbacks on the main queue, and shared flags tell callbacks already queued
 * that they are out of date. Everything outside the model is reached through DriverInstallHost.
 */
#include "onboarding/DriverInstallModel.h"

#include "audioengine/AudioEngine.h"
#include "platform/log/Log.h"

#include <QCoreApplication>
#include <algorithm>

namespace tavrin {

using platform::dispatch::mainQueue;
using platform::dispatch::Seconds;
using Kind = DriverInstallReason::Kind;
using InstallKind = DriverInstaller::Status::Kind;

namespace {

const platform::log::Logger& installLog() {
    static const auto logger = platform::log::makeLogger("driver-install");
    return logger;
}

// Looks the text up in the "DriverInstall" context. Qt returns the English source when it finds no
// translation.
QString installText(const char* english) {
    return QCoreApplication::translate("DriverInstall", english);
}

// These sentences stay in English here and pass through installText() where they are shown, so the
// lookup happens at that moment and not during static initialisation.
constexpr const char* kInstallingSentence = "Installing the Tavrin audio driver…";
constexpr const char* kWaitingSentence = "Waiting for the audio server to load the driver…";
constexpr const char* kStillWorkingSentence =
    "Still working. The system is taking longer than usual to start Tavrin's installer…";
constexpr const char* kNotInstalledSentence = "The driver could not be installed.";
constexpr const char* kNotLoadedSentence =
    "The driver was installed, but the audio server hasn't loaded "
    "it yet. Restarting your computer finishes the job.";

} // namespace

// Only the settings reason looks at isReinstall. The empty string after the switch is what a kind
// without a case would get, here and in the other texts.
QString DriverInstallReason::title() const {
    switch (kind) {
    case Kind::settings:
        return isReinstall ? installText("Reinstall the Audio Driver")
                           : installText("Install the Audio Driver");
    case Kind::audiophileMode:
    case Kind::routing:
        return installText("Install the Audio Driver");
    case Kind::update:
        return installText("Update the Audio Driver");
    case Kind::repair:
        return installText("Repair the Audio Driver");
    }
    return {};
}

QString DriverInstallReason::explanation() const {
    switch (kind) {
    case Kind::settings:
        return isReinstall
                   ? installText("This replaces the installed driver with the one bundled in this "
                                 "version of Tavrin.")
                   : installText("Tavrin doesn't need the driver to process your audio on this "
                                 "computer. Two features do: Audiophile mode and Routing's "
                                 "virtual devices.");
    case Kind::audiophileMode:
        return installText(
            "Audiophile mode reads audio straight from Tavrin's own driver. That's what "
            "makes it permission-free and bit-perfect.");
    case Kind::routing:
        return installText(
            "Routing publishes virtual devices that other apps can select as an input. "
            "Those devices live in Tavrin's driver.");
    case Kind::update:
        return installText("This version of Tavrin ships a newer driver than the one installed.");
    case Kind::repair:
        return installText(
            "Tavrin is processing your audio through its driver, and that driver needs "
            "attention. Reinstalling it puts things back.");
    }
    return {};
}

QString DriverInstallReason::afterwardsNote() const {
    switch (kind) {
    case Kind::settings:
        // A reinstall adds no feature to announce, so its note is empty and a caller has to cope
        // with that.
        return isReinstall
                   ? QString()
                   : installText("Afterwards you can turn on Audiophile mode, and publish routed "
                                 "mixes as input devices other apps can record.");
    case Kind::audiophileMode:
        return installText(
            "Afterwards Tavrin captures without asking for any permission, and the volume "
            "keys work on HDMI and optical outputs too.");
    case Kind::routing:
        return installText(
            "Afterwards your routed mixes show up as input devices in Zoom, OBS, Audacity "
            "and anything else that records.");
    case Kind::update:
        return installText("Your current setup keeps working while the new driver installs.");
    case Kind::repair:
        return installText(
            "Afterwards your audio runs through Tavrin again, with the same settings you "
            "already have.");
    }
    return {};
}

QString DriverInstallReason::buttonTitle() const {
    switch (kind) {
    case Kind::settings:
        return isReinstall ? installText("Reinstall Driver") : installText("Install Driver");
    case Kind::audiophileMode:
    case Kind::routing:
        return installText("Install Driver");
    case Kind::update:
        return installText("Update Driver");
    case Kind::repair:
        return installText("Repair Driver");
    }
    return {};
}

QString DriverInstallReason::successMessage() const {
    switch (kind) {
    case Kind::settings:
        return installText(
            "The driver is ready. Audiophile mode is in Settings › Playback, and routed "
            "devices in the Routing pane.");
    case Kind::audiophileMode:
        return installText(
            "Audiophile mode is on. Tavrin is now reading audio without asking for any "
            "permission.");
    case Kind::routing:
    case Kind::update:
    case Kind::repair:
        return installText("Tavrin can publish its audio devices now.");
    }
    return {};
}

// An untranslated form for the log, such as "settings(isReinstall: true)" or plain "repair".
std::string DriverInstallReason::text() const {
    // Indexed by the enumerator's number, so the names must keep the order of Kind, and a new kind
    // needs an entry here.
    static constexpr const char* names[] = {"settings", "audiophileMode", "routing", "update",
                                            "repair"};
    std::string text = names[int(kind)];
    if (kind == Kind::settings)
        text += isReinstall ? "(isReinstall: true)" : "(isReinstall: false)";
    return text;
}

// The functions hold a reference to the installer, which must outlive the host and the model using
// it. Every one is set, because the model calls them without testing for an empty function.
DriverInstallHost DriverInstallHost::of(DriverInstaller& installer) {
    DriverInstallHost host;
    host.status = [&installer] {
        return installer.status();
    };
    host.install = [&installer](std::function<void()> done) {
        installer.install(std::move(done));
    };
    host.refreshStatus = [&installer] {
        installer.refreshStatus();
    };
    host.installedDriverIsOutdated = [&installer] {
        return installer.installedDriverIsOutdated();
    };
    host.lastFailureWasHelperUnreachable = [&installer] {
        return installer.lastFailureWasHelperUnreachable();
    };
    host.lastRegistrationWasDenied = [&installer] {
        return installer.lastRegistrationWasDenied();
    };
    // Reduces the service status to one question; every status other than enabled counts as not
    // enabled.
    host.daemonEnabled = [&installer] {
        return installer.daemonStatus() == ServiceManager::Status::enabled;
    };
    host.productDevicePresent = [] {
        return AudioEngine::productDeviceAvailable();
    };
    return host;
}

DriverInstallModel::DriverInstallModel(DriverInstallReason reason, DriverInstallHost host,
                                       QObject* parent)
    : QObject(parent)
    , reason_(reason)
    , host_(std::move(host)) {
    // Asks for a fresh status at creation, before any run() decides by it.
    host_.refreshStatus();
}

// Both flags are shared with queued callbacks, which test them before they read any member.
DriverInstallModel::~DriverInstallModel() {
    if (pollCancelled_)
        *pollCancelled_ = true;
    if (slowStartCancelled_)
        *slowStartCancelled_ = true;
}

QString DriverInstallModel::phaseName() const {
    // Must keep the order of Phase, whose number is the index.
    static constexpr const char* names[] = {"ready", "working", "approvalNeeded", "installed",
                                            "failed"};
    return QString::fromLatin1(names[int(phase_)]);
}

// The model is passed along as the context of the delayed call.
void DriverInstallModel::after(double seconds, std::function<void()> fn) {
    mainQueue().postAfter(Seconds(seconds), std::move(fn), this);
}

void DriverInstallModel::setPhase(Phase phase) {
    if (phase_ == phase)
        return;
    phase_ = phase;
    Q_EMIT changed();
    // Comes after phase_ is set because it reads the phase: entering approvalNeeded can start the
    // poll, and leaving it cancels the poll.
    restartApprovalPoll();
    Q_EMIT phaseChanged();
}

void DriverInstallModel::setStatusDetail(const QString& text) {
    if (statusDetail_ == text)
        return;
    statusDetail_ = text;
    Q_EMIT changed();
}

void DriverInstallModel::setGrantProgress(GrantProgress progress) {
    if (grantProgress_ == progress)
        return;
    grantProgress_ = progress;
    Q_EMIT changed();
}

// Starts or retries an attempt. The outcome arrives through the phase, possibly before this
// returns.
void DriverInstallModel::run() {
    // Makes a second call during an attempt harmless to it: no second install and no second wait
    // is started.
    if (phase_ == Phase::working)
        return;
    failureMessage_.clear();
    setPhase(Phase::working);
    setStatusDetail(installText(kInstallingSentence));

    const DriverInstaller::Status status = host_.status();
    // A current, installed driver needs no work unless a reinstall was asked for from the
    // settings. Opened for routing with such a driver, the attempt goes straight to installed.
    const bool needed = status.kind != InstallKind::installed ||
                        host_.installedDriverIsOutdated() ||
                        (reason_.kind == Kind::settings && reason_.isReinstall);
    if (!needed) {
        markInstalled();
        return;
    }
    const auto runInstall = [this] {
        // The notice replaces only the sentence shown while the helper is being started.
        auto cancelled = std::make_shared<bool>(false);
        // Retires the notice of an earlier attempt, which would otherwise still be waiting on its
        // own flag.
        if (slowStartCancelled_)
            *slowStartCancelled_ = true;
        slowStartCancelled_ = cancelled;
        // Remembers the sentence on show when the timer starts. If another has taken its place by
        // the time it fires, the notice stays away.
        after(kSlowStartSeconds, [this, cancelled, armed = statusDetail_] {
            if (!*cancelled && phase_ == Phase::working && statusDetail_ == armed)
                setStatusDetail(installText(kStillWorkingSentence));
        });
        // The flag is raised before afterInstall(), so a timer that fires later cannot overwrite
        // what that shows.
        host_.install([this, cancelled] {
            *cancelled = true;
            afterInstall();
        });
    };
    // The driver is already in place and only has to be loaded, so the device is given time to
    // appear. The install runs only if it does not.
    if (status.kind == InstallKind::reloadPending) {
        setStatusDetail(installText(kWaitingSentence));
        waitForDriverDevice([this, runInstall](bool appeared) {
            if (appeared) {
                markInstalled();
                return;
            }
            runInstall();
        });
        return;
    }
    runInstall();
}

// Turns the status left by the installer into the next phase. Every listed kind returns from the
// switch.
void DriverInstallModel::afterInstall() {
    const DriverInstaller::Status status = host_.status();
    switch (status.kind) {
    case InstallKind::notInstalled:
        fail(installText(kNotInstalledSentence));
        return;
    case InstallKind::needsApproval:
        enterApprovalNeeded();
        return;
    case InstallKind::reloadPending:
        setStatusDetail(installText(kWaitingSentence));
        // The phase stays working during this wait, which keeps run() from starting another
        // attempt.
        waitForDriverDevice([this](bool appeared) {
            if (appeared)
                markInstalled();
            else
                fail(installText(kNotLoadedSentence));
        });
        return;
    case InstallKind::installed:
        markInstalled();
        return;
    case InstallKind::failed:
        // An unreachable helper is handled as an approval still to be given, not as a failure;
        // other failures show the installer's own message.
        if (host_.lastFailureWasHelperUnreachable())
            enterApprovalNeeded();
        else
            fail(QString::fromStdString(status.message));
        return;
    }
    // Reached only by a kind without a case; it keeps the page from staying in working.
    endAttempt();
}

void DriverInstallModel::endAttempt() {
    if (phase_ == Phase::working)
        setPhase(Phase::ready);
}

void DriverInstallModel::fail(const QString& message) {
    // Set before the phase changes, so whoever handles the signals already finds the new message.
    failureMessage_ = message;
    setStatusDetail({});
    // A second failure with another sentence is still a change the page must show.
    if (phase_ == Phase::failed)
        Q_EMIT changed();
    setPhase(Phase::failed);
}

void DriverInstallModel::markInstalled() {
    setStatusDetail({});
    setGrantProgress(GrantProgress::idle);
    setPhase(Phase::installed);
    installLog().info("On-demand driver install succeeded ({})", reason_.text());
    if (onInstalled) {
        // Calling a copy keeps the function alive even if it replaces or clears onInstalled while
        // it runs.
        const auto callback = onInstalled;
        callback();
    }
}

void DriverInstallModel::enterApprovalNeeded() {
    setStatusDetail({});
    // Waiting makes sense only if the helper is not enabled yet and its registration was not
    // denied. In the other cases the indicator is idle and the next step is a retry.
    const bool waiting = !host_.daemonEnabled() && !host_.lastRegistrationWasDenied();
    // The indicator is decided before the phase shows, so the page never flashes an
    // enabled "Try Again" while it waits.
    setGrantProgress(waiting ? GrantProgress::waiting : GrantProgress::idle);
    setPhase(Phase::approvalNeeded);
}

void DriverInstallModel::waitForDriverDevice(std::function<void(bool)> done) {
    // A negative timeout counts as zero. The device is then checked once and done is called before
    // this returns.
    pollDevice(mainQueue().now() + std::max(0.0, deviceWaitTimeout), std::move(done));
}

// Calls done exactly once if the model lives on: true as soon as the device is there, or the
// result of a last check at the deadline. Callers must allow for an answer within the call itself.
void DriverInstallModel::pollDevice(double deadline, std::function<void(bool)> done) {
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

// Switches the poll on or off from outside. Switching it on outside approvalNeeded only records
// the wish, and setPhase() starts the poll later.
void DriverInstallModel::setApprovalPollActive(bool active) {
    if (pollActive_ == active)
        return;
    pollActive_ = active;
    restartApprovalPoll();
}

// Always ends the current poll before deciding on a new one, so at most one is live.
void DriverInstallModel::restartApprovalPoll() {
    if (pollCancelled_) {
        *pollCancelled_ = true;
        pollCancelled_.reset();
    }
    // A poll that would start with the helper already enabled has nothing to wait
    // for: the user retries with "Try Again".
    if (!pollActive_ || phase_ != Phase::approvalNeeded || host_.daemonEnabled())
        return;
    // Each poll gets a flag of its own. Reusing the old one would bring a cancelled callback back
    // to life as soon as it was set to false.
    pollCancelled_ = std::make_shared<bool>(false);
    const auto cancelled = pollCancelled_;
    after(kApprovalPollSeconds, [this, cancelled] { pollApproval(cancelled); });
}

void DriverInstallModel::pollApproval(std::shared_ptr<bool> cancelled) {
    // Tested first, so a cancelled poll neither acts nor schedules a successor.
    if (*cancelled)
        return;
    if (phase_ == Phase::approvalNeeded && host_.daemonEnabled()) {
        installLog().info("Helper approval detected — continuing the on-demand install");
        setGrantProgress(GrantProgress::granted);
        // Posted instead of called, so run() starts after this callback has returned. Its change
        // to working then cancels this poll's flag.
        mainQueue().post([this] { run(); }, this);
        return;
    }
    // The same flag goes along, so one cancellation ends the whole chain.
    after(kApprovalPollSeconds, [this, cancelled] { pollApproval(cancelled); });
}

void DriverInstallModel::dismiss() {
    if (onDismiss) {
        // Copied for the same reason as onInstalled: the function may change the member while it
        // runs.
        const auto callback = onDismiss;
        callback();
    }
}

} // namespace tavrin

#include "moc_DriverInstallModel.cpp"
