#include "installer/DriverInstaller.h"

#include "audioengine/AudioEngine.h"
#include "platform/audio/AudioServer.h"
#include "platform/audio/PluginLocation.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/log/Log.h"
#include "platform/paths/Paths.h"
#include "support/VersionComparison.h"

#include <QCoreApplication>
#include <mutex>
#include <nlohmann/json.hpp>

namespace tavrin {

namespace {

namespace fs = std::filesystem;
using platform::dispatch::mainQueue;
using platform::dispatch::Seconds;

const platform::log::Logger& installerLog() {
    static const auto logger = platform::log::makeLogger("driver-installer");
    return logger;
}

bool entryExists(const fs::path& path) {
    std::error_code error;
    return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

// Resolves an attempt once: the first of reply, connection error and timer wins.
struct OnceGuard {
    std::mutex mutex;
    bool resolved = false;
    bool claim() {
        std::lock_guard lock(mutex);
        return !std::exchange(resolved, true);
    }
};

} // namespace

const char* const DriverInstaller::kApprovalMessage =
    "Allow the Tavrin helper service when your system asks for an administrator, then try again.";
const char* const DriverInstaller::kMissingCopyMessage =
    "Bundled driver not found in the app bundle.";
const char* const DriverInstaller::kUnreachableMessage = "Could not reach the Tavrin helper.";
const char* const DriverInstaller::kNoResponseMessage =
    "Tavrin's installer didn't respond. Make sure Tavrin is installed from its package, then try "
    "again. If it still doesn't, restart your computer.";

std::string DriverInstaller::Status::text() const {
    switch (kind) {
    case Kind::notInstalled:
        return "notInstalled";
    case Kind::needsApproval:
        return "needsApproval";
    case Kind::reloadPending:
        return "reloadPending";
    case Kind::installed:
        return "installed";
    case Kind::failed:
        return "failed(\"" + message + "\")";
    }
    return {};
}

DriverInstaller::DriverInstaller(Dependencies dependencies, QObject* parent)
    : QObject(parent)
    , deps_(std::move(dependencies)) {
    refreshStatus();
}

DriverInstaller::~DriverInstaller() = default;

// --- Observable state ----------------------------------------------------------------

void DriverInstaller::setStatus(Status status) {
    if (status_ == status)
        return;
    status_ = std::move(status);
    Q_EMIT statusChanged();
}

void DriverInstaller::setLastMessage(std::string message) {
    if (lastMessage_ == message)
        return;
    lastMessage_ = std::move(message);
    Q_EMIT lastMessageChanged();
}

void DriverInstaller::setFlag(bool& flag, bool value) {
    if (flag == value)
        return;
    flag = value;
    Q_EMIT flagsChanged();
}

void DriverInstaller::after(double seconds, std::function<void()> fn) {
    mainQueue().postAfter(Seconds(seconds), std::move(fn), this);
}

// --- Status and detection ------------------------------------------------------------

void DriverInstaller::refreshStatus() {
    using Kind = Status::Kind;
    const bool needed = deps_.serverNeedsDriver
                            ? deps_.serverNeedsDriver()
                            : platform::audio::AudioServer::current().devicesNeedDriver();
    if (!needed && !installProbeOverride) {
        // Nothing to install: the devices count as there, and no bundle on disk is
        // compared with ours.
        setStatus({Kind::installed, {}});
        if (installedDriverIsOutdated_) {
            installedDriverIsOutdated_ = false;
            Q_EMIT installedDriverIsOutdatedChanged();
        }
        installerLog().info("Driver status: none needed (the audio server makes Tavrin's "
                            "devices itself)");
        return;
    }
    if (installProbeOverride) {
        setStatus(installProbeOverride());
    } else {
        const bool device =
            deps_.devicePresent ? deps_.devicePresent() : AudioEngine::productDeviceAvailable();
        if (device)
            setStatus({Kind::installed, {}});
        else
            setStatus(
                {entryExists(installedBundlePath()) ? Kind::reloadPending : Kind::notInstalled,
                 {}});
    }
    const bool outdated = status_.kind == Kind::installed && bundledDriverIsNewer();
    if (outdated != installedDriverIsOutdated_) {
        installedDriverIsOutdated_ = outdated;
        Q_EMIT installedDriverIsOutdatedChanged();
    }
    installerLog().info("Driver status: {}{}", status_.text(),
                        outdated ? " (outdated — bundled driver is newer)" : "");
}

fs::path DriverInstaller::installedBundlePath() const {
    return deps_.installRoot / platform::audio::kPluginFolder / platform::audio::kPluginBundleName;
}

std::optional<fs::path> DriverInstaller::bundledDriverURL() const {
    const fs::path path = deps_.bundledDriverPath
                              ? *deps_.bundledDriverPath
                              : fs::path(QCoreApplication::applicationDirPath().toStdString()) /
                                    "../lib/tavrin" / platform::audio::kPluginBundleName;
    if (!entryExists(path))
        return std::nullopt;
    return path;
}

std::optional<std::string> DriverInstaller::bundleVersion(const fs::path& path) {
    // Read bounded: whatever sits at the path is never followed, waited on or read whole.
    constexpr qint64 kMaxManifestBytes = 1 << 20;
    const auto read = platform::paths::readFileBounded(
        QString::fromStdString((path / platform::audio::kBundleManifestPath).string()),
        kMaxManifestBytes);
    if (!read.ok())
        return std::nullopt;
    const auto manifest = nlohmann::json::parse(read.bytes.toStdString(), nullptr, false);
    if (manifest.is_discarded() || !manifest.is_object())
        return std::nullopt;
    const auto version = manifest.find("version");
    if (version == manifest.end() || !version->is_string())
        return std::nullopt;
    return version->get<std::string>();
}

std::optional<int> DriverInstaller::compareShippedWithInstalled() const {
    const auto shipped = bundledDriverURL();
    const auto shippedVersion = shipped ? bundleVersion(*shipped) : std::nullopt;
    const auto installedVersion = bundleVersion(installedBundlePath());
    if (!shippedVersion || !installedVersion)
        return std::nullopt;
    return compareVersions(QString::fromStdString(*shippedVersion),
                           QString::fromStdString(*installedVersion));
}

bool DriverInstaller::bundledDriverIsNewer() const {
    return compareShippedWithInstalled() == 1;
}

bool DriverInstaller::onDiskCopyIsTheShippedOne() const {
    return compareShippedWithInstalled() == 0;
}

bool DriverInstaller::captureLegUsesDriver(std::optional<int> leg, bool ignoringStopped) {
    if (!leg)
        return !ignoringStopped;
    return *leg == 0 || *leg == 2;
}

// --- The transport -------------------------------------------------------------------

void DriverInstaller::attemptSendToHelper(const helper::HelperRequest& request,
                                          std::function<void(HelperCall)> done) {
    sendAttempt(request, 1, std::move(done));
}

void DriverInstaller::sendAttempt(const helper::HelperRequest& request, int attempt,
                                  std::function<void(HelperCall)> done) {
    auto guard = std::make_shared<OnceGuard>();
    auto continuation = [this, request, attempt, done = std::move(done)](HelperCall call) {
        if (call.kind == HelperCall::Kind::connectionFailed && attempt < kHelperAttempts) {
            installerLog().info("Helper unreachable (attempt {}/{}); retrying after backoff",
                                attempt, kHelperAttempts);
            after(attempt * kRetryPauseStepSeconds,
                  [this, request, attempt, done] { sendAttempt(request, attempt + 1, done); });
            return;
        }
        done(std::move(call));
    };
    // Called from any thread; only the first outcome reaches the main thread.
    auto resolve = [guard, alive = std::weak_ptr<bool>(alive_),
                    continuation = std::move(continuation)](HelperCall call) {
        if (!guard->claim())
            return;
        mainQueue().post([alive, continuation, call = std::move(call)] {
            if (alive.lock())
                continuation(call);
        });
    };
    after(kHelperTimeoutSeconds, [resolve] { resolve(HelperCall::timedOut()); });
    if (!deps_.transport) {
        resolve(HelperCall::connectionFailed());
        return;
    }
    deps_.transport->attempt(request, resolve);
}

// --- Installing and removing ---------------------------------------------------------

void DriverInstaller::install(Done done) {
    if (done)
        installWaiters_.push_back(std::move(done));
    if (installInFlight_)
        return;
    installInFlight_ = true;
    setFlag(signatureVerified_, false);
    ensureDaemonRegistered([this](bool registered) {
        if (!registered)
            return finishInstall();
        const auto path = bundledDriverURL();
        if (!path) {
            fail(kMissingCopyMessage, false);
            return finishInstall();
        }
        const helper::HelperRequest request = helper::InstallDriverRequest{path->string()};
        attemptSendToHelper(request, [this, request](HelperCall call) {
            if (call.kind == HelperCall::Kind::timedOut)
                return installAfterTimeout(request);
            handleHelperCall(call);
            setFlag(signatureVerified_, lastCallSucceeded_);
            finishInstall();
        });
    });
}

void DriverInstaller::installAfterTimeout(const helper::HelperRequest& request) {
    using Kind = Status::Kind;
    refreshStatus();
    // A silent helper may still have finished: believe the disk only if it now holds
    // the very version this application ships.
    if ((status_.kind == Kind::installed || status_.kind == Kind::reloadPending) &&
        onDiskCopyIsTheShippedOne()) {
        installerLog().info("Helper never answered, but the driver is on disk — taking the "
                            "filesystem's word for it");
        return finishInstall();
    }
    repairRegistrationAfterSilence([this, request](bool repaired) {
        if (!repaired) {
            fail(kNoResponseMessage, false);
            return finishInstall();
        }
        reRegisterAfterRepair([this, request](bool registered) {
            if (!registered)
                return finishInstall();
            attemptSendToHelper(request, [this](HelperCall call) {
                handleHelperCall(call);
                setFlag(signatureVerified_, lastCallSucceeded_);
                finishInstall();
            });
        });
    });
}

void DriverInstaller::finishInstall() {
    installInFlight_ = false;
    auto waiters = std::exchange(installWaiters_, {});
    for (auto& waiter : waiters)
        waiter();
}

void DriverInstaller::handleHelperCall(const HelperCall& call) {
    lastCallSucceeded_ = call.isReplied() && call.success;
    switch (call.kind) {
    case HelperCall::Kind::connectionFailed:
        fail(kUnreachableMessage, true);
        return;
    case HelperCall::Kind::timedOut:
        fail(kNoResponseMessage, false);
        return;
    case HelperCall::Kind::replied:
        setFlag(lastFailureWasHelperUnreachable_, false);
        setFlag(didAttemptRegistrationRepair_, false);
        setLastMessage(call.message);
        if (call.success) {
            installerLog().info("Helper: {}", call.message);
            refreshStatus();
        } else {
            setStatus(Status::failed(call.message));
            installerLog().error("Helper failure: {}", call.message);
        }
        return;
    }
}

void DriverInstaller::fail(const std::string& message, bool helperUnreachable) {
    setFlag(lastFailureWasHelperUnreachable_, helperUnreachable);
    setLastMessage(message);
    setStatus(Status::failed(message));
    installerLog().error("{}", message);
}

void DriverInstaller::uninstall(Done done) {
    lastCallSucceeded_ = false;
    if (!deps_.serviceManager ||
        deps_.serviceManager->status() != ServiceManager::Status::enabled) {
        refreshStatus();
        // Without the helper nothing can be removed: say so rather than end silently
        // with the plug-in still there.
        if (status_.kind != Status::Kind::notInstalled)
            setLastMessage(kUnreachableMessage);
        if (done)
            done();
        return;
    }
    attemptSendToHelper(helper::UninstallDriverRequest{}, [this, done](HelperCall call) {
        handleHelperCall(call);
        if (done)
            done();
    });
}

void DriverInstaller::uninstall(const AppStateAccess& appState, Done done) {
    const auto leg = appState.activeCaptureLeg();
    const bool wasEnabled = appState.isEnabled();
    if (wasEnabled)
        appState.setEnabled(false);
    uninstall([this, appState, leg, wasEnabled, done] {
        if (lastCallSucceeded_) {
            if (captureLegUsesDriver(leg, true))
                appState.setHasCompletedOnboarding(false);
        } else if (wasEnabled) {
            // Nothing was removed: give the user back the processing they had.
            appState.setEnabled(true);
        }
        refreshStatus();
        if (done)
            done();
    });
}

// --- Registration --------------------------------------------------------------------

void DriverInstaller::ensureDaemonRegistered(BoolDone done) {
    using S = ServiceManager::Status;
    auto& services = *deps_.serviceManager;
    const auto askForApproval = [this, &services] {
        setStatus({Status::Kind::needsApproval, {}});
        services.openApprovalSettings();
    };
    switch (services.status()) {
    case S::requiresApproval:
        setFlag(registrationNeedsReassertion_, true);
        setFlag(lastRegistrationWasDenied_, false);
        setLastMessage(kApprovalMessage);
        askForApproval();
        done(false);
        return;
    case S::enabled:
        if (registrationNeedsReassertion_) {
            reassertRegistrationAfterApproval([this, done] {
                setFlag(lastRegistrationWasDenied_, false);
                done(true);
            });
            return;
        }
        setFlag(lastRegistrationWasDenied_, false);
        done(true);
        return;
    case S::notRegistered:
    case S::notFound:
        break;
    }
    if (const auto error = services.registerService()) {
        setFlag(registrationNeedsReassertion_, true);
        setFlag(lastRegistrationWasDenied_, true);
        setLastMessage(kApprovalMessage);
        installerLog().notice("Daemon register failed (likely awaiting approval): {}", *error);
        askForApproval();
        done(false);
        return;
    }
    setFlag(lastRegistrationWasDenied_, false);
    if (services.status() == S::enabled) {
        setFlag(registrationNeedsReassertion_, false);
        done(true);
        return;
    }
    setFlag(registrationNeedsReassertion_, true);
    askForApproval();
    done(false);
}

void DriverInstaller::reassertRegistrationAfterApproval(Done done) {
    reassertTry(1, std::move(done));
}

void DriverInstaller::reassertTry(int n, Done done) {
    const auto error = deps_.serviceManager->registerService();
    if (!error) {
        setFlag(registrationNeedsReassertion_, false);
        installerLog().notice("Re-asserted the daemon registration after approval — the service "
                              "manager holds the job now");
        done();
        return;
    }
    installerLog().info("Post-approval re-register attempt {}/{} refused: {}", n, kReassertionTries,
                        *error);
    if (n < kReassertionTries) {
        after(registrationSettleDelay, [this, n, done] { reassertTry(n + 1, done); });
        return;
    }
    setFlag(registrationNeedsReassertion_, false);
    installerLog().notice(
        "Post-approval re-register never accepted — proceeding on the enabled status");
    done();
}

void DriverInstaller::repairRegistrationAfterSilence(BoolDone done) {
    if (didAttemptRegistrationRepair_) {
        installerLog().error("Helper still silent after a registration repair — reporting the "
                             "failure instead of looping");
        done(false);
        return;
    }
    setFlag(didAttemptRegistrationRepair_, true);
    installerLog().notice(
        "Helper did not answer within {}s — re-registering the daemon from this app bundle",
        static_cast<int>(kHelperTimeoutSeconds));
    deps_.serviceManager->unregisterService(
        [this, alive = std::weak_ptr<bool>(alive_), done](std::optional<std::string> error) {
            if (!alive.lock())
                return;
            if (!error)
                return done(true);
            if (deps_.serviceManager->status() == ServiceManager::Status::notRegistered)
                return done(true);
            installerLog().error("Daemon unregister failed: {}", *error);
            done(false);
        });
}

void DriverInstaller::reRegisterAfterRepair(BoolDone done) {
    reRegisterTry(1, std::move(done));
}

void DriverInstaller::reRegisterTry(int n, BoolDone done) {
    after(registrationSettleDelay, [this, n, done] {
        using S = ServiceManager::Status;
        auto& services = *deps_.serviceManager;
        if (!services.registerService()) {
            if (services.status() == S::enabled) {
                setFlag(lastRegistrationWasDenied_, false);
                setFlag(registrationNeedsReassertion_, false);
                installerLog().notice("Daemon re-registered after repair — continuing the install");
                return done(true);
            }
            return ensureDaemonRegistered(done);
        }
        if (services.status() == S::requiresApproval ||
            n >= std::max(registrationSettleAttempts, 1))
            return ensureDaemonRegistered(done);
        reRegisterTry(n + 1, done);
    });
}

} // namespace tavrin

#include "moc_DriverInstaller.cpp"
