/*
 * Builds the services the state needs at launch, connects them and runs the launch steps,
 * including updates, onboarding, crash reporting and the engine's resume. createLaunchServices
 * must come before installLaunchCallbacks and startBackgroundServices, which use the objects it
 * makes. Update checks go through updaterBridge_ when startBackgroundServices could create one,
 * and through updater_ otherwise. Consent is read from the preferences at the time of asking, and
 * work that may run after the state is gone holds it weakly.
 */
#include "appstate/AppState.h"
#include "audioengine/AudioEngine.h"
#include "capture/DriverSharedMemoryLink.h"
#include "features/recording/RecordingEngine.h"
#include "installer/DriverInstaller.h"
#include "installer/HelperTransport.h"
#include "installer/ServiceManager.h"
#include "platform/login/LoginItem.h"
#include "platform/paths/Paths.h"
#include "platform/workspace/FileRevealer.h"
#include "support/AppcastUpdateChecker.h"
#include "support/CrashReporter.h"
#include "support/DiagnosticsService.h"
#include "support/EdSignatureVerifier.h"
#include "support/ProductInfo.h"
#include "support/StatsPing.h"
#include "support/Telemetry.h"
#include "support/TelemetrySink.h"
#include "support/Updater.h"

namespace tavrin {

// --- Services and callbacks ----------------------------------------------------------------

void AppState::createLaunchServices(std::optional<DiagnosticsStore> diagnosticsStore) {
    loginItem_ = std::make_unique<platform::login::LoginItem>();
    // Without a store of the caller's: the default folder, read now so a private home is
    // honoured.
    telemetry_ = std::make_unique<Telemetry>(
        diagnosticsStore ? std::move(*diagnosticsStore)
                         : DiagnosticsStore(DiagnosticsStore::defaultDirectory()),
        isSelfCheckRunning());
    // The driver version is passed as a function, not a value, so it is not fixed at the moment
    // the updater is built.
    updater_ = std::make_unique<Updater>(
        appBuildVersion(), appShortVersion(), [] { return installedDriverVersion(); },
        std::make_shared<AppcastUpdateChecker>(std::make_shared<NetworkResourceLoader>(),
                                               updatePublicKeyBase64(), SystemVersion::running()));
    DriverInstaller::Dependencies installer;
    installer.transport = std::make_shared<SocketHelperTransport>();
    installer.serviceManager = std::make_shared<SystemdServiceManager>();
    driverInstaller_ = std::make_unique<DriverInstaller>(std::move(installer));
    diagnosticsQueue_ = std::make_unique<platform::dispatch::SerialQueue>("diagnostics");
}

// The consent callbacks read the settings anew when asked, so a changed switch needs no new
// registration. Once the state is gone they answer no.
void AppState::installLaunchCallbacks() {
    const QPointer<AppState> weak(this);
    // Nothing counts and nothing leaves the machine until the user has reviewed the
    // consent: both switches default to on.
    telemetry_->setDiagnosticsConsent(
        [weak] { return weak && diagnosticsSharingAllowed(weak->preferences_->settings()); });
    telemetry_->setCrashReportsConsent(
        [weak] { return weak && crashReportingAllowed(weak->preferences_->settings()); });
    setStatsPingConsent(
        [weak] { return weak && diagnosticsSharingAllowed(weak->preferences_->settings()); });
    setCrashReportConsent(
        [weak] { return weak && crashReportingAllowed(weak->preferences_->settings()); });
    // As the receiver of both connections, telemetry also bounds their life: Qt drops them when it
    // is destroyed.
    Telemetry* telemetry = telemetry_.get();
    connect(engine_.get(), &AudioEngine::silenceIncident, telemetry,
            &Telemetry::recordSilenceIncident);
    connect(engine_.get(), &AudioEngine::autoRecovery, telemetry, &Telemetry::recordAutoRecovery);

    preferences_->applyAppearanceAndDockPolicy();
    preferences_->syncLaunchAtLoginStatus(preferences_->launchAtLogin());
}

// --- Updates and onboarding ----------------------------------------------------------------

void AppState::checkForUpdates() {
    if (!updaterBridge_) {
        const QPointer<AppState> weak(this);
        // The updater calls back only for a check that ran to its end, so only a check
        // that started leaves a stamp.
        updater_->checkForUpdates(
            preferences_->settings().updateChannel, [weak](const UpdateState&) {
                if (weak)
                    weak->preferences_->setSettingsField(
                        &AppSettingsState::lastUpdateCheck,
                        std::optional<double>(platform::dispatch::Clock::wallNow()));
            });
        return;
    }
    // The framework path stamps the time when the check starts, the path above when it has
    // finished.
    if (updaterBridge_->checkForUpdates())
        preferences_->setSettingsField(&AppSettingsState::lastUpdateCheck,
                                       std::optional<double>(platform::dispatch::Clock::wallNow()));
}

void AppState::setUpdateChecker(std::shared_ptr<UpdateChecking> checker) {
    // The versions are read from the old updater before the assignment destroys it. Pointers to
    // the old updater do not survive this call.
    updater_ = std::make_unique<Updater>(
        updater_->currentVersion(), updater_->currentShortVersion(),
        [] { return installedDriverVersion(); }, std::move(checker));
}

// Sends nothing once onboarding is complete. A milestone "welcome" goes out as "ob-welcome".
void AppState::recordOnboardingMilestone(const QString& milestone) {
    if (hasCompletedOnboarding_ || !preferences_->settings().diagnosticsEnabled)
        return;
    sendStatsPingOnce(QStringLiteral("ob-") + milestone);
}

// Does its work for the first completion only; later calls return at once. viaRecovery changes
// nothing but the name of the ping.
void AppState::completeOnboarding(bool viaRecovery) {
    if (hasCompletedOnboarding_)
        return;
    setHasCompletedOnboarding(true);
    if (preferences_->settings().diagnosticsEnabled)
        sendStatsPing(viaRecovery ? QStringLiteral("ob-recovery") : QStringLiteral("ob-success"));
}

// --- Launch-time services ------------------------------------------------------------------

FeedParameters AppState::updateFeedParametersNow() const {
    // Put together from the current settings and clock on each call, so a consent change shows in
    // the next set of parameters.
    const SystemVersion os = SystemVersion::running();
    return applicationFeedParameters(diagnosticsSharingAllowed(preferences_->settings()),
                                     preferences_->settings().firstLaunchAt,
                                     platform::dispatch::Clock::wallNow(), os.major, os.minor);
}

void AppState::startBackgroundServices() {
    // Asked before beginSession and writeSessionMarker begin this session's own record, so that
    // the answer is about the previous run.
    const bool unclean = telemetry_->previousSessionEndedUncleanly();
    telemetry_->beginSession();
    // What a kill left of a report or an export being written.
    try {
        // A UserFacingError is caught here so that a missing folder does not keep the steps below
        // from running.
        platform::paths::removeInterruptedWrites(DiagnosticsService::defaultExportDirectory());
    } catch (const UserFacingError&) {
        // No data folder: nothing was written there either.
    }
    telemetry_->installCrashHandlers();
    startCrashReporting(crashReportingAllowed(preferences_->settings()));
    // Counts the session and leaves session.running, only with consent and not headless.
    telemetry_->writeSessionMarker();

    if (hasCompletedOnboarding_)
        driverInstaller_->refreshStatus();

    // Written once and then kept. It is set before the update bridge exists because
    // updateFeedParametersNow reads it.
    if (!preferences_->settings().firstLaunchAt)
        preferences_->setSettingsField(&AppSettingsState::firstLaunchAt,
                                       std::optional<double>(platform::dispatch::Clock::wallNow()));

    // A self-check run skips the recovery of recordings, the update framework and the problem
    // report offer.
    const bool selfCheck = isSelfCheckRunning();
    if (!selfCheck)
        recording_->recoverInterruptedRecording();
    if (!selfCheck && !updaterBridge_) {
        // Without a framework from the shell updaterBridge_ stays empty, and checkForUpdates keeps
        // using updater_. An existing bridge is left in place if this method runs again.
        if (auto framework = shell().makeUpdateFramework()) {
            const QPointer<AppState> weak(this);
            updaterBridge_ = std::make_unique<UpdaterFrameworkBridge>(
                [weak] {
                    return weak ? weak->preferences_->settings().updateChannel
                                : UpdateChannel::stable;
                },
                [weak] { return weak ? weak->updateFeedParametersNow() : FeedParameters{}; },
                [weak](const UpdateState& state) {
                    if (!weak)
                        return;
                    // The updater's own check is cancelled first, so that it does not compete with
                    // the state the framework reports.
                    weak->updater_->cancelCheck();
                    weak->updater_->setState(state);
                },
                std::move(framework));
            updaterBridge_->framework().setAutomaticallyChecksForUpdates(
                preferences_->settings().automaticUpdateChecks);
        }
    }

    if (unclean && hasCompletedOnboarding_ && !selfCheck) {
        // Reporting counts as on only with reviewed consent: the defaults say "on" but
        // send nothing, so the offer must still be able to turn it on.
        const bool crashReportsWereOn = crashReportingAllowed(preferences_->settings());
        const QPointer<AppState> weak(this);
        // Posted, so the offer comes up on a later turn of the main queue and not in the middle of
        // launch. The consent travels as the value read now.
        platform::dispatch::mainQueue().post([weak, crashReportsWereOn] {
            if (weak)
                weak->offerProblemReport(crashReportsWereOn);
        });
    }
}

void AppState::offerProblemReport(bool crashReportsWereOn) {
    const auto offer = ProblemReport::uncleanExitOffer(crashReportsWereOn);
    const auto shown = shell().presentUncleanExitOffer(offer);
    // No answer from the shell means no change of consent and no report.
    if (!shown)
        return;
    const ProblemReport::UncleanExitAnswer& answer = *shown;
    // Turning crash reports on and reporting a problem are separate answers; either can be given
    // without the other. Consent that was already on is not accepted again.
    if (answer.turnCrashReportsOn && !crashReportsWereOn)
        preferences_->acceptCrashReports();
    if (answer.reportProblem)
        reportProblem();
}

void AppState::clearStandingDriverExportIfPending() {
    const auto defaults = DriverSharedMemoryLink::standardDefaults();
    // The stored token marks an export still waiting to be cleared. Without one, the device lookup
    // below is skipped.
    if (defaults->value(QLatin1String(DriverSharedMemoryLink::kPendingTokenKey))
            .toString()
            .isEmpty())
        return;
    DriverSharedMemoryLink::clearStandingExport(AudioEngine::findProductDeviceID(), *defaults);
}

void AppState::resumeEngineAtLaunch() {
    // Runs ahead of both checks below, so a standing export is cleared even when the engine stays
    // off, and before enable() when it starts.
    clearStandingDriverExportIfPending();
    if (!isEnabled_)
        return;
    // Before onboarding is complete the engine is not started here, but isEnabled_ keeps its
    // value.
    if (hasCompletedOnboarding_) {
        engine_->enable();
        return;
    }
    log().info("Engine resume deferred: first-run setup owns the permission prompt.");
}

} // namespace tavrin
