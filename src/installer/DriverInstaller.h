#pragma once

#include "helper/HelperWire.h"
#include "installer/HelperTransport.h"
#include "installer/ServiceManager.h"

#include <QObject>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrin {

/// The application's one authority on the audio-server plug-in: whether it is
/// installed, waiting for the audio server, outdated or missing; and the client of
/// TavrinHelper that installs and removes it, registering the helper's service first.
///
/// Every operation reports only through the observable properties (status,
/// lastMessage, the flags). The asynchronous ones (install, uninstall, the
/// registration steps) run as chains of main-queue work, so observers see each step;
/// they take an optional completion.
///
/// Threading: main thread only. The helper transport may answer on any thread; its
/// answer meets the main thread through a once-guard and a main-queue post.
class DriverInstaller : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusChanged)
    Q_PROPERTY(QString lastMessage READ lastMessageText NOTIFY lastMessageChanged)
    Q_PROPERTY(bool installedDriverIsOutdated READ installedDriverIsOutdated NOTIFY
                   installedDriverIsOutdatedChanged)
    Q_PROPERTY(bool lastFailureWasHelperUnreachable READ lastFailureWasHelperUnreachable NOTIFY
                   flagsChanged)
    Q_PROPERTY(bool lastRegistrationWasDenied READ lastRegistrationWasDenied NOTIFY flagsChanged)
    Q_PROPERTY(bool signatureVerified READ signatureVerified NOTIFY flagsChanged)

public:
    struct Status {
        enum class Kind { notInstalled, needsApproval, reloadPending, installed, failed };
        Kind kind = Kind::notInstalled;
        std::string message; ///< failed only

        static Status failed(std::string message) { return {Kind::failed, std::move(message)}; }
        bool isFailed() const { return kind == Kind::failed; }
        /// The case name; a failure adds its message: failed("...").
        std::string text() const;
        bool operator==(const Status&) const = default;
    };

    /// What uninstall(appState) needs of the application state.
    struct AppStateAccess {
        std::function<std::optional<int>()> activeCaptureLeg;
        std::function<bool()> isEnabled;
        std::function<void(bool)> setEnabled;
        std::function<void(bool)> setHasCompletedOnboarding;
    };

    struct Dependencies {
        std::shared_ptr<HelperTransport> transport;
        std::shared_ptr<ServiceManager> serviceManager;
        /// "/" on a real system; the installed bundle lies below it (PluginLocation.h).
        std::filesystem::path installRoot = "/";
        /// The plug-in copy shipped with the application; absent: next to the program.
        std::optional<std::filesystem::path> bundledDriverPath;
        /// Whether the audio server publishes the plug-in's main device; absent: ask
        /// the audio server.
        std::function<bool()> devicePresent;
        /// Whether the audio server takes the plug-in at all (PipeWire makes Tavrin's
        /// devices itself); absent: ask the audio server.
        std::function<bool()> serverNeedsDriver;
    };

    using Done = std::function<void()>;
    using BoolDone = std::function<void(bool)>;

    static constexpr double kHelperTimeoutSeconds = 30;
    static constexpr int kHelperAttempts = 4;
    static constexpr double kRetryPauseStepSeconds = 0.7;
    static constexpr int kReassertionTries = 5;

    /// Probes once before returning.
    explicit DriverInstaller(Dependencies dependencies, QObject* parent = nullptr);
    ~DriverInstaller() override;

    // --- Observable state ------------------------------------------------------------
    const Status& status() const { return status_; }
    QString statusText() const { return QString::fromStdString(status_.text()); }
    const std::string& lastMessage() const { return lastMessage_; }
    QString lastMessageText() const { return QString::fromStdString(lastMessage_); }
    bool installedDriverIsOutdated() const { return installedDriverIsOutdated_; }
    bool lastFailureWasHelperUnreachable() const { return lastFailureWasHelperUnreachable_; }
    bool lastRegistrationWasDenied() const { return lastRegistrationWasDenied_; }
    bool didAttemptRegistrationRepair() const { return didAttemptRegistrationRepair_; }
    bool registrationNeedsReassertion() const { return registrationNeedsReassertion_; }
    /// True only after the helper answered an install with success: it verified the
    /// bundle's signature before it installed anything.
    bool signatureVerified() const { return signatureVerified_; }
    bool isInstalling() const { return installInFlight_; }
    /// The helper's service as the service manager sees it (notFound without one).
    ServiceManager::Status daemonStatus() const {
        return deps_.serviceManager ? deps_.serviceManager->status()
                                    : ServiceManager::Status::notFound;
    }

    /// Pause between registration tries, and tries after a repair. Settable by tests.
    double registrationSettleDelay = 1.0;
    int registrationSettleAttempts = 10;
    /// Test hook: replaces the device and file probe; its result becomes the status.
    std::function<Status()> installProbeOverride;

    // --- Status and detection ------------------------------------------------------
    void refreshStatus();
    std::filesystem::path installedBundlePath() const;
    /// The shipped copy, or absent when nothing lies there.
    std::optional<std::filesystem::path> bundledDriverURL() const;
    /// The signed manifest's version of the bundle at `path`, or absent.
    static std::optional<std::string> bundleVersion(const std::filesystem::path& path);
    bool bundledDriverIsNewer() const;
    static bool captureLegUsesDriver(std::optional<int> leg, bool ignoringStopped);

    // --- Installing and removing ---------------------------------------------------
    /// Registers the helper if needed and installs the shipped copy. A second call
    /// while one runs joins it: both completions run when the one install ends.
    void install(Done done = {});
    void uninstall(Done done = {});
    /// Turns processing off, removes the plug-in; on success resets onboarding when the
    /// capture used the plug-in, on failure turns processing back on if it was on.
    void uninstall(const AppStateAccess& appState, Done done = {});
    /// One call with its time-out, once-guard and retries.
    void attemptSendToHelper(const helper::HelperRequest& request,
                             std::function<void(HelperCall)> done);
    void handleHelperCall(const HelperCall& call);
    void fail(const std::string& message, bool helperUnreachable);

    // --- Registration --------------------------------------------------------------
    void ensureDaemonRegistered(BoolDone done);
    void reassertRegistrationAfterApproval(Done done);
    void repairRegistrationAfterSilence(BoolDone done);
    void reRegisterAfterRepair(BoolDone done);

    static const char* const kApprovalMessage;
    static const char* const kMissingCopyMessage;
    static const char* const kUnreachableMessage;
    static const char* const kNoResponseMessage;

Q_SIGNALS:
    void statusChanged();
    void lastMessageChanged();
    void installedDriverIsOutdatedChanged();
    void flagsChanged();

private:
    void setStatus(Status status);
    void setLastMessage(std::string message);
    void setFlag(bool& flag, bool value);
    void after(double seconds, std::function<void()> fn);
    void sendAttempt(const helper::HelperRequest& request, int attempt,
                     std::function<void(HelperCall)> done);
    void finishInstall();
    void installAfterTimeout(const helper::HelperRequest& request);
    void reassertTry(int n, Done done);
    void reRegisterTry(int n, BoolDone done);
    /// compareVersions(shipped, installed), absent when either version is unreadable.
    std::optional<int> compareShippedWithInstalled() const;
    bool onDiskCopyIsTheShippedOne() const;

    Dependencies deps_;
    Status status_;
    std::string lastMessage_;
    bool installedDriverIsOutdated_ = false;
    bool lastFailureWasHelperUnreachable_ = false;
    bool lastRegistrationWasDenied_ = false;
    bool didAttemptRegistrationRepair_ = false;
    bool registrationNeedsReassertion_ = false;
    bool signatureVerified_ = false;
    bool installInFlight_ = false;
    bool lastCallSucceeded_ = false;
    std::vector<Done> installWaiters_;
    /// Lets answers from other threads find out, on the main thread, whether the
    /// installer still exists.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace tavrin
